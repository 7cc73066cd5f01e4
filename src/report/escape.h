// A server's bytes made safe to show on a terminal. A hostile server could
// send escape sequences that move the cursor, retitle the window or rewrite
// what is already on screen; so every byte other than TAB, CR LF, LF,
// printable ASCII and well-formed UTF-8 text is shown as "\xHH" (lowercase
// hex). A NUL becomes "\x00" like any other control byte, so it cuts nothing
// short; a CR that does not end a line becomes "\x0d", as it would move back
// to the start of the line and write over it; and so do the bytes of the
// Unicode controls that reorder text or hide where it goes (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069).
#pragma once

#include <stddef.h>

// Room for the escaped form of `count` bytes: each byte becomes at most four,
// and up to three bytes held back from the piece before may come out with
// them.
constexpr size_t escaped_size(size_t count)
{
    return 4 * (count + 3);
}

// What is kept between the pieces of one text: a reply arrives in recv
// pieces, and a UTF-8 sequence, or a CR and its LF, may be split between two
// of them.
struct escape_state {
    unsigned char held[4];   // the start of a sequence not yet complete
    size_t held_count;
    size_t needed;      // bytes of that sequence
    bool held_cr;            // a CR waits to see whether an LF follows
};

void start_escape(escape_state& state);

// Writes the escaped form of the bytes into `escaped` (room for
// escaped_size(count)) and returns its length. The start of a UTF-8 sequence
// or a CR at the end of the bytes is held back until the next call shows
// what follows.
size_t escape_bytes(escape_state& state, const char* bytes, size_t count, char* escaped);

// At the end of the text: a sequence still held back was cut short, and a
// CR ends no line; their bytes are written escaped (room for escaped_size(0)). Leaves the state
// ready for another text.
size_t end_escape(escape_state& state, char* escaped);
