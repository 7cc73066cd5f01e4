// The sockets names the transport is written in. On Windows they are the
// system's own Winsock; elsewhere a small layer of ours gives the same names
// on top of POSIX sockets, so the transport reads the same on both.
#pragma once

#ifdef _WIN32

#include <winsock2.h>
#include <ws2tcpip.h>

#else

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// Resolver failures come back with Winsock's numbers (WSAHOST_NOT_FOUND and
// its neighbours are this base plus the resolver's h_errno), so a failed
// look-up reports the same number on every build.
constexpr int WSABASE_RESOLVER_ERROR = 11000;

// The errors the transport tells apart, under Winsock's names.
constexpr int WSAEINTR = EINTR;
constexpr int WSAETIMEDOUT = ETIMEDOUT;

struct WSADATA {
    unsigned short wVersion;
    unsigned short wHighVersion;
};

// One piece of a gathered send, laid out as Winsock's.
struct WSABUF {
    unsigned long len;
    char* buf;
};

int WSAStartup(unsigned short version_requested, WSADATA* data);
int WSACleanup();
// errno, except that a call on a socket that ran out of its time limit
// (EAGAIN: the sockets block, so nothing else makes them say "would block")
// reports WSAETIMEDOUT, as Winsock does.
int WSAGetLastError();
int closesocket(SOCKET socket_handle);

// Sends the pieces in order, as one stream of bytes, in one call: as much as
// the socket takes now or before its send time limit, like send. Sets `sent`
// and returns 0, or returns SOCKET_ERROR. There is no overlapped form: the
// last two arguments must be null.
int WSASend(SOCKET socket_handle, WSABUF* pieces, unsigned long piece_count, unsigned long* sent,
            unsigned long flags, void* overlapped, void* completion_routine);

#endif

#include <cstddef>

// The few calls that really differ between the platforms, one function each.

// gethostbyname, with WSAGetLastError() reporting the resolver's own error
// after a failure.
hostent* lookup_host_name(const char* name);

// connect() that gives up after `seconds`; SOCKET_ERROR then, with
// WSAGetLastError() reporting WSAETIMEDOUT. A signal that interrupts it does
// not end the wait. It may change the send time limit: set that afterwards.
int connect_within(SOCKET socket_handle, const sockaddr_in* address, int seconds);

// Time limits for each later send and recv on the socket; 0 on success.
int set_send_limit(SOCKET socket_handle, int milliseconds);
int set_receive_limit(SOCKET socket_handle, int milliseconds);

// A clock that only goes forward, in milliseconds from some fixed point.
long long monotonic_milliseconds();
