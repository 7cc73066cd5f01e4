// How a fuzz input is cut into recv pieces or read() pieces: its first byte
// says how many of the bytes after it are piece lengths, and the lengths are
// used in turn, over and over, for the rest of the input.
#pragma once

#include <cstddef>
#include <cstdint>

struct piece_plan {
    const std::uint8_t* lengths;
    std::size_t length_count;
    std::size_t next;
    std::size_t largest;    // a piece is 1 to `largest` bytes
    const std::uint8_t* bytes;
    std::size_t count;
};

// False when the input is too short to hold a plan.
inline bool make_plan(piece_plan& plan, const std::uint8_t* data, std::size_t size, std::size_t largest)
{
    if (size < 1)
        return false;
    plan.length_count = 1 + data[0] % 8;
    if (size < 1 + plan.length_count)
        return false;
    plan.lengths = data + 1;
    plan.next = 0;
    plan.largest = largest;
    plan.bytes = data + 1 + plan.length_count;
    plan.count = size - 1 - plan.length_count;
    return true;
}

inline std::size_t next_piece_length(piece_plan& plan)
{
    std::size_t length = 1 + plan.lengths[plan.next++ % plan.length_count] % plan.largest;
    return length;
}
