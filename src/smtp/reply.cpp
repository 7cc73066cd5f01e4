#include "smtp/reply.h"

void start_reply(reply_reader& reader)
{
    reader = reply_reader{};
    reader.state = reply_state::more;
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

static void take_byte(reply_reader& reader, char byte)
{
    if (++reader.byte_count > reply_byte_limit) {
        reader.state = reply_state::too_long;
        return;
    }
    if (reader.line_count == 0 && byte != '\n' && reader.first_line_length + 1 < sizeof reader.first_line)
        reader.first_line[reader.first_line_length++] = byte;

    if (reader.column < 3) {
        if (byte < '0' || byte > '9') {
            reader.state = reply_state::no_code;
            return;
        }
        reader.line_code = (reader.column == 0 ? 0 : reader.line_code * 10) + (byte - '0');
        if (reader.column == 2 && reader.line_count == 0)
            reader.code = reader.line_code;
        else if (reader.column == 2 && reader.line_code != reader.code) {
            reader.state = reply_state::mixed_codes;
            return;
        }
    } else if (reader.column == 3) {
        if (byte == '-')
            reader.last_line = false;
        else if (byte == ' ' || byte == '\r' || byte == '\n')
            reader.last_line = true;
        else {
            reader.state = reply_state::no_code;
            return;
        }
    }
    reader.column++;

    if (byte == '\n') {
        drop_line_end_cr(reader);
        reader.line_count++;
        reader.column = 0;
        if (reader.last_line)
            reader.state = reply_state::complete;
        else if (reader.line_count >= reply_line_limit)
            reader.state = reply_state::too_long;
    }
}

size_t read_reply_bytes(reply_reader& reader, const char* bytes, size_t count)
{
    size_t taken = 0;
    while (taken < count && reader.state == reply_state::more)
        take_byte(reader, bytes[taken++]);
    return taken;
}
