// The Winsock names on POSIX sockets.
#include "platform/sockets.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

int WSAStartup(unsigned short version_requested, WSADATA* data)
{
    data->wVersion = version_requested;
    data->wHighVersion = version_requested;
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

int WSACleanup()
{
    return 0;
}

int WSAGetLastError()
{
    return errno;
}

int closesocket(SOCKET socket_handle)
{
    return close(socket_handle);
}

void prepare_console()
{
}

hostent* lookup_host_name(const char* name)
{
    hostent* host = gethostbyname(name);
    if (host == nullptr)
        errno = WSABASE_RESOLVER_ERROR + h_errno;
    return host;
}

static int set_limit(SOCKET socket_handle, int option, int milliseconds);

// On Linux and the BSDs the send time limit bounds a blocking connect too
// (which then fails with EINPROGRESS): one setsockopt instead of a
// non-blocking connect and its poll.
int connect_within(SOCKET socket_handle, const sockaddr_in* address, int seconds)
{
    if (set_limit(socket_handle, SO_SNDTIMEO, seconds * 1000) == -1)
        return SOCKET_ERROR;
    if (connect(socket_handle, reinterpret_cast<const sockaddr*>(address), sizeof *address) == -1) {
        if (errno == EINPROGRESS || errno == EAGAIN)
            errno = ETIMEDOUT;
        return SOCKET_ERROR;
    }
    return 0;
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
