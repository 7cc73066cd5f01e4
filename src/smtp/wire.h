// Message text in SMTP's wire form (RFC 5321, 2.3.8 and 4.5.2).
#pragma once

#include <cstddef>

// Each byte of text becomes at most two on the wire: a bare CR or LF becomes
// CR LF, and a "." that starts a line gets a second one in front.
constexpr std::size_t wire_size(std::size_t text_count)
{
    return 2 * text_count;
}

// Writes the text in wire form into `wire` (room for wire_size(count)
// bytes) and returns its length. Every line ends with CR LF, so no bare LF
// reaches the server (strict servers refuse it: it is how SMTP smuggling
// works), and a line that begins with "." gets one more, so no line of the
// text can be taken for the end of the data. The text is taken to start at
// the beginning of a line.
std::size_t to_wire_form(const char* text, std::size_t count, char* wire);
