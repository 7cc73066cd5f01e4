// The body section of the message: the begin-file line and the text, in
// SMTP's wire form, plain or quoted-printable.
#pragma once

#include "message/body_form.h"
#include "message/quoted_printable.h"
#include "message/wire.h"

#include <stddef.h>

constexpr size_t body_limit = 32000;  // bytes of text, after reading

// The last line of a text that the limit cut, so that its reader can tell
// that the file goes on. It lies after the text in body_bytes, on a line of
// its own, and is no part of the 32000 bytes.
constexpr char cut_marker[] = "[cut: the file holds more than 32000 bytes of text]";
constexpr size_t cut_marker_room = 1 + sizeof cut_marker - 1;   // with an LF before it

// A begin-file line goes out as a command line does, at most 512 octets
// with its CR LF: the name in it is shorter.
constexpr size_t begin_name_size = 512;

// The body as the caller read it, and what the section decides of it. The
// caller reads the text into body_bytes (at most body_limit bytes) and sets
// present, body_count and cut; mark_cut and decide_body_form fill in the rest.
struct message_body {
    bool present;                          // the file was opened and read
    unsigned body_count;                   // bytes of text read
    bool cut;                              // the file holds more text than body_limit
    unsigned cut_count;                    // when cut: bytes that go out, the kept text and the marker
    body_form form;                        // how it goes out, decided once it is read
    // The name as the begin-file line carries it, in the section's charset
    // (decide_body_form); empty: as typed.
    char begin_name[begin_name_size];
    unsigned utf8_count;                   // the text's bytes once rewritten as UTF-8; 0: it was not
    unsigned wire_count;                   // as it is: the length of its wire form
    // The text as read. When it goes out as it is, its wire form is made
    // here, over it, so that the message touches its memory once.
    char body_bytes[wire_size(body_limit + cut_marker_room)];
};

// Where a UTF-8 text cut after `count` bytes ends in whole characters:
// `count` less the bytes of a sequence cut short, or `count` itself when
// the text is no UTF-8 even so.
size_t whole_characters(const char* text, size_t count);

// Ends a cut text in cut_marker: it keeps its whole characters, and the
// marker goes on a line of its own (a lone CR ends a line as much as an LF
// does). Returns the bytes of text kept.
size_t mark_cut(message_body& body);

// Decides, from one look at the text and the file name, how the section
// sends them: quoted-printable, in UTF-8 when both are UTF-8 and else in
// local_charset(), when either holds an 8-bit byte or a NUL or the text a
// line longer than text_line_limit; else as they are. In local_charset()
// the begin-file line carries the name in that charset too
// (name_in_local_charset); a name that has no place in it has the text
// rewritten as UTF-8 where the platform can (local_text_as_utf8, Windows),
// and else goes out as typed.
void decide_body_form(message_body& body, const char* file_name);

// The bytes of body_bytes that the section sends: the text, or when it was
// cut, what is kept of it and the marker; as rewritten in UTF-8, if it was.
size_t section_text_count(const message_body& body);

// The length of the begin-file line, "begin file :NAME N bytes" with its
// CR LF, for `count` bytes of text read; the empty line after it is a line
// of its own. It goes out as a command line does, so it must be at most
// line_size.
size_t begin_file_line_length(const char* file_name, unsigned count);

// Room for the quoted-printable form of the longest text.
constexpr size_t encoded_body_size = quoted_printable_size(body_limit + cut_marker_room);

// Makes the section ready to go: the begin-file line now (its length
// checked by the caller), and the text ready for its wire form, in the form
// decided, which make_body_piece then makes a piece of whole lines at a
// time, so that the run can make it while replies are on their way and
// after the 354 there is only the write. As it is, the form is made in place
// in body_bytes, which then no longer holds the text; quoted-printable, in
// the section's own storage.
void prepare_body_section(const char* file_name, message_body& body);

// Makes the next piece: an equal share of what is left for each of the
// `pieces_left` pieces still to come, this one among them (1: all of it).
// Returns whether text is left to make.
bool make_body_piece(size_t pieces_left);

// The text's wire form, the pieces not yet made made now, and its length.
const char* body_wire_form(size_t& count);

// The begin-file line that prepare_body_section made, in the section's
// form, with the empty line after it: the section's first line, which goes
// out as a command line does, before body_wire_form's text.
const char* begin_file_line();
