#include "platform/system.h"

// For now the arguments and file names of the ANSI code page, as the
// runtime gives them.
char** utf8_arguments(int&, char** argv)
{
    return argv;
}

std::FILE* open_for_reading(const char* name)
{
    return std::fopen(name, "rb");
}

const char* local_charset()
{
    return "unknown-8bit";
}
