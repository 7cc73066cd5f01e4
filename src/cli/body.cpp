#include "cli/body.h"

#include "platform/system.h"
#include "smtp/quoted_printable.h"
#include "smtp/transcript.h"
#include "smtp/transport.h"
#include "smtp/utf8.h"
#include "smtp/wire.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

// The begin-file line, then the empty line that follows it in the section.
// The width a command line allows (line_size with its CR LF) is the first
// line's alone.
static const char begin_file_format[] = "begin file :%s %u bytes\r\n\r\n";
constexpr size_t empty_line_length = 2;

void start_text(text_reader& reader)
{
    reader = text_reader{};
}

// Takes over the bytes up to the next CR, or as many as fit, then puts
// that CR. It is put at once and turned into an LF when one follows, so the
// text never needs more room than the bytes it is made from: the file may be
// read into the text itself. Returns where the next run starts.
static const char* take_through_cr(text_reader& reader, const char* at, const char* raw_end, char* text,
                            size_t text_size)
{
    size_t room = static_cast<size_t>(raw_end - at);
    if (room > text_size - reader.count)
        room = text_size - reader.count;
    const void* cr = memchr(at, '\r', room);
    size_t run = cr != nullptr ? static_cast<size_t>(static_cast<const char*>(cr) - at) : room;
    if (text + reader.count != at)
        memmove(text + reader.count, at, run);
    reader.count += run;
    at += run;
    if (cr == nullptr)
        return at;
    text[reader.count++] = '\r';
    at++;
    if (at == raw_end)
        reader.held_cr = !reader.ended;   // the next bytes tell
    else if (*at == '\n')
        text[reader.count - 1] = *at++;
    return at;
}

bool add_file_bytes(text_reader& reader, const char* raw, size_t raw_count,
                    char* text, size_t text_size)
{
    if (reader.ended)
        return false;
    const char* at = raw;
    const char* raw_end = raw + raw_count;
    if (reader.held_cr && at < raw_end) {
        reader.held_cr = false;
        if (*at == '\n')
            text[reader.count - 1] = *at++;
    }
    if (const void* ctrl_z = memchr(at, '\x1a', static_cast<size_t>(raw_end - at))) {
        raw_end = static_cast<const char*>(ctrl_z);
        reader.ended = true;
    }
    while (at < raw_end && reader.count < text_size)
        at = take_through_cr(reader, at, raw_end, text, text_size);
    if (at < raw_end) {
        reader.cut = true;
        reader.ended = true;
    }
    return !reader.ended;
}

void end_text(text_reader& reader)
{
    reader.held_cr = false;
}

// Reads the file into the body's own array and translates it there: the
// bytes go straight from the system into the body, and a file of LF lines
// is only looked through. Returns 0, or the errno of a read that failed.
static int read_text(int file, message_body& body)
{
    text_reader reader;
    start_text(reader);
    char next_byte;     // when the text is full: does the file go on?
    long raw_count;
    for (;;) {
        size_t room = body_limit - reader.count;
        char* into = room > 0 ? body.body_bytes + reader.count : &next_byte;
        raw_count = read_file(file, into, room > 0 ? room : 1);
        if (raw_count <= 0 ||
            !add_file_bytes(reader, into, static_cast<size_t>(raw_count), body.body_bytes, body_limit))
            break;
    }
    end_text(reader);
    body.body_count = static_cast<unsigned>(reader.count);
    body.cut = reader.cut;
    return raw_count < 0 ? errno : 0;
}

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
    return body.cut ? body.cut_count : body.body_count;
}

// The cut text keeps its whole characters and ends in the marker, on a line
// of its own (a lone CR ends a line as much as an LF does). Returns the
// bytes of text kept.
static size_t mark_cut(message_body& body)
{
    size_t kept = whole_characters(body.body_bytes, body.body_count);
    size_t at = kept;
    if (kept > 0 && body.body_bytes[kept - 1] != '\n' && body.body_bytes[kept - 1] != '\r')
        body.body_bytes[at++] = '\n';
    memcpy(body.body_bytes + at, cut_marker, sizeof cut_marker - 1);
    body.cut_count = static_cast<unsigned>(at + sizeof cut_marker - 1);
    return kept;
}

