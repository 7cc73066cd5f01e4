// The echo of a reply: arbitrary bytes escaped in arbitrary pieces must give
// the same as a plain escaping of the whole at once, stay inside the room
// promised, and show nothing a terminal would obey: no control byte other
// than TAB, CR and LF, no DEL, no C1 control, only well-formed UTF-8.
#include "pieces.h"
#include "report/escape.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Well-formed UTF-8 sequences of two bytes or more (Unicode, table 3-7),
// leaving out the C1 controls that C2 80 to C2 9F encode.
struct sequence_form {
    std::uint8_t lead_low, lead_high, second_low, second_high;
    std::size_t length;
};
const sequence_form sequence_forms[] = {
    {0xc2, 0xc2, 0xa0, 0xbf, 2},
    {0xc3, 0xdf, 0x80, 0xbf, 2},
    {0xe0, 0xe0, 0xa0, 0xbf, 3},
    {0xe1, 0xec, 0x80, 0xbf, 3},
    {0xed, 0xed, 0x80, 0x9f, 3},
    {0xee, 0xef, 0x80, 0xbf, 3},
    {0xf0, 0xf0, 0x90, 0xbf, 4},
    {0xf1, 0xf3, 0x80, 0xbf, 4},
    {0xf4, 0xf4, 0x80, 0x8f, 4},
};

// Bytes of the text sequence at `bytes`, or 0 when there is none.
std::size_t text_sequence_length(const std::uint8_t* bytes, std::size_t count)
{
    for (const sequence_form& form : sequence_forms) {
        if (bytes[0] < form.lead_low || bytes[0] > form.lead_high || count < form.length)
            continue;
        if (bytes[1] < form.second_low || bytes[1] > form.second_high)
            return 0;
        for (std::size_t at = 2; at < form.length; at++)
            if (bytes[at] < 0x80 || bytes[at] > 0xbf)
                return 0;
        return form.length;
    }
    return 0;
}

// Bytes of plain text at `bytes`: one printable byte, TAB or LF, or CR LF
// (a CR alone would move back over the line); 0 for none.
std::size_t plain_length(const std::uint8_t* bytes, std::size_t count)
{
    if (bytes[0] == '\r')
        return count > 1 && bytes[1] == '\n' ? 2 : 0;
    return bytes[0] == '\t' || bytes[0] == '\n' || (bytes[0] >= 0x20 && bytes[0] < 0x7f) ? 1 : 0;
}

// U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069, by code point.
bool reorders_text(const std::uint8_t* bytes, std::size_t length)
{
    std::uint32_t code_point = length == 2 ? (bytes[0] & 0x1fu) << 6 | (bytes[1] & 0x3fu)
                             : length == 3 ? (bytes[0] & 0x0fu) << 12 | (bytes[1] & 0x3fu) << 6 | (bytes[2] & 0x3fu)
                                           : 0;
    return code_point == 0x061c || code_point == 0x200e || code_point == 0x200f ||
           (code_point >= 0x202a && code_point <= 0x202e) || (code_point >= 0x2066 && code_point <= 0x2069);
}

// Bytes shown as they are at `bytes`: plain text, or a text sequence that
// reorders nothing; 0 when the byte there is escaped.
std::size_t shown_length(const std::uint8_t* bytes, std::size_t count)
{
    if (std::size_t length = plain_length(bytes, count))
        return length;
    std::size_t length = text_sequence_length(bytes, count);
    return reorders_text(bytes, length) ? 0 : length;
}

std::string reference_escape(const std::uint8_t* bytes, std::size_t count)
{
    std::string shown;
    for (std::size_t at = 0; at < count;) {
        std::size_t length = shown_length(bytes + at, count - at);
        if (length > 0) {
            shown.append(reinterpret_cast<const char*>(bytes + at), length);
            at += length;
        } else {
            static const char hex_digits[] = "0123456789abcdef";
            shown += "\\x";
            shown += hex_digits[bytes[at] >> 4];
            shown += hex_digits[bytes[at] & 0x0f];
            at++;
        }
    }
    return shown;
}

void check_shown(const std::string& shown)
{
    const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(shown.data());
    for (std::size_t at = 0; at < shown.size();) {
        std::size_t length = shown_length(bytes + at, shown.size() - at);
        if (length == 0)
            std::abort();
        at += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    piece_plan plan;
    if (!make_plan(plan, data, size, 128))
        return 0;
    escape_state state;
    start_escape(state);
    std::string shown;
    for (std::size_t at = 0; at < plan.count;) {
        std::size_t piece_count = std::min(next_piece_length(plan), plan.count - at);
        std::unique_ptr<char[]> piece(new char[piece_count]);
        std::memcpy(piece.get(), plan.bytes + at, piece_count);
        at += piece_count;
        std::size_t room = escaped_size(piece_count);
        std::unique_ptr<char[]> escaped(new char[room]);
        std::size_t length = escape_bytes(state, piece.get(), piece_count, escaped.get());
        if (length > room)
            std::abort();
        shown.append(escaped.get(), length);
    }
    std::unique_ptr<char[]> rest(new char[escaped_size(0)]);
    shown.append(rest.get(), end_escape(state, rest.get()));
    if (state.held_count != 0)
        std::abort();
    if (shown != reference_escape(plan.bytes, plan.count))
        std::abort();
    check_shown(shown);
    return 0;
}
