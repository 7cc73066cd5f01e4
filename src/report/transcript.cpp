#include "report/transcript.h"

#include "platform/system.h"
#include "report/escape.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Held until the program next waits, or the room is full: a page.
constexpr size_t transcript_size = 4096;

// What the transcript holds until it is next shown, and the echo of the
// reply being read.
struct transcript_state {
    size_t count;
    bool line_open;                // the last echo did not end its line
    size_t reply_echo_count;       // bytes of the reply given to the echo
    escape_state reply_echo;       // a UTF-8 sequence split between pieces
    char bytes[transcript_size];
};
static transcript_state transcript;

void show_transcript()
{
    write_standard_error(transcript.bytes, transcript.count);
    transcript.count = 0;
}

void echo(const char* bytes, size_t count)
{
    if (count == 0)
        return;
    transcript.line_open = bytes[count - 1] != '\n';
    if (count > sizeof transcript.bytes - transcript.count)
        show_transcript();
    if (count > sizeof transcript.bytes) {
        write_standard_error(bytes, count);
        return;
    }
    memcpy(transcript.bytes + transcript.count, bytes, count);
    transcript.count += count;
}

// Printable ASCII, tabs and line ends: what nearly every line holds, which
// the escaper would keep as it is. One look at each byte, cheaper than the
// escaper's.
static bool is_plain_text(const char* bytes, size_t count)
{
    for (size_t at = 0; at < count; at++) {
        unsigned char byte = static_cast<unsigned char>(bytes[at]);
        if (static_cast<unsigned char>(byte - 0x20) < 0x7f - 0x20 || byte == '\n' || byte == '\t')
            continue;
        if (byte != '\r' || at + 1 == count || bytes[at + 1] != '\n')
            return false;
    }
    return true;
}

void echo_text(const char* bytes, size_t count)
{
    if (is_plain_text(bytes, count)) {
        echo(bytes, count);
        return;
    }
    escape_state state;
    start_escape(state);
    constexpr size_t piece_size = 256;
    char escaped[escaped_size(piece_size)];
    for (size_t at = 0; at < count; at += piece_size) {
        size_t piece = count - at < piece_size ? count - at : piece_size;
        echo(escaped, escape_bytes(state, bytes + at, piece, escaped));
    }
    echo(escaped, end_escape(state, escaped));
}

// The server's bytes go to the terminal escaped, so that they cannot drive
// it; and only the first reply_echo_limit of them, so that one reply cannot
// make the program write more than a pipe holds.
void echo_reply(const char* bytes, size_t count)
{
    size_t room = transcript.reply_echo_count < reply_echo_limit ? reply_echo_limit - transcript.reply_echo_count : 0;
    size_t shown = count < room ? count : room;
    transcript.reply_echo_count += count;
    constexpr size_t piece_size = 256;
    char escaped[escaped_size(piece_size)];
    for (size_t at = 0; at < shown; at += piece_size) {
        size_t piece = shown - at < piece_size ? shown - at : piece_size;
        echo(escaped, escape_bytes(transcript.reply_echo, bytes + at, piece, escaped));
    }
}

void end_reply_echo()
{
    char escaped[escaped_size(0)];
    echo(escaped, end_escape(transcript.reply_echo, escaped));
    if (transcript.reply_echo_count > reply_echo_limit)
        print_progress("%s(%u more bytes of the reply not shown)\n", transcript.line_open ? "\n" : "",
                       static_cast<unsigned>(transcript.reply_echo_count - reply_echo_limit));
    transcript.reply_echo_count = 0;
}

static void echo_formatted(const char* format, va_list arguments)
{
    // Room for the longest: a refusal that quotes a reply's first line,
    // escaped, or a failure that names the server (a host name of up to 255
    // characters) or the body file.
    char text[escaped_size(reply_quote_size) + 1024];
    int length = vsnprintf(text, sizeof text, format, arguments);
    // A quoted reply is escaped already; escaped again, it stays as it is.
    if (length > 0)
        echo_text(text, static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length) : sizeof text - 1);
}

void print_progress(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    echo_formatted(format, arguments);
    va_end(arguments);
}

void print_failure(const char* lead_in, const char* format, va_list arguments)
{
    end_reply_echo();
    if (transcript.line_open)
        echo("\n", 1);
    echo(lead_in, strlen(lead_in));
    echo_formatted(format, arguments);
}

void end_run(int status)
{
    show_transcript();
    exit(status);
}
