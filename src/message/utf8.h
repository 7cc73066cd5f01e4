// Well-formed UTF-8 (Unicode, table 3-7): the one rule the escaping of
// replies, the choice of a body's charset and the encoded subject share.
#pragma once

#include <stddef.h>

// The bytes of the sequence that `lead` starts: 1 for ASCII, 2 to 4 for a
// lead byte, 0 for a byte that starts none (a continuation byte; C0 and C1,
// which would only give overlong forms; F5 and up, past U+10FFFF).
constexpr size_t utf8_length(unsigned char lead)
{
    return lead < 0x80                  ? 1
           : lead >= 0xc2 && lead <= 0xdf ? 2
           : lead >= 0xe0 && lead <= 0xef ? 3
           : lead >= 0xf0 && lead <= 0xf4 ? 4
                                          : 0;
}

// The range of the byte after `lead`; every later byte of a sequence is 80
// to BF. The narrower ranges shut out overlong forms (E0, F0), UTF-16
// surrogates (ED) and code points past U+10FFFF (F4).
struct byte_range {
    unsigned char low, high;
};

constexpr byte_range utf8_second_byte(unsigned char lead)
{
    return lead == 0xe0   ? byte_range{0xa0, 0xbf}
           : lead == 0xed ? byte_range{0x80, 0x9f}
           : lead == 0xf0 ? byte_range{0x90, 0xbf}
           : lead == 0xf4 ? byte_range{0x80, 0x8f}
                          : byte_range{0x80, 0xbf};
}

// The length of the well-formed sequence at `bytes` (`left` of them), or 0.
constexpr size_t utf8_sequence_at(const unsigned char* bytes, size_t left)
{
    size_t length = utf8_length(bytes[0]);
    if (length == 0 || left < length)
        return 0;
    if (length > 1) {
        byte_range second = utf8_second_byte(bytes[0]);
        if (bytes[1] < second.low || bytes[1] > second.high)
            return 0;
    }
    for (size_t at = 2; at < length; at++)
        if ((bytes[at] & 0xc0) != 0x80)
            return 0;
    return length;
}

// True when the bytes are well-formed UTF-8: no overlong forms, no UTF-16
// surrogates, nothing past U+10FFFF.
constexpr bool is_utf8(const char* text, size_t count)
{
    for (size_t at = 0; at < count;) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            at++;
            continue;
        }
        size_t length = utf8_sequence_at(reinterpret_cast<const unsigned char*>(text) + at, count - at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}
