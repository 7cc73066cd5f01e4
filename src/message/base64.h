// Base64 (RFC 4648 section 4): the encoded words of a Subject, and what
// AUTH sends.
#pragma once

#include <stddef.h>

// The length of `count` bytes in base64, padding included.
constexpr size_t base64_length(size_t count)
{
    return (count + 2) / 3 * 4;
}

// Writes `count` bytes as base64 into `text` (base64_length(count) bytes,
// no NUL) and returns that length.
size_t base64(const unsigned char* bytes, size_t count, char* text);
