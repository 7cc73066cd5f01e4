#include "smtp/wire.h"

std::size_t to_wire_form(const char* text, std::size_t count, char* wire)
{
    std::size_t length = 0;
    bool line_start = true;
    for (std::size_t at = 0; at < count; at++) {
        char byte = text[at];
        if (line_start && byte == '.')
            wire[length++] = '.';
        if (byte == '\r' || byte == '\n') {
            if (byte == '\r' && at + 1 < count && text[at + 1] == '\n')
                at++;
            wire[length++] = '\r';
            wire[length++] = '\n';
            line_start = true;
        } else {
            wire[length++] = byte;
            line_start = false;
        }
    }
    return length;
}
