// The byte stream the transport talks through: the plain socket
// (platform/plain_stream.h), or a TLS session over the same socket. A stream
// is a table of its verbs and the state they share; the transport holds one
// and can swap in another mid-connection (STARTTLS).
//
// Deadlines are monotonic_milliseconds (platform/sockets.h). A verb that
// fails returns stream_failed with the error number in *error: the socket's
// own (Winsock's numbering on every build), stream_timed_out when the
// deadline came first, or the library's for a TLS stream. A signal does not
// end a wait; its deadline does.
#pragma once

#include <stddef.h>

// One piece of a gathered send: count bytes from bytes.
struct stream_piece {
    const char* bytes;
    size_t count;
};

constexpr long stream_failed = -1;
// The error number of a wait whose deadline came first (WSAETIMEDOUT).
extern const int stream_timed_out;

struct byte_stream {
    // Sends some of the pieces, in order, as one write when the stream
    // takes them at once, waiting until `deadline` for it to take any;
    // returns how many bytes it took, 0 when a signal came before it took
    // any, or stream_failed.
    long (*send_some)(void* state, const stream_piece* pieces, size_t piece_count, long long deadline, int* error);
    // Receives at most `size` bytes, waiting until `deadline` for the first;
    // past the deadline it still takes what is there without a wait (a
    // process stopped and continued late finds in time what came in time).
    // Returns the count, 0 at the stream's end, or stream_failed.
    long (*receive)(void* state, char* bytes, size_t size, long long deadline, int* error);
    // Receives what is there now, without a wait: as receive, and
    // stream_failed with stream_timed_out when nothing is.
    long (*receive_now)(void* state, char* bytes, size_t size, int* error);
    // How many received bytes the stream holds that no receive has taken
    // yet (a TLS stream holds a record's decrypted bytes); 0 for a socket.
    size_t (*buffered)(const void* state);
    // Ends the stream and closes the socket under it.
    void (*close)(void* state);
    void* state;
};
