// The reply reader fed an arbitrary server byte stream in arbitrary recv
// pieces (1 to 128 bytes, as the transport reads them), reply after reply,
// with the bytes after each reply kept for the next one as the transport
// keeps them. Each piece is copied to the end of a heap buffer of 128 bytes,
// so AddressSanitizer sees any read past it. Every reply must end complete at an
// LF, or as a protocol failure (lines of different codes among them), or
// still want bytes when the stream ends; and it must agree with a plain
// line-by-line parse of the same bytes.
#include "pieces.h"
#include "smtp/reply.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t recv_size = 128;   // line_size in the transport

struct parsed_reply {
    reply_state state;
    int code;
    std::size_t length;                  // bytes of a complete reply
};

bool is_digit(std::uint8_t byte)
{
    return byte >= '0' && byte <= '9';
}

// The reference: the reply that starts at `bytes`, taken a whole line at a
// time from the stream, all of it at hand.
parsed_reply reference_parse(const std::uint8_t* bytes, std::size_t count)
{
    std::size_t at = 0;
    int lines = 0;
    int first_code = 0;
    for (;;) {
        int code = 0;
        for (std::size_t column = 0; column < 4; column++) {
            std::size_t position = at + column;
            if (position >= count)
                return {reply_state::more, 0, 0};
            if (position >= reply_byte_limit)
                return {reply_state::too_long, 0, 0};
            std::uint8_t byte = bytes[position];
            if (column < 3 && !is_digit(byte))
                return {reply_state::no_code, 0, 0};
            if (column < 3)
                code = code * 10 + (byte - '0');
            if (column == 2 && lines == 0)
                first_code = code;
            if (column == 2 && code != first_code)
                return {reply_state::mixed_codes, 0, 0};
            if (column == 3 && byte != ' ' && byte != '-' && byte != '\r' && byte != '\n')
                return {reply_state::no_code, 0, 0};
        }
        const void* found = std::memchr(bytes + at + 3, '\n', count - at - 3);
        if (found == nullptr)
            return {count > reply_byte_limit ? reply_state::too_long : reply_state::more, 0, 0};
        std::size_t end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes);
        if (end >= reply_byte_limit)
            return {reply_state::too_long, 0, 0};
        lines++;
        if (bytes[at + 3] != '-')
            return {reply_state::complete, code, end + 1};
        if (lines >= reply_line_limit)
            return {reply_state::too_long, 0, 0};
        at = end + 1;
    }
}

// The first line as the reader keeps it: without its line end (LF, or CR
// LF; a CR elsewhere stays), cut to fit.
void check_first_line(const reply_reader& reader, const std::uint8_t* bytes)
{
    std::size_t line_length = 0;
    while (bytes[line_length] != '\n')
        line_length++;
    if (line_length > 0 && bytes[line_length - 1] == '\r')
        line_length--;
    std::size_t length = std::min(line_length, sizeof reader.first_line - 1);
    if (reader.first_line_length != length || std::memcmp(reader.first_line, bytes, length) != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    piece_plan plan;
    if (!make_plan(plan, data, size, recv_size))
        return 0;
    std::size_t delivered = 0;     // bytes of the stream handed over in pieces
    std::size_t reply_start = 0;
    std::unique_ptr<char[]> recv_buffer(new char[recv_size]);
    char* piece = nullptr;
    std::size_t piece_count = 0, piece_used = 0;

    for (;;) {
        reply_reader reader;
        start_reply(reader);
        std::size_t taken = 0;
        while (reader.state == reply_state::more) {
            if (piece_used == piece_count) {
                if (delivered == plan.count)
                    break;
                piece_count = std::min(next_piece_length(plan), plan.count - delivered);
                piece = recv_buffer.get() + recv_size - piece_count;
                std::memcpy(piece, plan.bytes + delivered, piece_count);
                delivered += piece_count;
                piece_used = 0;
            }
            std::size_t offered = piece_count - piece_used;
            std::size_t used = read_reply_bytes(reader, piece + piece_used, offered);
            if (used > offered || used == 0)
                std::abort();
            if (reader.state == reply_state::more && used != offered)
                std::abort();
            if (reader.state == reply_state::complete && piece[piece_used + used - 1] != '\n')
                std::abort();
            piece_used += used;
            taken += used;
        }

        parsed_reply expected = reference_parse(plan.bytes + reply_start, plan.count - reply_start);
        if (reader.state != expected.state || reader.byte_count != taken)
            std::abort();
        if (reader.state != reply_state::complete)
            return 0;
        if (reader.code != expected.code || taken != expected.length
            || reader.code < 0 || reader.code > 999)
            std::abort();
        check_first_line(reader, plan.bytes + reply_start);
        reply_start += taken;
    }
}
