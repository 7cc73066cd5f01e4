// The calls that differ on Windows; everything else is Winsock itself.
#include "platform/sockets.h"


hostent* lookup_host_name(const char* name)
{
    return gethostbyname(name);
}

int connect_within(SOCKET socket_handle, const sockaddr_in* address, int seconds)
{
    u_long non_blocking = 1;
    if (ioctlsocket(socket_handle, FIONBIO, &non_blocking) == SOCKET_ERROR)
        return SOCKET_ERROR;
    if (connect(socket_handle, reinterpret_cast<const sockaddr*>(address), sizeof *address) == SOCKET_ERROR) {
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            return SOCKET_ERROR;
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket_handle, &writable);
        FD_SET(socket_handle, &failed);
        timeval limit = {seconds, 0};
        int ready = select(0, nullptr, &writable, &failed, &limit);
        if (ready == 0)
            WSASetLastError(WSAETIMEDOUT);
        if (ready <= 0)
            return SOCKET_ERROR;
        int connect_error = 0;
        int length = sizeof connect_error;
        if (getsockopt(socket_handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&connect_error), &length) == SOCKET_ERROR)
            return SOCKET_ERROR;
        if (connect_error != 0) {
            WSASetLastError(connect_error);
            return SOCKET_ERROR;
        }
    }
    u_long blocking = 0;
    return ioctlsocket(socket_handle, FIONBIO, &blocking);
}

// Windows takes these limits as a DWORD of milliseconds.
static int set_limit(SOCKET socket_handle, int option, int milliseconds)
{
    DWORD limit = static_cast<DWORD>(milliseconds);
    return setsockopt(socket_handle, SOL_SOCKET, option, reinterpret_cast<const char*>(&limit), sizeof limit);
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
    return static_cast<long long>(GetTickCount64());
}
