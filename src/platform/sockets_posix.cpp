// The Winsock names on POSIX sockets.
#include "platform/sockets.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

int WSAStartup(unsigned short version_requested, WSADATA* data)
{
    data->wVersion = version_requested;
    data->wHighVersion = version_requested;
    return 0;
}

int WSACleanup()
{
    return 0;
}

int WSAGetLastError()
{
    return errno == EAGAIN || errno == EWOULDBLOCK ? WSAETIMEDOUT : errno;
}

int closesocket(SOCKET socket_handle)
{
    return close(socket_handle);
}

int WSASend(SOCKET socket_handle, WSABUF* pieces, unsigned long piece_count, unsigned long* sent,
            unsigned long flags, void*, void*)
{
    // The transport gathers a few pieces at most; any past these wait for
    // the next call, as if the socket had taken only part of the bytes.
    iovec vectors[8];
    msghdr message = {};
    message.msg_iov = vectors;
    message.msg_iovlen = std::min<std::size_t>(piece_count, sizeof vectors / sizeof vectors[0]);
    for (std::size_t piece = 0; piece < message.msg_iovlen; piece++)
        vectors[piece] = {pieces[piece].buf, pieces[piece].len};
    ssize_t result = sendmsg(socket_handle, &message, static_cast<int>(flags));
    if (result == -1)
        return SOCKET_ERROR;
    *sent = static_cast<unsigned long>(result);
    return 0;
}

hostent* lookup_host_name(const char* name)
{
    hostent* host = gethostbyname(name);
    if (host == nullptr)
        errno = WSABASE_RESOLVER_ERROR + h_errno;
    return host;
}

static int set_limit(SOCKET socket_handle, int option, int milliseconds);

// A connect that a signal interrupted goes on in the background: wait for
// its outcome within what is left of the limit.
static int finish_connect(SOCKET socket_handle, long long deadline)
{
    for (;;) {
        long long left = deadline - monotonic_milliseconds();
        pollfd writable = {socket_handle, POLLOUT, 0};
        int ready = left > 0 ? poll(&writable, 1, static_cast<int>(left)) : 0;
        if (ready == -1 && errno == EINTR)
            continue;
        if (ready == 0)
            errno = ETIMEDOUT;
        if (ready <= 0)
            return SOCKET_ERROR;
        int connect_error = 0;
        socklen_t length = sizeof connect_error;
        if (getsockopt(socket_handle, SOL_SOCKET, SO_ERROR, &connect_error, &length) == -1)
            return SOCKET_ERROR;
        errno = connect_error;
        return connect_error == 0 ? 0 : SOCKET_ERROR;
    }
}

// On Linux and the BSDs the send time limit bounds a blocking connect too
// (which then fails with EINPROGRESS): one setsockopt instead of a
// non-blocking connect and its poll.
int connect_within(SOCKET socket_handle, const sockaddr_in* address, int seconds)
{
    long long deadline = monotonic_milliseconds() + seconds * 1000LL;
    if (set_limit(socket_handle, SO_SNDTIMEO, seconds * 1000) == -1)
        return SOCKET_ERROR;
    if (connect(socket_handle, reinterpret_cast<const sockaddr*>(address), sizeof *address) == 0)
        return 0;
    if (errno == EINTR)
        return finish_connect(socket_handle, deadline);
    if (errno == EINPROGRESS || errno == EAGAIN)
        errno = ETIMEDOUT;
    return SOCKET_ERROR;
}

static int set_limit(SOCKET socket_handle, int option, int milliseconds)
{
    timeval limit = {milliseconds / 1000, milliseconds % 1000 * 1000};
    return setsockopt(socket_handle, SOL_SOCKET, option, &limit, sizeof limit);
}

int set_send_limit(SOCKET socket_handle, int milliseconds)
{
    return set_limit(socket_handle, SO_SNDTIMEO, milliseconds);
}

int set_receive_limit(SOCKET socket_handle, int milliseconds)
{
    return set_limit(socket_handle, SO_RCVTIMEO, milliseconds);
}

long long monotonic_milliseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}
