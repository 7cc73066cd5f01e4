// What the sockets layer does the same way on every build, on top of the
// few calls that differ (sockets_posix.cpp, sockets_win32.cpp).
#include "platform/sockets.h"

#include <stdio.h>
#include <string.h>

int look_up_until(const char* name, bool numeric_only, long long deadline, addrinfo** found)
{
    static resolver_lookup lookup;
    memset(&lookup, 0, sizeof lookup);
    lookup.name = name;
    lookup.hints.ai_family = AF_UNSPEC;
    lookup.hints.ai_socktype = SOCK_STREAM;
    lookup.hints.ai_protocol = IPPROTO_TCP;
    // The port as a number: no services file is read for it.
    lookup.hints.ai_flags = AI_NUMERICSERV | (numeric_only ? AI_NUMERICHOST : 0);
    if (!run_lookup_until(lookup, deadline))
        return WSAETIMEDOUT;
    if (lookup.result != 0)
        return resolver_error(lookup.result);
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

static socklen_t length_of(const addrinfo& address)
{
    return static_cast<socklen_t>(address.ai_addrlen);
}

// The connects under way, oldest first, each with its address: the order
// they were tried, kept as attempts end.
struct race_state {
    SOCKET sockets[connect_attempt_limit];
    const addrinfo* address_of[connect_attempt_limit];
    size_t count;
};

static void drop_attempt(race_state& race, size_t attempt)
{
    closesocket(race.sockets[attempt]);
    race.count--;
    memmove(race.sockets + attempt, race.sockets + attempt + 1, (race.count - attempt) * sizeof race.sockets[0]);
    memmove(race.address_of + attempt, race.address_of + attempt + 1,
            (race.count - attempt) * sizeof race.address_of[0]);
}

static int connect_error(SOCKET socket_handle)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket_handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == SOCKET_ERROR)
        return WSAGetLastError();
    return error;
}

enum class attempt { made, going, failed };

// Starts the connect to one address; one made at once or going on is the
// race's last.
static attempt start_attempt(race_state& race, const addrinfo& address, connect_outcome& outcome,
                             connect_failed_report report)
{
    SOCKET socket_handle = socket(address.ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (socket_handle == INVALID_SOCKET) {
        outcome = {INVALID_SOCKET, WSAGetLastError(), true};
        report(address, outcome.error);
        return attempt::failed;
    }
    int started = start_connect(socket_handle, address.ai_addr, length_of(address));
    if (started == SOCKET_ERROR) {
        outcome = {INVALID_SOCKET, WSAGetLastError(), false};
        closesocket(socket_handle);
        report(address, outcome.error);
        return attempt::failed;
    }
    race.sockets[race.count] = socket_handle;
    race.address_of[race.count] = &address;
    race.count++;
    return started == 0 ? attempt::made : attempt::going;
}

// The oldest attempts fail as timed out: all of them at the deadline, or
// the first to make room for another.
static void time_out_oldest(race_state& race, size_t count, connect_failed_report report)
{
    while (count-- > 0 && race.count > 0) {
        report(*race.address_of[0], WSAETIMEDOUT);
        drop_attempt(race, 0);
    }
}

// The winner blocks again; every other attempt is closed.
static connect_outcome win(race_state& race, size_t attempt)
{
    SOCKET winner = race.sockets[attempt];
    race.sockets[attempt] = INVALID_SOCKET;
    for (size_t other = 0; other < race.count; other++)
        if (race.sockets[other] != INVALID_SOCKET)
            closesocket(race.sockets[other]);
    race.count = 0;
    if (make_blocking(winner) == SOCKET_ERROR) {
        int error = WSAGetLastError();
        closesocket(winner);
        return {INVALID_SOCKET, error, false};
    }
    return {winner, 0, false};
}

// An attempt that has completed: true when it connected; a failed one is
// told and dropped.
static bool settle_attempt(race_state& race, size_t attempt, connect_outcome& outcome, connect_failed_report report)
{
    int error = connect_error(race.sockets[attempt]);
    if (error == 0)
        return true;
    outcome = {INVALID_SOCKET, error, false};
    report(*race.address_of[attempt], error);
    drop_attempt(race, attempt);
    return false;
}

// As nc's timeout_connect, for several sockets: start a connect, wait for
// one to complete within what is left, read its SO_ERROR; here the next
// address starts when the wait for the ones before runs past
// connect_attempt_delay, or at once when one fails.
connect_outcome connect_first(const addrinfo* list, long long deadline, connect_failed_report report,
                              size_t attempt_limit)
{
    static race_state race;
    race.count = 0;
    if (attempt_limit > connect_attempt_limit)
        attempt_limit = connect_attempt_limit;
    address_walk walk;
    start_walk(walk, list);
    const addrinfo* next = next_address(walk);
    connect_outcome outcome = {INVALID_SOCKET, WSAETIMEDOUT, false};
    long long next_start = 0;     // when the next address is due
    for (;;) {
        long long now = monotonic_milliseconds();
        if (next != nullptr && now < deadline && (now >= next_start || race.count == 0)) {
            if (race.count == attempt_limit)
                time_out_oldest(race, 1, report);
            attempt started = start_attempt(race, *next, outcome, report);
            if (started == attempt::made)
                return win(race, race.count - 1);
            next = next_address(walk);
            next_start = started == attempt::going ? now + connect_attempt_delay : now;
            continue;
        }
        if (race.count == 0)
            return next == nullptr ? outcome : connect_outcome{INVALID_SOCKET, WSAETIMEDOUT, false};
        // Past the deadline the wait takes no time: it only looks.
        long long until = now >= deadline ? now : next != nullptr && next_start < deadline ? next_start : deadline;
        int ready = wait_for_connects(race.sockets, race.count, static_cast<int>(until - now));
        if (ready >= 0 && settle_attempt(race, static_cast<size_t>(ready), outcome, report))
            return win(race, static_cast<size_t>(ready));
        if (ready >= 0)
            next_start = now;
        else if (now >= deadline) {
            time_out_oldest(race, race.count, report);
            return {INVALID_SOCKET, WSAETIMEDOUT, false};
        }
    }
}

int set_send_limit(SOCKET socket_handle, int milliseconds)
{
    return set_time_limit(socket_handle, SO_SNDTIMEO, milliseconds);
}

int set_receive_limit(SOCKET socket_handle, int milliseconds)
{
    return set_time_limit(socket_handle, SO_RCVTIMEO, milliseconds);
}
