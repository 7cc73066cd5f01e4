// The Winsock names on POSIX sockets.
#include "platform/sockets.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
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

int connect_within(SOCKET socket_handle, const sockaddr_in* address, int seconds)
{
    int flags = fcntl(socket_handle, F_GETFL);
    if (flags == -1 || fcntl(socket_handle, F_SETFL, flags | O_NONBLOCK) == -1)
        return SOCKET_ERROR;
    if (connect(socket_handle, reinterpret_cast<const sockaddr*>(address), sizeof *address) == -1) {
        if (errno != EINPROGRESS)
            return SOCKET_ERROR;
        pollfd waiting = {socket_handle, POLLOUT, 0};
        int ready;
        do
            ready = poll(&waiting, 1, seconds * 1000);
        while (ready == -1 && errno == EINTR);
        if (ready == 0)
            errno = ETIMEDOUT;
        if (ready <= 0)
            return SOCKET_ERROR;
        int connect_error = 0;
        socklen_t length = sizeof connect_error;
        if (getsockopt(socket_handle, SOL_SOCKET, SO_ERROR, &connect_error, &length) == -1)
            return SOCKET_ERROR;
        if (connect_error != 0) {
            errno = connect_error;
            return SOCKET_ERROR;
        }
    }
    return fcntl(socket_handle, F_SETFL, flags) == -1 ? SOCKET_ERROR : 0;
}

static int set_limit(SOCKET socket_handle, int option, int seconds)
{
    timeval limit = {seconds, 0};
    return setsockopt(socket_handle, SOL_SOCKET, option, &limit, sizeof limit);
}

int set_send_limit(SOCKET socket_handle, int seconds)
{
    return set_limit(socket_handle, SO_SNDTIMEO, seconds);
}

int set_receive_limit(SOCKET socket_handle, int seconds)
{
    return set_limit(socket_handle, SO_RCVTIMEO, seconds);
}
