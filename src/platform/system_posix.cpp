#include "platform/system.h"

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
