#include "cli/refusal.h"

#include <stdarg.h>
#include <stdio.h>

// Room for a refusal that quotes what was typed: a file's or a variable's
// name, an option's value.
static char refusal[640];

const char* refuse(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(refusal, sizeof refusal, format, arguments);
    va_end(arguments);
    return refusal;
}
