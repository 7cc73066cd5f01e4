#include "smtp/escape.h"

void start_escape(escape_state& state)
{
    state = escape_state{};
}

static std::size_t put_escaped(unsigned char byte, char* escaped)
{
    static const char hex_digits[] = "0123456789abcdef";
    escaped[0] = '\\';
    escaped[1] = 'x';
    escaped[2] = hex_digits[byte >> 4];
    escaped[3] = hex_digits[byte & 0x0f];
    return 4;
}

// Bytes of the UTF-8 sequence that a lead byte starts, or 0 when it starts
// none (C0 and C1 would only give overlong forms, F5 and up code points past
// U+10FFFF).
static std::size_t sequence_length(unsigned char lead)
{
    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;
    if (lead >= 0xe0 && lead <= 0xef)
        return 3;
    if (lead >= 0xf0 && lead <= 0xf4)
        return 4;
    return 0;
}

// Whether the byte may come next in the sequence held. The second byte's
// range shuts out overlong forms (E0, F0), UTF-16 surrogates (ED), code
// points past U+10FFFF (F4) and, after C2, the C1 controls U+0080 to U+009F:
// they are well-formed UTF-8, but some terminals obey U+009B as the start of
// a control sequence.
static bool continues(const escape_state& state, unsigned char byte)
{
    unsigned char low = 0x80, high = 0xbf;
    if (state.held_count == 1) {
        switch (state.held[0]) {
        case 0xc2: low = 0xa0; break;
        case 0xe0: low = 0xa0; break;
        case 0xed: high = 0x9f; break;
        case 0xf0: low = 0x90; break;
        case 0xf4: high = 0x8f; break;
        default: break;
        }
    }
    return byte >= low && byte <= high;
}

static std::size_t put_held_escaped(escape_state& state, char* escaped)
{
    std::size_t length = 0;
    for (std::size_t at = 0; at < state.held_count; at++)
        length += put_escaped(state.held[at], escaped + length);
    state.held_count = 0;
    return length;
}

std::size_t escape_bytes(escape_state& state, const char* bytes, std::size_t count, char* escaped)
{
    std::size_t length = 0;
    for (std::size_t at = 0; at < count; at++) {
        unsigned char byte = static_cast<unsigned char>(bytes[at]);
        if (state.held_count > 0) {
            if (continues(state, byte)) {
                state.held[state.held_count++] = byte;
                if (state.held_count == state.needed) {
                    for (std::size_t part = 0; part < state.needed; part++)
                        escaped[length++] = static_cast<char>(state.held[part]);
                    state.held_count = 0;
                }
                continue;
            }
            // Cut short: the held bytes are no text, and this byte starts afresh.
            length += put_held_escaped(state, escaped + length);
        }
        if (byte == '\t' || byte == '\r' || byte == '\n' || (byte >= 0x20 && byte < 0x7f))
            escaped[length++] = static_cast<char>(byte);
        else if ((state.needed = sequence_length(byte)) > 0)
            state.held[state.held_count++] = byte;
        else
            length += put_escaped(byte, escaped + length);
    }
    return length;
}

std::size_t end_escape(escape_state& state, char* escaped)
{
    return put_held_escaped(state, escaped);
}
