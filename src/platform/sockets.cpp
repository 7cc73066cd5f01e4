// What the sockets layer does the same way on every build, on top of the
// few calls that differ (sockets_posix.cpp, sockets_win32.cpp).
#include "platform/sockets.h"

#include <stdio.h>
#include <string.h>

int look_up_until(const char* name, unsigned short port, bool numeric_only, long long deadline, addrinfo** found)
{
    static resolver_lookup lookup;
    memset(&lookup, 0, sizeof lookup);
    lookup.name = name;
    snprintf(lookup.port, sizeof lookup.port, "%u", static_cast<unsigned>(port));
    lookup.hints.ai_family = AF_UNSPEC;
    lookup.hints.ai_socktype = SOCK_STREAM;
    lookup.hints.ai_protocol = IPPROTO_TCP;
    // The port as a number: no services file is read for it.
    lookup.hints.ai_flags = AI_NUMERICSERV | (numeric_only ? AI_NUMERICHOST : 0);
    // An empty name is no host. Windows' getaddrinfo would give the
    // machine's own addresses: a script's unset variable would mail
    // whatever listens on this machine.
    if (name[0] == '\0')
        return WSAHOST_NOT_FOUND;
    if (!run_lookup_until(lookup, deadline))
        return WSAETIMEDOUT;
    if (lookup.result != 0)
        return resolver_error(lookup.result, lookup.system_error);
    *found = lookup.found;
    return 0;
}

// An address the race can use: IPv4 or IPv6, in a sockaddr it knows.
static bool usable(const addrinfo* entry)
{
    return (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) && entry->ai_addrlen <= sizeof(sockaddr_storage);
}

// The first usable address of the family at or after `entry`.
static const addrinfo* next_of_family(const addrinfo* entry, int family)
{
    while (entry != nullptr && !(usable(entry) && entry->ai_family == family))
        entry = entry->ai_next;
    return entry;
}

void start_walk(address_walk& walk, const addrinfo* list)
{
    walk.next_ipv6 = next_of_family(list, AF_INET6);
    walk.next_ipv4 = next_of_family(list, AF_INET);
    while (list != nullptr && !usable(list))
        list = list->ai_next;
    walk.ipv6_next = list != nullptr && list->ai_family == AF_INET6;
}

const addrinfo* next_address(address_walk& walk)
{
    bool ipv6 = walk.ipv6_next ? walk.next_ipv6 != nullptr : walk.next_ipv4 == nullptr;
    const addrinfo*& cursor = ipv6 ? walk.next_ipv6 : walk.next_ipv4;
    const addrinfo* taken = cursor;
    if (taken != nullptr)
        cursor = next_of_family(taken->ai_next, taken->ai_family);
    walk.ipv6_next = !ipv6;
    return taken;
}

void address_text(const sockaddr* address, socklen_t length, char* text, size_t size)
{
    if (getnameinfo(address, length, text, static_cast<unsigned>(size), nullptr, 0, NI_NUMERICHOST) != 0 && size > 0)
        text[0] = '\0';
}

// The race: the connects under way, oldest first, each with its address
// (the order they were tried, kept as attempts end), and where the walk
// through the addresses stands.
struct race_state {
    SOCKET sockets[connect_attempt_limit];
    const addrinfo* address_of[connect_attempt_limit];
    size_t count;
    size_t attempt_limit;
    address_walk walk;
    const addrinfo* next;          // the next address to try, or null
    long long next_start;          // when it is due
    long long deadline;
    connect_outcome outcome;       // the latest failure's
    connect_failed_report report;
};

static void drop_attempt(race_state& race, size_t attempt)
{
    closesocket(race.sockets[attempt]);
    race.count--;
    memmove(race.sockets + attempt, race.sockets + attempt + 1, (race.count - attempt) * sizeof race.sockets[0]);
    memmove(race.address_of + attempt, race.address_of + attempt + 1,
            (race.count - attempt) * sizeof race.address_of[0]);
}

// The oldest attempts fail as timed out: all of them at the deadline, or
// the first to make room for another.
static void time_out_oldest(race_state& race, size_t count)
{
    while (count-- > 0 && race.count > 0) {
        race.report(*race.address_of[0], WSAETIMEDOUT);
        drop_attempt(race, 0);
    }
}

static int connect_error(SOCKET socket_handle)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket_handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == SOCKET_ERROR)
        return WSAGetLastError();
    return error;
}

static void fail_attempt(race_state& race, const addrinfo& address, int error, bool socket_failed)
{
    race.outcome = {INVALID_SOCKET, error, socket_failed};
    race.report(address, error);
}

// The next address is due when its delay has passed, or at once when
// nothing else is under way; never past the deadline.
static bool next_is_due(const race_state& race, long long now)
{
    return race.next != nullptr && now < race.deadline && (now >= race.next_start || race.count == 0);
}

// Windows makes every IPv6 socket IPv6-only (Linux too, with sysctl
// net.ipv6.bindv6only=1), and such a socket cannot reach an IPv4-mapped
// address (::ffff:192.0.2.1): for one, the socket is made to reach it over
// IPv4, as Linux's are by default.
static void allow_mapped(SOCKET socket_handle, const addrinfo& address)
{
    if (address.ai_family != AF_INET6)
        return;
    const auto& ipv6 = *reinterpret_cast<const sockaddr_in6*>(address.ai_addr);
    if (!IN6_IS_ADDR_V4MAPPED(&ipv6.sin6_addr))
        return;
    int ipv6_only = 0;
    setsockopt(socket_handle, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&ipv6_only),
               sizeof ipv6_only);
}

