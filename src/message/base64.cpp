/*
 * Encodes each three bytes as four characters, padding a short last group.
 */
#include "message/base64.h"

size_t base64(const unsigned char* bytes, size_t count, char* text)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t length = 0;
    for (size_t at = 0; at < count; at += 3) {
        // The bytes 4D 61 make the group 0x4D6100, whose digits 19, 22 and 4 and one pad give
        // TWE=.
        unsigned group = bytes[at] << 16;
        if (at + 1 < count)
            group |= bytes[at + 1] << 8;
        if (at + 2 < count)
            group |= bytes[at + 2];
        text[length++] = digits[group >> 18];
        text[length++] = digits[(group >> 12) & 63];
        text[length++] = at + 1 < count ? digits[(group >> 6) & 63] : '=';
        text[length++] = at + 2 < count ? digits[group & 63] : '=';
    }
    return length;
}
