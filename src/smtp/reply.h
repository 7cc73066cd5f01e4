// Reading an SMTP reply byte by byte, as it arrives in pieces.
#pragma once

#include "report/escape.h"
#include "report/transcript.h"

#include <stddef.h>

// A reply longer than this, or of more lines, is no reply a mail server
// sends in earnest: reading stops there rather than follow it forever.
constexpr size_t reply_byte_limit = 65536;
constexpr int reply_line_limit = 100;


// The longest reply line a hook is shown, without its line end: RFC 5321
// 4.5.3.1.5's 512 bytes with the CR LF, less the CR LF.
constexpr size_t reply_line_keep = 510;

// What sees each line of a reply as it completes (EHLO's keywords are its
// second and later lines): see(context, line, length) with the line from
// its code on, without its line end, cut to reply_line_keep bytes. A line
// whose code is bad ends the reply unseen.
struct reply_line_hook {
    void (*see)(void* context, const char* line, size_t length);
    void* context;
};

// mixed_codes: a later line's code differs from the first line's, which
// RFC 5321 4.2.1 does not allow; no code of such a reply can be trusted.
enum class reply_state { more, complete, no_code, too_long, mixed_codes };

struct reply_reader {
    // Set after start_reply: past a limit, a reply whose code is 2xx is read
    // on to its end, and what passes the limit is discarded. The reply to the
    // final dot gets it: the message is delivered once that code is read,
    // and a reply taken as bad would have a script send the message again.
    bool discards_overrun;
    bool overrun;               // a limit was passed: the rest is discarded
    size_t discarded_count;     // bytes after the limit (at most SIZE_MAX)
    reply_state state;
    int code;                   // of the first line, once its three digits are read
    int line_code;              // the digits of the current line so far
    int line_count;             // lines completed so far, up to reply_line_limit
    size_t byte_count;
    size_t column;         // bytes of the current line so far
    bool last_line;             // the current line ends the reply ("DDD " or "DDD")
    char first_line[reply_quote_size];   // without its line end, cut to fit
    size_t first_line_length;
    reply_line_hook hook;
    char line[reply_line_keep];          // the current line, for the hook
    size_t line_length;
};

void start_reply(reply_reader& reader, reply_line_hook hook = {});

// True for a code whose first digit SMTP defines (2 to 5).
constexpr bool is_reply_code(int code)
{
    return code >= 200 && code <= 599;
}

// Takes bytes until the reply is complete or turns out bad, and returns how
// many it took: bytes after the end of the reply belong to the next one.
// Each line is three digits, then a space, a hyphen or the line end; a
// hyphen means another line follows. A line ends at LF (normally CR LF).
// Every line carries the first line's code: reading stops at the third
// digit of one that does not.
size_t read_reply_bytes(reply_reader& reader, const char* bytes, size_t count);

// Room for the first line as messages quote it, escaped (report/escape.h),
// with its NUL.
constexpr size_t quoted_line_size = escaped_size(reply_quote_size) + 1;

// Writes the first line of the reply as messages quote it into `shown`
// (quoted_line_size bytes): escaped, NUL-ended.
void quote_first_line(const reply_reader& reader, char* shown);

// Room for the longest reason that bad_reply_reason gives.
constexpr size_t bad_reply_reason_size = quoted_line_size + 64;

// Why a finished reply is no answer at all, as its failure says it, with its
// line end: no code, lines of different codes, past the limits, or a code
// SMTP does not have. Returns false, writing nothing, for an SMTP reply.
bool bad_reply_reason(const reply_reader& reader, char (&reason)[bad_reply_reason_size]);
