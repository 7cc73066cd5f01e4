#include "cli/body.h"

#include "platform/system.h"
#include "smtp/quoted_printable.h"
#include "smtp/transport.h"
#include "smtp/wire.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

static const char begin_file_format[] = "begin file :%s %u bytes\r\n\r\n";

// The text as it goes out, in either form.
static char body_wire[std::max(wire_size(body_limit), quoted_printable_size(body_limit))];

// The begin-file line belongs to the body section, so a file name with
// 8-bit bytes has the section go out quoted-printable even when the text
// would not need it, and its charset must fit the name too. Set by load_body.
static bool loaded_name_is_8bit;
static bool loaded_name_is_utf8 = true;

void start_text(text_reader& reader)
{
    reader = text_reader{};
}

static void put_text(text_reader& reader, char byte, char* text, std::size_t text_size)
{
    text[reader.count++] = byte;
    if (reader.count == text_size)
        reader.ended = true;
}

bool add_file_bytes(text_reader& reader, const char* raw, std::size_t raw_count,
                    char* text, std::size_t text_size)
{
    for (std::size_t at = 0; at < raw_count && !reader.ended; at++) {
        char byte = raw[at];
        if (reader.held_cr) {
            reader.held_cr = false;
            if (byte == '\n') {
                put_text(reader, byte, text, text_size);
                continue;
            }
            put_text(reader, '\r', text, text_size);
            if (reader.ended)
                break;
        }
        if (byte == '\x1a')
            reader.ended = true;
        else if (byte == '\r')
            reader.held_cr = true;
        else
            put_text(reader, byte, text, text_size);
    }
    return !reader.ended;
}

void end_text(text_reader& reader, char* text, std::size_t text_size)
{
    if (reader.held_cr && !reader.ended)
        put_text(reader, '\r', text, text_size);
    reader.held_cr = false;
}

const char* load_body(const mail_job& job, message_body& body)
{
    static char refusal[256];
    // Some systems open a directory and fail at the first read, others do
    // not open it at all: refused alike everywhere, as a mistake.
    struct stat file_status;
    if (stat(job.body_file_name, &file_status) == 0 && S_ISDIR(file_status.st_mode)) {
        std::snprintf(refusal, sizeof refusal, "Cannot read %s: Is a directory\n", job.body_file_name);
        return refusal;
    }
    std::FILE* file = open_for_reading(job.body_file_name);
    if (file == nullptr) {
        std::fprintf(stderr, "Cannot open %s: %s; the message goes out without a body\n", job.body_file_name,
                     std::strerror(errno));
        return nullptr;
    }

    text_reader reader;
    start_text(reader);
    static char raw[body_limit];  // most files are read whole in one go
    std::size_t raw_count;
    while ((raw_count = std::fread(raw, 1, sizeof raw, file)) > 0)
        if (!add_file_bytes(reader, raw, raw_count, body.body_bytes, body_limit))
            break;
    int read_error = std::ferror(file) ? errno : 0;
    std::fclose(file);
    // Half a body sent as if it were whole would be worse than none.
    if (read_error != 0) {
        std::snprintf(refusal, sizeof refusal, "Cannot read %s: %s\n", job.body_file_name, std::strerror(read_error));
        return refusal;
    }
    end_text(reader, body.body_bytes, body_limit);
    body.body_count = static_cast<unsigned>(reader.count);
    body.present = true;
    std::size_t name_length = std::strlen(job.body_file_name);
    loaded_name_is_8bit = needs_encoding(job.body_file_name, name_length);
    loaded_name_is_utf8 = is_utf8(job.body_file_name, name_length);
    std::fprintf(stderr, "%u bytes readed from %s \n", body.body_count, job.body_file_name);

    int begin_length = std::snprintf(nullptr, 0, begin_file_format, job.body_file_name, body.body_count);
    if (static_cast<std::size_t>(begin_length) > line_size) {
        std::size_t room = std::strlen(job.body_file_name) - (begin_length - line_size);
        std::snprintf(refusal, sizeof refusal, "TextFile is too long for a %u-byte body: at most %u characters\n",
                      body.body_count, static_cast<unsigned>(room));
        return refusal;
    }
    return nullptr;
}

const char* body_charset(const message_body& body)
{
    if (!body.present)
        return nullptr;
    if (!loaded_name_is_8bit && !needs_encoding(body.body_bytes, body.body_count))
        return nullptr;
    return loaded_name_is_utf8 && is_utf8(body.body_bytes, body.body_count) ? "UTF-8" : local_charset();
}

// The begin-file line goes out in the form of the section: as assembled in
// line_buffer, or quoted-printable, which can make it several times longer.
static const char* begin_file_line(const mail_job& job, const message_body& body, bool encoded)
{
    static char encoded_line[quoted_printable_size(line_size) + 1];
    const char* line = assemble_line(begin_file_format, job.body_file_name, body.body_count);
    if (!encoded)
        return line;
    encoded_line[to_quoted_printable(line, std::strlen(line), encoded_line)] = '\0';
    return encoded_line;
}

void send_body_section(const mail_job& job, const message_body& body)
{
    bool encoded = body_charset(body) != nullptr;
    send_line(begin_file_line(job, body, encoded));
    print_progress("sending: %s ", job.body_file_name);
    std::size_t wire_count = encoded ? to_quoted_printable(body.body_bytes, body.body_count, body_wire)
                                     : to_wire_form(body.body_bytes, body.body_count, body_wire);
    send_bytes(body_wire, wire_count);
    print_progress(" end sending %u bytes\n", static_cast<unsigned>(last_count));
}