// Starts the connect to the next address, giving up the oldest attempt when
// there is no room for it. True when it was made at once: it is the race's
// last.
static bool start_next(race_state& race, long long now)
{
    if (race.count == race.attempt_limit)
        time_out_oldest(race, 1);
    const addrinfo& address = *race.next;
    race.next = next_address(race.walk);
    race.next_start = now;     // a failure has the next one start at once
    SOCKET socket_handle = socket(address.ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (socket_handle == INVALID_SOCKET) {
        fail_attempt(race, address, WSAGetLastError(), true);
        return false;
    }
    allow_mapped(socket_handle, address);
    int started = start_connect(socket_handle, address.ai_addr, static_cast<socklen_t>(address.ai_addrlen));
    if (started == SOCKET_ERROR) {
        fail_attempt(race, address, WSAGetLastError(), false);
        closesocket(socket_handle);
        return false;
    }
    race.sockets[race.count] = socket_handle;
    race.address_of[race.count] = &address;
    race.count++;
    race.next_start = now + connect_attempt_delay;
    return started == 0;
}

// How long to wait: until the next address is due or the deadline; past
// the deadline no time at all, only a look.
static int wait_time(const race_state& race, long long now)
{
    long long until = race.next != nullptr && race.next_start < race.deadline ? race.next_start : race.deadline;
    return until > now ? static_cast<int>(until - now) : 0;
}

// An attempt that has completed: true when it connected; a failed one is
// told and dropped, and the next address is due at once.
static bool settle_attempt(race_state& race, size_t attempt)
{
    int error = connect_error(race.sockets[attempt]);
    if (error == 0)
        return true;
    fail_attempt(race, *race.address_of[attempt], error, false);
    drop_attempt(race, attempt);
    race.next_start = monotonic_milliseconds();
    return false;
}

// The winner blocks again; every other attempt is closed. True: the race
// is over.
static bool win(race_state& race, size_t attempt, connect_outcome& outcome)
{
    SOCKET winner = race.sockets[attempt];
    race.sockets[attempt] = INVALID_SOCKET;
    for (size_t other = 0; other < race.count; other++)
        if (race.sockets[other] != INVALID_SOCKET)
            closesocket(race.sockets[other]);
    race.count = 0;
    outcome = {winner, 0, false};
    if (make_blocking(winner) == SOCKET_ERROR) {
        outcome = {INVALID_SOCKET, WSAGetLastError(), false};
        closesocket(winner);
    }
    return true;
}

// Nothing under way and nothing more to start: the latest failure ends the
// race, or the deadline when addresses were left untried.
static bool lose(const race_state& race, connect_outcome& outcome)
{
    outcome = race.next == nullptr ? race.outcome : connect_outcome{INVALID_SOCKET, WSAETIMEDOUT, false};
    return true;
}

// One step of the race: the next address started when it is due, else one
// wait for the attempts under way, and what it found settled. True when the
// race is over, with its outcome.
static bool race_step(race_state& race, connect_outcome& outcome)
{
    long long now = monotonic_milliseconds();
    if (next_is_due(race, now))
        return start_next(race, now) && win(race, race.count - 1, outcome);
    if (race.count == 0)
        return lose(race, outcome);
    int ready = wait_for_connects(race.sockets, race.count, wait_time(race, now));
    if (ready >= 0)
        return settle_attempt(race, static_cast<size_t>(ready)) && win(race, static_cast<size_t>(ready), outcome);
    if (now < race.deadline)
        return false;
    time_out_oldest(race, race.count);
    outcome = {INVALID_SOCKET, WSAETIMEDOUT, false};
    return true;
}

// As nc's timeout_connect, for several sockets: start a connect, wait for
// one to complete within what is left of the time, read its SO_ERROR; here
// another address starts while the wait for the ones before goes on past
// connect_attempt_delay, or at once when one fails.
connect_outcome connect_first(const addrinfo* list, long long deadline, connect_failed_report report,
                              size_t attempt_limit)
{
    static race_state race;
    race.count = 0;
    race.attempt_limit = attempt_limit < connect_attempt_limit ? attempt_limit : connect_attempt_limit;
    start_walk(race.walk, list);
    race.next = next_address(race.walk);
    race.next_start = 0;
    race.deadline = deadline;
    race.outcome = {INVALID_SOCKET, WSAETIMEDOUT, false};
    race.report = report;
    connect_outcome outcome;
    while (!race_step(race, outcome)) {
    }
    return outcome;
}

// Winsock's own state: what WSAStartup tells of the library.
static WSADATA library_data;

int start_sockets_library()
{
    return WSAStartup(0x0202, &library_data);
}

void end_sockets_library()
{
    WSACleanup();
}

int set_send_limit(SOCKET socket_handle, int milliseconds)
{
    return set_time_limit(socket_handle, SO_SNDTIMEO, milliseconds);
}

int set_receive_limit(SOCKET socket_handle, int milliseconds)
{
    return set_time_limit(socket_handle, SO_RCVTIMEO, milliseconds);
}
