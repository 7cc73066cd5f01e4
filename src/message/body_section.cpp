#include "message/body_section.h"

#include "message/utf8.h"
#include "platform/system.h"

#include <stdio.h>
#include <string.h>

// The begin-file line, then the empty line that follows it in the section.
// The width a command line allows (line_size with its CR LF) is the first
// line's alone.
static const char begin_file_format[] = "begin file :%s %u bytes\r\n\r\n";
constexpr size_t empty_line_length = 2;

size_t whole_characters(const char* text, size_t count)
{
    // A sequence is at most 4 bytes: its lead lies among the last 3.
    for (size_t back = 1; back <= 3 && back <= count; back++) {
        unsigned char byte = static_cast<unsigned char>(text[count - back]);
        if ((byte & 0xc0) == 0x80)
            continue;
        bool cut_short = utf8_length(byte) > back;
        return cut_short && is_utf8(text, count - back) ? count - back : count;
    }
    return count;
}

size_t section_text_count(const message_body& body)
{
    if (body.utf8_count > 0)
        return body.utf8_count;
    return body.cut ? body.cut_count : body.body_count;
}

size_t mark_cut(message_body& body)
{
    size_t kept = whole_characters(body.body_bytes, body.body_count);
    size_t at = kept;
    if (kept > 0 && body.body_bytes[kept - 1] != '\n' && body.body_bytes[kept - 1] != '\r')
        body.body_bytes[at++] = '\n';
    memcpy(body.body_bytes + at, cut_marker, sizeof cut_marker - 1);
    body.cut_count = static_cast<unsigned>(at + sizeof cut_marker - 1);
    return kept;
}

// The begin-file line belongs to the body section, so a file name with
// 8-bit bytes has the section go out quoted-printable even when the text
// would not need it, and its charset must fit the name too.
// Text in the system's own charset. The begin-file line is part of the
// text, so it carries the name in that charset, to read as typed: on
// Windows the name came in UTF-8, the text in the ANSI code page.
static void choose_local_form(message_body& body, const char* file_name, size_t count)
{
    body.form = {text_form::quoted_printable, local_charset()};
    if (name_in_local_charset(file_name, body.begin_name, sizeof body.begin_name))
        return;
    body.begin_name[0] = '\0';
    if (!is_utf8(file_name, strlen(file_name)))
        return;
    // A name that has no place there: the whole section in UTF-8 instead,
    // where the text can be rewritten in it.
    size_t utf8_count = local_text_as_utf8(body.body_bytes, count, body_limit + cut_marker_room);
    if (utf8_count > 0) {
        body.utf8_count = static_cast<unsigned>(utf8_count);
        body.form.charset = "UTF-8";
    }
}

void decide_body_form(message_body& body, const char* file_name)
{
    body.begin_name[0] = '\0';
    body.utf8_count = 0;
    size_t name_length = strlen(file_name);
    size_t count = section_text_count(body);
    bool encoded = has_8bit_or_nul(file_name, name_length) || has_8bit_or_nul(body.body_bytes, count);
    if (!encoded) {
        size_t longest_line;
        body.wire_count = static_cast<unsigned>(wire_length(body.body_bytes, count, longest_line));
        encoded = longest_line > text_line_limit;
    }
    if (!encoded)
        body.form = {text_form::as_it_is, nullptr};
    else if (is_utf8(file_name, name_length) && is_utf8(body.body_bytes, count))
        body.form = {text_form::quoted_printable, "UTF-8"};
    else
        choose_local_form(body, file_name, count);
}

size_t begin_file_line_length(const char* file_name, unsigned count)
{
    return static_cast<size_t>(snprintf(nullptr, 0, begin_file_format, file_name, count)) - empty_line_length;
}

// The section as it goes out. prepare_body_section makes the begin-file
// line and readies the text; its wire form is then made a piece at a time
// (make_body_piece), and what is left when it is needed.
struct body_section_state {
    text_form wire_form;
    const char* text_left;         // the text whose wire form is still to be made
    size_t text_left_count;
    char* wire_bytes;              // the body's own bytes, or encoded_bytes
    size_t wire_count;             // of the wire form made so far
    char begin_file_line[quoted_printable_size(line_size + empty_line_length) + 1];
    char encoded_bytes[encoded_body_size];
};
static body_section_state section;

// Makes the wire form of the next `size` bytes of text, and of the rest of
// the line they end in: a piece is whole lines, as the forms want.
static void make_wire_piece(size_t size)
{
    size_t count = section.text_left_count;
    if (size > 0 && size < count)
        if (const void* lf = memchr(section.text_left + size - 1, '\n', count - size + 1))
            count = static_cast<size_t>(static_cast<const char*>(lf) - section.text_left) + 1;
    char* put = section.wire_bytes + section.wire_count;
    section.wire_count += section.wire_form == text_form::quoted_printable
                              ? to_quoted_printable(section.text_left, count, put)
                              : to_wire_form(section.text_left, count, put);
    section.text_left += count;
    section.text_left_count -= count;
}

bool make_body_piece(size_t pieces_left)
{
    make_wire_piece(section.text_left_count / (pieces_left > 0 ? pieces_left : 1) + 1);
    return section.text_left_count > 0;
}

void prepare_body_section(const char* file_name, message_body& body)
{
    // The caller has made sure that the line fits a command line.
    char line[line_size + empty_line_length + 1];
    int length = snprintf(line, sizeof line, begin_file_format,
                          body.begin_name[0] != '\0' ? body.begin_name : file_name, body.body_count);
    if (length < 0 || static_cast<size_t>(length) >= sizeof line)
        line[0] = '\0';   // the caller saw that it fits: it never comes to this
    size_t count = section_text_count(body);
    section.wire_form = body.form.form;
    section.wire_count = 0;
    if (section.wire_form == text_form::quoted_printable) {
        section.begin_file_line[to_quoted_printable(line, strlen(line), section.begin_file_line)] = '\0';
        section.text_left = body.body_bytes;
        section.wire_bytes = section.encoded_bytes;
    } else {
        memcpy(section.begin_file_line, line, strlen(line) + 1);
        section.text_left = make_room_for_wire_form(body.body_bytes, count, body.wire_count);
        section.wire_bytes = body.body_bytes;
    }
    section.text_left_count = count;
}

const char* body_wire_form(size_t& count)
{
    make_wire_piece(section.text_left_count);
    count = section.wire_count;
    return section.wire_bytes;
}

const char* begin_file_line()
{
    return section.begin_file_line;
}
