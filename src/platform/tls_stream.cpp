#include "platform/tls_stream.h"

#include "platform/system.h"

#include <string.h>

// What the transport hands over at once (a few lines, the header, a block
// of the body between them) goes out as one record where it fits, not one
// record and one write for each piece.
constexpr size_t gathered_size = 16384;

struct tls_stream_state {
    SOCKET socket_handle;
    char gathered[gathered_size];
};
static tls_stream_state secured;

static bool send_through(const char* bytes, size_t count, long long deadline, int* error)
{
    if (count == 0 || tls_send(bytes, count, deadline) != SOCKET_ERROR)
        return true;
    *error = WSAGetLastError();
    return false;
}

// The pieces, gathered into records as large as fit.
static long gather_and_send(const stream_piece* pieces, size_t piece_count, long long deadline, int* error)
{
    size_t total = 0;
    size_t held = 0;
    for (size_t piece = 0; piece < piece_count; piece++) {
        const stream_piece& next = pieces[piece];
        total += next.count;
        if (next.count == 0)
            continue;
        if (next.count <= sizeof secured.gathered - held) {
            memcpy(secured.gathered + held, next.bytes, next.count);
            held += next.count;
            continue;
        }
        if (!send_through(secured.gathered, held, deadline, error) || !send_through(next.bytes, next.count, deadline, error))
            return stream_failed;
        held = 0;
    }
    if (!send_through(secured.gathered, held, deadline, error))
        return stream_failed;
    return static_cast<long>(total);
}

// Sends all of the pieces, or fails: the session takes whatever it is
// given before the deadline. What was gathered is wiped once it is out: it
// may be a login's credentials, whose other copies the transport wipes.
static long tls_send_some(void* state, const stream_piece* pieces, size_t piece_count, long long deadline,
                          int* error)
{
    long sent = gather_and_send(pieces, piece_count, deadline, error);
    wipe_memory(static_cast<tls_stream_state*>(state)->gathered, gathered_size);
    return sent;
}

static long tls_receive_within(void*, char* bytes, size_t size, long long deadline, int* error)
{
    int count = tls_receive(bytes, size, deadline);
    if (count != SOCKET_ERROR)
        return count;
    *error = WSAGetLastError();
    return stream_failed;
}

// A deadline that has passed: one look, no wait.
static long tls_receive_now(void* state, char* bytes, size_t size, int* error)
{
    return tls_receive_within(state, bytes, size, 0, error);
}

static size_t tls_held(const void*)
{
    return tls_buffered();
}

static void tls_stream_close(void*)
{
    tls_close();
    closesocket(secured.socket_handle);
}

bool open_tls_stream(SOCKET socket_handle, const tls_peer& peer, long long deadline, byte_stream& stream,
                     char* reason)
{
    if (!tls_start(socket_handle, peer, deadline, reason)) {
        tls_close();
        return false;
    }
    secured.socket_handle = socket_handle;
    stream = {tls_send_some, tls_receive_within, tls_receive_now, tls_held, tls_stream_close, &secured};
    return true;
}
