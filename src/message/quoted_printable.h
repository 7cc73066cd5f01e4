// Text that cannot go out over plain SMTP as it is, in quoted-printable
// (RFC 2045 6.7): 8-bit bytes, NULs and over-long lines become 7-bit lines
// of at most 76 characters that a mail program decodes back to the text.
#pragma once

#include <stddef.h>

// RFC 5321 4.5.3.1.6: a line is at most 1000 octets with its CR LF (the
// dot doubled for transparency not counted).
constexpr size_t text_line_limit = 998;

// RFC 2045 6.7 (5): an encoded line is at most 76 characters, its soft line
// break "=" included and its CR LF not.
constexpr size_t encoded_line_limit = 76;

// True when the text holds a byte of 0x80 or above or a NUL.
bool has_8bit_or_nul(const char* text, size_t count);

// Each byte becomes at most three characters ("=XX"); a line end (one or
// two bytes) becomes CR LF, a "." that starts a line two dots. A soft line
// break ("=" CR LF, and maybe a doubled dot after it) comes at most once in
// every 25 bytes of text: it is put in only where a line holds at least 73
// characters, which come from 25 bytes or more.
constexpr size_t quoted_printable_size(size_t text_count)
{
    return 3 * text_count + 3 * (text_count / 25);
}

// Writes the text quoted-printable and in SMTP's wire form into `wire`
// (room for quoted_printable_size(count) bytes) and returns its length.
// Printable ASCII but "=" goes out as it is, and so do spaces and tabs but
// the last of a line; every other byte as "=XX". The text's line ends (as
// in to_wire_form) become CR LF, longer lines are cut by soft line breaks,
// and a "." that starts an encoded line is doubled.
size_t to_quoted_printable(const char* text, size_t count, char* wire);
