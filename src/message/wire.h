// Message text in SMTP's wire form (RFC 5321, 2.3.8 and 4.5.2).
#pragma once

#include <stddef.h>

// Bytes of a command line with its CR LF, without a NUL: RFC 5321 4.5.3.1.
// The begin-file line of the body goes out as one.
constexpr size_t line_size = 512;

// Each byte of text becomes at most two on the wire: a bare CR or LF becomes
// CR LF, and a "." that starts a line gets a second one in front.
constexpr size_t wire_size(size_t text_count)
{
    return 2 * text_count;
}

// Writes the text in wire form into `wire` (room for wire_size(count)
// bytes) and returns its length. Every line ends with CR LF, so no bare LF
// reaches the server (strict servers refuse it: it is how SMTP smuggling
// works), and a line that begins with "." gets one more, so no line of the
// text can be taken for the end of the data. The text is taken to start at
// the beginning of a line. `wire` may also lie over the text, starting as
// many bytes before it as the wire form adds: what is written never
// reaches what is still to be read.
size_t to_wire_form(const char* text, size_t count, char* wire);

// The length of the text's wire form, without making it; `longest_line`
// gets the length of its longest line, line end not counted.
size_t wire_length(const char* text, size_t count, size_t& longest_line);

// Makes room to turn the text into its wire form where it lies (`text` has
// room for `wire_count` bytes, the length that wire_length gave): moves it
// up by what the form adds and returns where it now starts. The form is
// then made into `text` with to_wire_form, at once or a run of whole lines
// at a time, each run written where the one before ended.
char* make_room_for_wire_form(char* text, size_t count, size_t wire_count);

// The lines of a text, as the wire form sees them: a line ends at a CR, an
// LF, or a CR LF taken as one. Each kind of line end is searched for with
// memchr, and searched again only once it has been passed, so a text is
// scanned about once whatever its lines look like.
struct line_scanner {
    // The line that next_line found last.
    const char* line;
    const char* line_end;  // where its content ends: its line end, or the end of the text
    bool ended;            // whether it has a line end
    // Where the scan stands.
    const char* next;      // where the next line starts
    const char* end;       // of the text
    const char* next_cr;   // the first CR at or after `next`, or `end`
    const char* next_lf;   // the first LF at or after `next`, or `end`
};

void start_lines(line_scanner& lines, const char* text, size_t count);

// Moves on to the next line; returns false after the last one.
bool next_line(line_scanner& lines);
