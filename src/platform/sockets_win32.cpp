// The calls that differ on Windows; everything else is Winsock itself.
#include "platform/sockets.h"


// getaddrinfo's errors are Winsock's own numbers here.
int resolver_error(int code, int)
{
    return code;
}

// The look-up in a thread of its own; its end is what the wait waits for,
// and hands over what it found.
static DWORD WINAPI run_lookup(void* argument)
{
    resolver_lookup& lookup = *static_cast<resolver_lookup*>(argument);
    lookup.result = getaddrinfo(lookup.name, lookup.port, &lookup.hints, &lookup.found);
    return 0;
}

bool run_lookup_until(resolver_lookup& lookup, long long deadline)
{
    HANDLE thread = CreateThread(nullptr, 0, run_lookup, &lookup, 0, nullptr);
    if (thread == nullptr) {
        run_lookup(&lookup);
        return true;
    }
    long long left = deadline - monotonic_milliseconds();
    // Windows has no stopped process whose waits come back late: one wait.
    DWORD ended = WaitForSingleObject(thread, left > 0 ? static_cast<DWORD>(left) : 0);
    CloseHandle(thread);
    return ended == WAIT_OBJECT_0;
}

int start_connect(SOCKET socket_handle, const sockaddr* address, socklen_t length)
{
    u_long non_blocking = 1;
    if (ioctlsocket(socket_handle, FIONBIO, &non_blocking) == SOCKET_ERROR)
        return SOCKET_ERROR;
    if (connect(socket_handle, address, length) == 0)
        return 0;
    return WSAGetLastError() == WSAEWOULDBLOCK ? 1 : SOCKET_ERROR;
}

// select, not WSAPoll: before Windows 10 2004 WSAPoll never reports a
// connect that failed, and this wait must see those at once. A failed
// connect shows in the exception set, one made in the write set.
int wait_for_connects(const SOCKET* sockets, size_t count, int milliseconds)
{
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (size_t at = 0; at < count; at++) {
        FD_SET(sockets[at], &writable);
        FD_SET(sockets[at], &failed);
    }
    timeval limit = {milliseconds / 1000, milliseconds % 1000 * 1000};
    if (select(0, nullptr, &writable, &failed, &limit) <= 0)
        return -1;
    for (size_t at = 0; at < count; at++)
        if (FD_ISSET(sockets[at], &writable) || FD_ISSET(sockets[at], &failed))
            return static_cast<int>(at);
    return -1;
}

int make_blocking(SOCKET socket_handle)
{
    u_long blocking = 0;
    return ioctlsocket(socket_handle, FIONBIO, &blocking);
}

// Winsock has no MSG_DONTWAIT: a select that does not wait says whether a
// recv would (readable also means the connection's end or reset).
int receive_now(SOCKET socket_handle, char* bytes, int size)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_handle, &readable);
    timeval no_wait = {0, 0};
    int ready = select(0, &readable, nullptr, nullptr, &no_wait);
    if (ready == SOCKET_ERROR)
        return SOCKET_ERROR;
    if (ready == 0) {
        WSASetLastError(WSAETIMEDOUT);
        return SOCKET_ERROR;
    }
    return recv(socket_handle, bytes, size, 0);
}

// Windows takes these limits as a DWORD of milliseconds.
int set_time_limit(SOCKET socket_handle, int option, int milliseconds)
{
    DWORD limit = static_cast<DWORD>(milliseconds);
    return setsockopt(socket_handle, SOL_SOCKET, option, reinterpret_cast<const char*>(&limit), sizeof limit);
}

long long monotonic_milliseconds()
{
    return static_cast<long long>(GetTickCount64());
}
