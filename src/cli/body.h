// The optional body file: read as text, sent inside the message.
#pragma once

#include "message/body_section.h"

#include <stddef.h>

// The body file's name, NUL included. It goes in the begin-file line, which
// load_body checks against a command line's width.
constexpr size_t body_file_name_size = 500;

// Reading a file as text, the same on every platform: a CR right before an
// LF is dropped, a lone CR stays, and the first Ctrl-Z (0x1A) ends the text.
struct text_reader {
    size_t count;     // bytes of text so far
    bool held_cr;          // the text ends in a CR that an LF next would replace
    bool ended;            // Ctrl-Z seen, or text came after the full text
    bool cut;              // text came after the full text: the file holds more
};

void start_text(text_reader& reader);

// Adds raw bytes of the file; returns false once the text has ended. A full
// text ends only at a byte of text after it (then it is cut), so that the
// caller learns whether the file goes on. The
// text never grows by more bytes than are added, so the raw bytes may lie
// in the text itself, from text + reader.count on.
bool add_file_bytes(text_reader& reader, const char* raw, size_t raw_count,
                    char* text, size_t text_size);

// At the end of the file: a CR still held is a lone one and stays.
void end_text(text_reader& reader);

// Reads the file named `file_name` ("-": standard input), cut to body_limit
// bytes of text, reports
// how much and decides the form of the section (decide_body_form). A text
// that the limit cut loses a character it cut in two when it is UTF-8, and
// ends in cut_marker (mark_cut); the transcript says so before the
// connection. A file
// that does not open leaves the body absent. Returns null, or the message
// that stops the run: the file opened but could not be read, or its
// begin-file line would not fit a line.
const char* load_body(const char* file_name, message_body& body);
