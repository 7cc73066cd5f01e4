/*
 * Cuts text into lines at CR, LF or CR LF and copies each out with a leading dot doubled and its
 * end as CR LF. The scanner keeps its place between calls, so start_lines must come before the
 * first next_line.
 */
#include "smtp/wire.h"

#include <cstring>

static const char* find_or_end(const char* from, const char* end, char byte)
{
    const void* found = std::memchr(from, byte, static_cast<std::size_t>(end - from));
    return found != nullptr ? static_cast<const char*>(found) : end;
}

void start_lines(line_scanner& lines, const char* text, std::size_t count)
{
    lines.next = text;
    lines.end = text + count;
    lines.next_cr = find_or_end(text, lines.end, '\r');
    lines.next_lf = find_or_end(text, lines.end, '\n');
}

bool next_line(line_scanner& lines, const char*& line, const char*& line_end, bool& ended)
{
    if (lines.next == lines.end)
        return false;
    line = lines.next;
    // Searched again only once passed: a byte not found leaves its position at the end, so text
    // without a CR is searched for one just once.
    if (lines.next_cr < line)
        lines.next_cr = find_or_end(line, lines.end, '\r');
    if (lines.next_lf < line)
        lines.next_lf = find_or_end(line, lines.end, '\n');
    line_end = lines.next_cr < lines.next_lf ? lines.next_cr : lines.next_lf;
    ended = line_end != lines.end;
    lines.next = line_end;
    // CR LF is one end, not two; a CR as the last byte ends its line alone.
    if (ended)
        lines.next += *line_end == '\r' && line_end + 1 < lines.end && line_end[1] == '\n' ? 2 : 1;
    return true;
}

std::size_t to_wire_form(const char* text, std::size_t count, char* wire)
{
    char* put = wire;
    line_scanner lines;
    start_lines(lines, text, count);
    const char* line;
    const char* line_end;
    bool ended;
    while (next_line(lines, line, line_end, ended)) {
        if (line < line_end && *line == '.')
            *put++ = '.';
        std::memcpy(put, line, static_cast<std::size_t>(line_end - line));
        put += line_end - line;
        // An unended last line gets no CR LF: "a", LF, ".b" goes from 4 bytes to 6.
        if (ended) {
            *put++ = '\r';
            *put++ = '\n';
        }
    }
    return static_cast<std::size_t>(put - wire);
}