const char* load_body(const mail_job& job, message_body& body)
{
    // Room for the longest name and a system error text.
    static char refusal[body_file_name_size + 256];
    // Some systems open a directory and fail at the first read, others do
    // not open it at all: refused alike everywhere, as a mistake.
    if (is_directory(job.body_file_name)) {
        snprintf(refusal, sizeof refusal, "Cannot read %s: Is a directory\n", job.body_file_name);
        return refusal;
    }
    int file = open_for_reading(job.body_file_name);
    if (file == -1) {
        print_progress("Cannot open %s: %s; the message goes out without a body\n", job.body_file_name,
                       strerror(errno));
        return nullptr;
    }

    int read_error = read_text(file, body);
    close_file(file);
    // Half a body sent as if it were whole would be worse than none.
    if (read_error != 0) {
        snprintf(refusal, sizeof refusal, "Cannot read %s: %s\n", job.body_file_name, strerror(read_error));
        return refusal;
    }
    body.present = true;
    size_t kept = body.cut ? mark_cut(body) : body.body_count;
    decide_body_form(body, job.body_file_name);
    print_progress("%u bytes readed from %s \n", body.body_count, job.body_file_name);
    if (body.cut)
        print_progress("%s holds more than 32000 bytes of text; the message carries the first %u, marked as cut\n",
                       job.body_file_name, static_cast<unsigned>(kept));

    size_t begin_length = static_cast<size_t>(snprintf(nullptr, 0, begin_file_format, job.body_file_name,
                                                       body.body_count)) - empty_line_length;
    if (begin_length > line_size) {
        size_t room = strlen(job.body_file_name) - (begin_length - line_size);
        snprintf(refusal, sizeof refusal, "TextFile is too long for a %u-byte body: at most %u characters\n",
                      body.body_count, static_cast<unsigned>(room));
        return refusal;
    }
    return nullptr;
}

// The begin-file line belongs to the body section, so a file name with
// 8-bit bytes has the section go out quoted-printable even when the text
// would not need it, and its charset must fit the name too.
void decide_body_form(message_body& body, const char* file_name)
{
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
        body.form = {text_form::quoted_printable, local_charset()};
}

// The section as it goes out. prepare_body_section makes the begin-file
// line and readies the text; its wire form is then made a piece at a time
// (make_body_piece), and what is left when it is needed.
static char begin_file_line[quoted_printable_size(line_size + empty_line_length) + 1];
static char encoded_bytes[encoded_body_size];
static text_form wire_form;
static const char* text_left;         // the text whose wire form is still to be made
static size_t text_left_count;
static char* wire_bytes;
static size_t wire_count;        // of the wire form made so far
static size_t piece_size;

// Makes the wire form of the next `size` bytes of text, and of the rest of
// the line they end in: a piece is whole lines, as the forms want.
static void make_wire_piece(size_t size)
{
    size_t count = text_left_count;
    if (size > 0 && size < count)
        if (const void* lf = memchr(text_left + size - 1, '\n', count - size + 1))
            count = static_cast<size_t>(static_cast<const char*>(lf) - text_left) + 1;
    char* put = wire_bytes + wire_count;
    wire_count += wire_form == text_form::quoted_printable ? to_quoted_printable(text_left, count, put)
                                                           : to_wire_form(text_left, count, put);
    text_left += count;
    text_left_count -= count;
}

bool make_body_piece()
{
    make_wire_piece(piece_size);
    return text_left_count > 0;
}

void prepare_body_section(const mail_job& job, message_body& body, size_t pieces)
{
    // load_body has made sure that the line fits a command line.
    char line[sizeof begin_file_format + body_file_name_size + 10];
    snprintf(line, sizeof line, begin_file_format, job.body_file_name, body.body_count);
    size_t count = section_text_count(body);
    wire_form = body.form.form;
    wire_count = 0;
    if (wire_form == text_form::quoted_printable) {
        begin_file_line[to_quoted_printable(line, strlen(line), begin_file_line)] = '\0';
        text_left = body.body_bytes;
        wire_bytes = encoded_bytes;
    } else {
        memcpy(begin_file_line, line, strlen(line) + 1);
        text_left = make_room_for_wire_form(body.body_bytes, count, body.wire_count);
        wire_bytes = body.body_bytes;
    }
    text_left_count = count;
    piece_size = count / (pieces > 0 ? pieces : 1) + 1;
}

const char* body_wire_form(size_t& count)
{
    make_wire_piece(text_left_count);
    count = wire_count;
    return wire_bytes;
}

void send_body_section(const mail_job& job, const message_body&)
{
    make_wire_piece(text_left_count);
    send_line(begin_file_line);
    print_progress("sending: %s ", job.body_file_name);
    // The text leaves from where it was made, in one write with the lines
    // around it.
    send_block(wire_bytes, wire_count);
    print_progress(" end sending %u bytes\n", static_cast<unsigned>(last_count));
}
