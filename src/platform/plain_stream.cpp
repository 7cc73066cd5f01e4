// The plain stream: Winsock's calls, or ours of the same names on POSIX, on
// the connected socket.
#include "platform/plain_stream.h"

extern const int stream_timed_out = WSAETIMEDOUT;

// The socket, and its time limits as last set on it, in milliseconds (0:
// none yet). The standing send limit is the one a whole write has.
struct plain_stream_state {
    SOCKET socket_handle;
    int standing_send_limit;
    int send_limit;
    int receive_limit;
};
static plain_stream_state plain;

static void fail_with(int* error)
{
    *error = WSAGetLastError();
}

// The limit for what is left until `deadline`, set only when it changes.
static bool limit_sends_to(plain_stream_state& stream, long long deadline, int* error)
{
    long long left = deadline - monotonic_milliseconds();
    if (left <= 0) {
        *error = WSAETIMEDOUT;
        return false;
    }
    if (left != stream.send_limit && set_send_limit(stream.socket_handle, static_cast<int>(left)) == 0)
        stream.send_limit = static_cast<int>(left);
    return true;
}

// A send that took the rest of a write cut to what was left of its limit
// puts the standing limit back, so the next write's first send needs no
// call of its own.
static long plain_send_some(void* state, const stream_piece* pieces, size_t piece_count, long long deadline,
                            int* error)
{
    auto& stream = *static_cast<plain_stream_state*>(state);
    if (!limit_sends_to(stream, deadline, error))
        return stream_failed;
    // A write gathers a few pieces at most; any past these wait for the
    // next call, as if the socket had taken only part of the bytes.
    WSABUF gathered[8];
    unsigned long used = piece_count < 8 ? static_cast<unsigned long>(piece_count) : 8;
    unsigned long total = 0;
    for (unsigned long piece = 0; piece < used; piece++) {
        gathered[piece] = {static_cast<unsigned long>(pieces[piece].count), const_cast<char*>(pieces[piece].bytes)};
        total += gathered[piece].len;
    }
    unsigned long sent = 0;
    if (WSASend(stream.socket_handle, gathered, used, &sent, 0, nullptr, nullptr) == SOCKET_ERROR) {
        if (WSAGetLastError() == WSAEINTR)
            return 0;
        fail_with(error);
        return stream_failed;
    }
    if (sent == total && used == piece_count && stream.send_limit != stream.standing_send_limit &&
        set_send_limit(stream.socket_handle, stream.standing_send_limit) == 0)
        stream.send_limit = stream.standing_send_limit;
    return static_cast<long>(sent);
}

static long plain_receive_now(void* state, char* bytes, size_t size, int* error)
{
    auto& stream = *static_cast<plain_stream_state*>(state);
    long count = receive_now(stream.socket_handle, bytes, static_cast<int>(size));
    if (count == SOCKET_ERROR)
        fail_with(error);
    return count;
}

// A wait whose deadline has passed has failed only when nothing is there,
// so a wait that ran out is followed by one look without a wait: a program
// stopped (SIGSTOP, Ctrl-Z) and continued after the deadline finds a reply
// that came in time waiting in the socket, and a stop ends a recv that
// blocked across it (EINTR on Linux; under Wine its limit may run out
// instead). The limit is set only when it changes: a server that answers
// within the millisecond leaves it as the wait before set it.
static long plain_receive(void* state, char* bytes, size_t size, long long deadline, int* error)
{
    auto& stream = *static_cast<plain_stream_state*>(state);
    long count = SOCKET_ERROR;
    long long left;
    do {
        left = deadline - monotonic_milliseconds();
        if (left <= 0)
            break;
        if (left != stream.receive_limit && set_receive_limit(stream.socket_handle, static_cast<int>(left)) == 0)
            stream.receive_limit = static_cast<int>(left);
        count = recv(stream.socket_handle, bytes, static_cast<int>(size), 0);
    } while (count == SOCKET_ERROR && WSAGetLastError() == WSAEINTR);
    if (left <= 0 || (count == SOCKET_ERROR && WSAGetLastError() == WSAETIMEDOUT))
        return plain_receive_now(state, bytes, size, error);
    if (count == SOCKET_ERROR)
        fail_with(error);
    return count;
}

static size_t plain_buffered(const void*)
{
    return 0;
}

static void plain_close(void* state)
{
    closesocket(static_cast<plain_stream_state*>(state)->socket_handle);
}

byte_stream open_plain_stream(SOCKET socket_handle, int send_limit)
{
    plain = {socket_handle, send_limit, 0, 0};
    int no_delay = 1;
    setsockopt(socket_handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
    if (set_send_limit(socket_handle, send_limit) == 0)
        plain.send_limit = send_limit;
    return {plain_send_some, plain_receive, plain_receive_now, plain_buffered, plain_close, &plain};
}
