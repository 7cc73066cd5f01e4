#include "cli/body.h"

#include "platform/system.h"
#include "report/transcript.h"
#include "smtp/transport.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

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

// Room for the longest name and a system error text.
static char refusal[body_file_name_size + 256];

// The text read: says how much, and decides the section's form. Returns
// null, or the refusal of a name that leaves its begin-file line too long.
static const char* take_body(const char* file_name, message_body& body)
{
    body.present = true;
    size_t kept = body.cut ? mark_cut(body) : body.body_count;
    decide_body_form(body, file_name);
    // A name refused here was never read as far as the run goes: the
    // transcript says nothing of its bytes.
    size_t begin_length = begin_file_line_length(file_name, body.body_count);
    if (begin_length > line_size) {
        size_t room = strlen(file_name) - (begin_length - line_size);
        snprintf(refusal, sizeof refusal, "TextFile is too long for a %u-byte body: at most %u bytes\n",
                 body.body_count, static_cast<unsigned>(room));
        return refusal;
    }
    print_progress("%u bytes readed from %s \n", body.body_count, file_name);
    if (body.cut)
        print_progress("%s holds more than 32000 bytes of text; the message carries the first %u, marked as cut\n",
                       file_name, static_cast<unsigned>(kept));
    return nullptr;
}

const char* load_body(const char* file_name, message_body& body)
{
    // "-" is standard input, as for most programs that read a file (the
    // cron idiom, `df -h | quillet ... -`); a file of that name is "./-".
    // It is read as a file is, and left open: it is the caller's.
    bool from_standard_input = strcmp(file_name, "-") == 0;
    // Some systems open a directory and fail at the first read, others do
    // not open it at all: refused alike everywhere, as a mistake.
    if (!from_standard_input && is_directory(file_name)) {
        snprintf(refusal, sizeof refusal, "Cannot read %s: Is a directory\n", file_name);
        return refusal;
    }
    int file = from_standard_input ? standard_input_for_reading() : open_for_reading(file_name);
    if (file == -1) {
        print_progress("Cannot open %s: %s; the message goes out without a body\n", file_name,
                       strerror(errno));
        return nullptr;
    }

    int read_error = read_text(file, body);
    if (!from_standard_input)
        close_file(file);
    // Half a body sent as if it were whole would be worse than none.
    if (read_error != 0) {
        snprintf(refusal, sizeof refusal, "Cannot read %s: %s\n", file_name, strerror(read_error));
        return refusal;
    }
    return take_body(file_name, body);
}
