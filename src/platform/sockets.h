// The sockets names the transport is written in. On Windows they are the
// system's own Winsock; elsewhere a small layer of ours gives the same names
// on top of POSIX sockets, so the transport reads the same on both.
#pragma once

#ifdef _WIN32

#include <winsock2.h>
#include <ws2tcpip.h>

#else

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// Resolver failures come back with Winsock's numbers, so a failed look-up
// reports the same number on every build (see resolver_error).
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;
constexpr int WSA_NOT_ENOUGH_MEMORY = 8;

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
void WSASetLastError(int error);
int closesocket(SOCKET socket_handle);

// Sends the pieces in order, as one stream of bytes, in one call: as much as
// the socket takes now or before its send time limit, like send. Sets `sent`
// and returns 0, or returns SOCKET_ERROR. There is no overlapped form: the
// last two arguments must be null.
int WSASend(SOCKET socket_handle, WSABUF* pieces, unsigned long piece_count, unsigned long* sent,
            unsigned long flags, void* overlapped, void* completion_routine);

#endif

#include <stddef.h>

// Looks `name` up for TCP to `port` (any family; with `numeric_only` the
// name must be an address literal, such as one with a zone that only the
// resolver reads), and waits for the answer until `deadline`
// (monotonic_milliseconds). getaddrinfo has no time limit of its own (with
// a silent name server it takes what resolv.conf allows, minutes with some),
// so it runs in a thread of its own that the run stops waiting for.
// Returns 0 with the resolver's own list in `found` (give it back with
// freeaddrinfo), the resolver's error number (Winsock's numbering on every
// build), or WSAETIMEDOUT when the deadline came first: the thread is then
// left to itself, and the run must end before it would look again.
int look_up_until(const char* name, unsigned short port, bool numeric_only, long long deadline, addrinfo** found);

// RFC 8305 section 4: the families take turns over the whole list,
// starting with the family of the resolver's first address; within a
// family the resolver's order stands. A machine whose path of one family is
// broken then reaches the other family's address on its second attempt,
// not after all of the first. The walk keeps its place in the resolver's
// list, one cursor a family, so no address is copied and none dropped.
struct address_walk {
    const addrinfo* next_ipv6;     // the next IPv6 address not yet tried
    const addrinfo* next_ipv4;
    bool ipv6_next;                // whose turn it is
};
void start_walk(address_walk& walk, const addrinfo* list);
// The next address to try, or null when every one has been.
const addrinfo* next_address(address_walk& walk);

// The address as text without a lookup ("192.0.2.1", "2001:db8::25");
// empty when it cannot be shown.
void address_text(const sockaddr* address, socklen_t length, char* text, size_t size);

// How a race of connects ended.
struct connect_outcome {
    SOCKET winner;             // connected and blocking again, or INVALID_SOCKET
    int error;                 // when none won: the last failure's error number
    bool socket_failed;        // ...and that failure was socket() itself
};

// Called for each address that failed, with its error number, in the order
// they failed; those still going at the deadline in the order they were
// tried.
using connect_failed_report = void (*)(const addrinfo& address, int error);

// Connects to the server by the first of its addresses to answer, tried in
// the order of address_walk. A non-blocking connect starts to the first;
// each further address is tried when the attempts before it have neither
// succeeded nor failed within connect_attempt_delay, or at once when the
// latest failed. The first connect to complete wins; the others are closed.
// At most `attempt_limit` attempts are in flight at once (at most
// connect_attempt_limit): to start another the oldest is given up, as timed
// out. At `deadline` (monotonic_milliseconds) the sockets are looked at once
// more without a wait, for connects made while the process was stopped, and
// the attempts still going fail with WSAETIMEDOUT. A signal does not end the
// waits. No socket option of the winner is changed.
constexpr int connect_attempt_delay = 250;     // milliseconds (RFC 8305 section 5)
// One Winsock select takes at most FD_SETSIZE (64) sockets. At 250 ms apart
// the oldest of 32 has waited 8 s, past the first SYN retransmissions
// (Linux sends them after 1, 3 and 7 s).
constexpr size_t connect_attempt_limit = 32;
connect_outcome connect_first(const addrinfo* list, long long deadline, connect_failed_report report,
                              size_t attempt_limit = connect_attempt_limit);

// Starts the sockets library (Winsock 2.2; nothing to start on POSIX):
// 0, or its error number. end_sockets_library cleans it up again.
int start_sockets_library();
void end_sockets_library();

// The names the layers above use for what they tell apart: no socket, a
// wait that ran out (a look-up, a connect, a send or a recv) and a name the
// resolver does not know. The numbers are Winsock's on every build.
constexpr SOCKET no_socket = INVALID_SOCKET;
constexpr int socket_timed_out = WSAETIMEDOUT;
constexpr int name_not_found = WSAHOST_NOT_FOUND;

// Time limits for each later send and recv on the socket; 0 on success.
int set_send_limit(SOCKET socket_handle, int milliseconds);
int set_receive_limit(SOCKET socket_handle, int milliseconds);

// The calls that really differ between the platforms, one function each;
// the code above is written once on top of them.

// A clock that only goes forward, in milliseconds from some fixed point.
long long monotonic_milliseconds();

// A resolver's (getaddrinfo's) error code as Winsock numbers it; for
// EAI_SYSTEM the errno that the look-up's own thread saw (`system_error`).
int resolver_error(int code, int system_error);

// Runs getaddrinfo(lookup.name, lookup.port, &lookup.hints, &lookup.found) in a
// thread of its own and waits for it to end until `deadline`, looking once
// more without a wait when the deadline has passed (the process may have
// been stopped meanwhile). The wait takes no file descriptor. Returns true
// when it ended, with its result;
// false when the deadline came first, and then the thread is left running
// with `lookup`, which must stay as it is. Where no thread can be made, it
// runs in this one, unlimited.
struct resolver_lookup {
    const char* name;
    char port[6];              // the port, as a number in text
    addrinfo hints;
    addrinfo* found;
    int result;                // getaddrinfo's
    int system_error;          // with EAI_SYSTEM, errno on the thread that ran it
};
bool run_lookup_until(resolver_lookup& lookup, long long deadline);

// Starts a non-blocking connect on a socket just made: 0 when it is made
// already, 1 when it goes on, SOCKET_ERROR when it failed.
int start_connect(SOCKET socket_handle, const sockaddr* address, socklen_t length);

// Waits up to `milliseconds` until a connect of one of the sockets has
// completed or failed; returns its index, or -1 when the time ran out or a
// signal came first.
int wait_for_connects(const SOCKET* sockets, size_t count, int milliseconds);

// Makes a socket block again, as send and recv with their time limits want.
int make_blocking(SOCKET socket_handle);

// A recv that does not wait: what the socket holds now, its end, or, when
// nothing has come, SOCKET_ERROR with WSAETIMEDOUT (the wait it stands in
// for has run out).
int receive_now(SOCKET socket_handle, char* bytes, int size);

// Sets a send or receive time limit (SO_SNDTIMEO, SO_RCVTIMEO).
int set_time_limit(SOCKET socket_handle, int option, int milliseconds);
