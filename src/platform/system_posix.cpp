#include "platform/system.h"

#include <sys/stat.h>

char** utf8_arguments(int&, char** argv)
{
    return argv;
}

std::FILE* open_for_reading(const char* name)
{
    return std::fopen(name, "rb");
}

bool is_directory(const char* name)
{
    struct stat file_status;
    return stat(name, &file_status) == 0 && S_ISDIR(file_status.st_mode);
}

const char* local_charset()
{
    return "unknown-8bit";
}
