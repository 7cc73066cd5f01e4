#include "smtp/reply.h"

#include <stdint.h>
#include <stdio.h>

void start_reply(reply_reader& reader, reply_line_hook hook)
{
    reader = reply_reader{};
    reader.state = reply_state::more;
    reader.hook = hook;
}

// The first line is kept without its line end; a CR elsewhere in it stays,
// to be shown escaped.
static void drop_line_end_cr(reply_reader& reader)
{
    bool kept_whole = reader.first_line_length + 1 == reader.column;
    if (reader.line_count == 0 && kept_whole && reader.first_line_length > 0
        && reader.first_line[reader.first_line_length - 1] == '\r')
        reader.first_line_length--;
}

// The first four bytes of a line: three digits, the code of the reply's
// first line on every line (RFC 5321 4.2.1), then a space, a hyphen (more
// lines follow) or the line's end. Returns false when they make no reply.
static bool take_code_byte(reply_reader& reader, char byte)
{
    if (reader.column == 3) {
        reader.last_line = byte != '-';
        if (byte == '-' || byte == ' ' || byte == '\r' || byte == '\n')
            return true;
        reader.state = reply_state::no_code;
        return false;
    }
    if (byte < '0' || byte > '9') {
        reader.state = reply_state::no_code;
        return false;
    }
    reader.line_code = (reader.column == 0 ? 0 : reader.line_code * 10) + (byte - '0');
    if (reader.column == 2 && reader.line_count == 0)
        reader.code = reader.line_code;
    else if (reader.column == 2 && reader.line_code != reader.code) {
        reader.state = reply_state::mixed_codes;
        return false;
    }
    return true;
}

// At a limit: the reply is too long, unless it discards what overruns it
// and its code, read already, is 2xx. Returns whether reading goes on.
static bool pass_limit(reply_reader& reader)
{
    bool code_read = reader.line_count > 0 || reader.column > 2;
    if (!reader.discards_overrun || !code_read || reader.code / 100 != 2) {
        reader.state = reply_state::too_long;
        return false;
    }
    reader.overrun = true;
    return true;
}

// A line has ended: the hook sees it, without the CR before its LF.
static void end_line(reply_reader& reader)
{
    drop_line_end_cr(reader);
    bool kept_whole = reader.line_length + 1 == reader.column;
    if (kept_whole && reader.line_length > 0 && reader.line[reader.line_length - 1] == '\r')
        reader.line_length--;
    if (reader.hook.see != nullptr)
        reader.hook.see(reader.hook.context, reader.line, reader.line_length);
    reader.line_length = 0;
    if (reader.line_count < reply_line_limit)
        reader.line_count++;
    reader.column = 0;
    if (reader.last_line)
        reader.state = reply_state::complete;
    else if (reader.line_count >= reply_line_limit && !reader.overrun)
        pass_limit(reader);
}

// The byte is kept for the first line's quote and for the hook, as far as
// there is room.
static void keep_byte(reply_reader& reader, char byte)
{
    if (reader.line_count == 0 && reader.first_line_length + 1 < sizeof reader.first_line)
        reader.first_line[reader.first_line_length++] = byte;
    if (reader.hook.see != nullptr && reader.line_length < sizeof reader.line)
        reader.line[reader.line_length++] = byte;
}

static void take_byte(reply_reader& reader, char byte)
{
    if (reader.overrun) {
        if (reader.discarded_count < SIZE_MAX)
            reader.discarded_count++;
    } else if (++reader.byte_count > reply_byte_limit) {
        if (!pass_limit(reader))
            return;
        // byte_count stays the bytes within the limits; this is the first
        // one discarded.
        reader.byte_count = reply_byte_limit;
        reader.discarded_count = 1;
    }
    if (byte != '\n')
        keep_byte(reader, byte);
    if (reader.column <= 3 && !take_code_byte(reader, byte))
        return;
    reader.column++;
    if (byte == '\n')
        end_line(reader);
}

size_t read_reply_bytes(reply_reader& reader, const char* bytes, size_t count)
{
    size_t taken = 0;
    while (taken < count && reader.state == reply_state::more)
        take_byte(reader, bytes[taken++]);
    return taken;
}

void quote_first_line(const reply_reader& reader, char* shown)
{
    escape_state state;
    start_escape(state);
    size_t length = escape_bytes(state, reader.first_line, reader.first_line_length, shown);
    length += end_escape(state, shown + length);
    shown[length] = '\0';
}

bool bad_reply_reason(const reply_reader& reader, char (&reason)[bad_reply_reason_size])
{
    if (reader.state == reply_state::no_code)
        snprintf(reason, sizeof reason, "no three-digit code\n");
    else if (reader.state == reply_state::mixed_codes)
        snprintf(reason, sizeof reason, "its lines carry codes %d and %d\n", reader.code, reader.line_code);
    else if (reader.state == reply_state::too_long)
        snprintf(reason, sizeof reason, "over %u bytes or %d lines\n", static_cast<unsigned>(reply_byte_limit),
                 reply_line_limit);
    else if (!is_reply_code(reader.code)) {
        // A code outside 2xx to 5xx (RFC 5321 4.2.1) says nothing of the
        // command: taken as a refusal it would tell a script the server had
        // spoken when it had not.
        char shown[quoted_line_size];
        quote_first_line(reader, shown);
        snprintf(reason, sizeof reason, "no SMTP reply code: %s\n", shown);
    } else
        return false;
    return true;
}
