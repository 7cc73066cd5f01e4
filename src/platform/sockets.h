// The sockets names the transport is written in. On Windows they are the
// system's own Winsock; elsewhere a small layer of ours gives the same names
// on top of POSIX sockets, so the transport reads the same on both.
#pragma once

#ifdef _WIN32

#include <winsock2.h>
#include <ws2tcpip.h>

#else

#include <arpa/inet.h>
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

struct WSADATA {
    unsigned short wVersion;
    unsigned short wHighVersion;
};

// Also makes a send to a connection the peer has closed fail with EPIPE
// instead of killing the process with SIGPIPE.
int WSAStartup(unsigned short version_requested, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
int closesocket(SOCKET socket_handle);

#endif

// The few calls that really differ between the platforms, one function each.

// Makes standard error take bytes as they are (no CR added before LF), so
// the transcript is the same on every build; a Windows console is set to
// show them as UTF-8 until the program ends.
void prepare_console();

// gethostbyname, with WSAGetLastError() reporting the resolver's own error
// after a failure.
hostent* lookup_host_name(const char* name);

// connect() that gives up after `seconds`; SOCKET_ERROR then, with
// WSAGetLastError() reporting a timed-out error. It may change the send time
// limit: set that afterwards.
int connect_within(SOCKET socket_handle, const sockaddr_in* address, int seconds);

// Time limits for each later send and recv on the socket; 0 on success.
int set_send_limit(SOCKET socket_handle, int milliseconds);
int set_receive_limit(SOCKET socket_handle, int milliseconds);

// A clock that only goes forward, in milliseconds from some fixed point.
long long monotonic_milliseconds();
