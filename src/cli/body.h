// The optional body file: read as text, sent inside the message.
#pragma once

#include "cli/mail_job.h"
#include "smtp/quoted_printable.h"

#include <stddef.h>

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

// Reads the file named in the job, cut to body_limit bytes of text, reports
// how much and decides the form of the section (decide_body_form). A text
// that the limit cut loses a character it cut in two when it is UTF-8, and
// ends in cut_marker; the transcript says so before the connection. A file
// that does not open leaves the body absent. Returns null, or the message
// that stops the run: the file opened but could not be read, or its
// begin-file line would not fit a line.
const char* load_body(const mail_job& job, message_body& body);

// Decides, from one look at the text and the file name, how the section
// sends them: quoted-printable, in UTF-8 when both are UTF-8 and else in
// local_charset(), when either holds an 8-bit byte or a NUL or the text a
// line longer than text_line_limit; else as they are.
void decide_body_form(message_body& body, const char* file_name);

// Room for the quoted-printable form of the longest text.
constexpr size_t encoded_body_size = quoted_printable_size(body_limit + cut_marker_room);

// The bytes of body_bytes that the section sends: the text, or when it was
// cut, what is kept of it and the marker.
size_t section_text_count(const message_body& body);

// Where a UTF-8 text cut after `count` bytes ends in whole characters:
// `count` less the bytes of a sequence cut short, or `count` itself when
// the text is no UTF-8 even so.
size_t whole_characters(const char* text, size_t count);

// Makes the section ready to go: the begin-file line now, and the text in
// SMTP's wire form, in the form decided, in `pieces` pieces of whole lines
// (make_body_piece), so that the run can make them while replies are on
// their way and after the 354 there is only the write. As it is, the form
// is made in place in body_bytes, which then no longer holds the text;
// quoted-printable, in the section's own storage.
void prepare_body_section(const mail_job& job, message_body& body, size_t pieces);

// Makes the next piece; returns whether text is left to make.
bool make_body_piece();

// The text's wire form, the pieces not yet made made now, and its length.
const char* body_wire_form(size_t& count);

// Sends the section that prepare_body_section made, the pieces not yet made
// made first: the begin-file line, then the text.
void send_body_section(const mail_job& job, const message_body& body);
