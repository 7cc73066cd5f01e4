#include "report/escape.h"

#include "message/utf8.h"

void start_escape(escape_state& state)
{
    state = escape_state{};
}

static size_t put_escaped(unsigned char byte, char* escaped)
{
    static const char hex_digits[] = "0123456789abcdef";
    escaped[0] = '\\';
    escaped[1] = 'x';
    escaped[2] = hex_digits[byte >> 4];
    escaped[3] = hex_digits[byte & 0x0f];
    return 4;
}

// Whether the byte may come next in the sequence held. After C2 the C1
// controls U+0080 to U+009F are shut out too: they are well-formed UTF-8,
// but some terminals obey U+009B as the start of a control sequence.
static bool continues(const escape_state& state, unsigned char byte)
{
    byte_range range = {0x80, 0xbf};
    if (state.held_count == 1)
        range = state.held[0] == 0xc2 ? byte_range{0xa0, 0xbf} : utf8_second_byte(state.held[0]);
    return byte >= range.low && byte <= range.high;
}

// U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069: marks,
// embeddings, overrides and isolates that change the order in which a
// terminal shows the text around them, so that a line reads otherwise than
// the bytes it holds.
static bool reorders_text(const escape_state& state)
{
    const unsigned char* sequence = state.held;
    if (state.needed == 2)
        return sequence[0] == 0xd8 && sequence[1] == 0x9c;
    if (state.needed != 3 || sequence[0] != 0xe2)
        return false;
    if (sequence[1] == 0x80)
        return sequence[2] == 0x8e || sequence[2] == 0x8f || (sequence[2] >= 0xaa && sequence[2] <= 0xae);
    return sequence[1] == 0x81 && sequence[2] >= 0xa6 && sequence[2] <= 0xa9;
}

static size_t put_held_escaped(escape_state& state, char* escaped)
{
    size_t length = 0;
    for (size_t at = 0; at < state.held_count; at++)
        length += put_escaped(state.held[at], escaped + length);
    state.held_count = 0;
    return length;
}

static size_t put_held_sequence(escape_state& state, char* escaped)
{
    if (reorders_text(state))
        return put_held_escaped(state, escaped);
    for (size_t part = 0; part < state.needed; part++)
        escaped[part] = static_cast<char>(state.held[part]);
    state.held_count = 0;
    return state.needed;
}

// A CR held from the byte before: kept when it ends a line, else escaped.
static size_t put_held_cr(escape_state& state, unsigned char next, char* escaped)
{
    state.held_cr = false;
    if (next != '\n')
        return put_escaped('\r', escaped);
    escaped[0] = '\r';
    return 1;
}

size_t escape_bytes(escape_state& state, const char* bytes, size_t count, char* escaped)
{
    size_t length = 0;
    for (size_t at = 0; at < count; at++) {
        unsigned char byte = static_cast<unsigned char>(bytes[at]);
        if (state.held_cr)
            length += put_held_cr(state, byte, escaped + length);
        if (state.held_count > 0) {
            if (continues(state, byte)) {
                state.held[state.held_count++] = byte;
                if (state.held_count == state.needed)
                    length += put_held_sequence(state, escaped + length);
                continue;
            }
            // Cut short: the held bytes are no text, and this byte starts afresh.
            length += put_held_escaped(state, escaped + length);
        }
        if (byte == '\r')
            state.held_cr = true;
        else if (byte == '\t' || byte == '\n' || (byte >= 0x20 && byte < 0x7f))
            escaped[length++] = static_cast<char>(byte);
        else if (byte >= 0x80 && (state.needed = utf8_length(byte)) > 0)
            state.held[state.held_count++] = byte;
        else
            length += put_escaped(byte, escaped + length);
    }
    return length;
}

size_t end_escape(escape_state& state, char* escaped)
{
    size_t length = put_held_escaped(state, escaped);
    if (state.held_cr)
        length += put_held_cr(state, '\0', escaped + length);
    return length;
}
