/*
 * Breaks text into lines and gives each one its SMTP form. The measuring pass and the writing pass
 * walk the text with the same scanner and count the same bytes, so the length from wire_length is
 * exactly what to_wire_form writes. To convert in place, call wire_length first, then
 * make_room_for_wire_form with its result, then to_wire_form on the pointer that returns.
 */
#include "message/wire.h"

#include <string.h>

static const char* find_or_end(const char* from, const char* end, char byte)
{
    const void* found = memchr(from, byte, static_cast<size_t>(end - from));
    return found != nullptr ? static_cast<const char*>(found) : end;
}

void start_lines(line_scanner& lines, const char* text, size_t count)
{
    lines.next = text;
    lines.end = text + count;
    lines.next_cr = find_or_end(text, lines.end, '\r');
    lines.next_lf = find_or_end(text, lines.end, '\n');
}

bool next_line(line_scanner& lines)
{
    if (lines.next == lines.end)
        return false;
    const char* line = lines.next;
    // A position equal to `end` is never behind `line`, so a text without a CR is searched for one
    // only once.
    if (lines.next_cr < line)
        lines.next_cr = find_or_end(line, lines.end, '\r');
    if (lines.next_lf < line)
        lines.next_lf = find_or_end(line, lines.end, '\n');
    // With neither left, both are `end`, and the last line comes out with `ended` false.
    const char* line_end = lines.next_cr < lines.next_lf ? lines.next_cr : lines.next_lf;
    lines.line = line;
    lines.line_end = line_end;
    lines.ended = line_end != lines.end;
    lines.next = line_end;
    // The bounds check comes before line_end[1] is read, so a CR as the last byte counts as one.
    if (lines.ended)
        lines.next += *line_end == '\r' && line_end + 1 < lines.end && line_end[1] == '\n' ? 2 : 1;
    return true;
}

size_t to_wire_form(const char* text, size_t count, char* wire)
{
    char* put = wire;
    line_scanner lines;
    start_lines(lines, text, count);
    while (next_line(lines)) {
        size_t line_length = static_cast<size_t>(lines.line_end - lines.line);
        if (line_length > 0 && *lines.line == '.')
            *put++ = '.';
        memmove(put, lines.line, line_length);
        put += line_length;
        if (lines.ended) {
            *put++ = '\r';
            *put++ = '\n';
        }
    }
    return static_cast<size_t>(put - wire);
}

size_t wire_length(const char* text, size_t count, size_t& longest_line)
{
    size_t length = 0;
    longest_line = 0;
    line_scanner lines;
    start_lines(lines, text, count);
    while (next_line(lines)) {
        size_t line_length = static_cast<size_t>(lines.line_end - lines.line);
        if (line_length > longest_line)
            longest_line = line_length;
        // For ".a\nb" this adds 1 + 2 + 2, then 0 + 1 + 0: 6 bytes from 4.
        length += (line_length > 0 && *lines.line == '.') + line_length + (lines.ended ? 2 : 0);
    }
    return length;
}

// The text moves up by what the wire form adds, so that the form, written
// from the start, stays behind the text it is made from: what a line adds
// is never more than all of them add.
char* make_room_for_wire_form(char* text, size_t count, size_t wire_count)
{
    // Unsigned, so wire_count must not be below count.
    size_t added = wire_count - count;
    if (added > 0)
        memmove(text + added, text, count);
    return text + added;
}
