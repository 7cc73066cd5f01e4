// What the sockets layer does the same way on every build, on top of the
// few calls that differ (sockets_posix.cpp, sockets_win32.cpp).
#include "platform/sockets.h"

#include <stdio.h>
#include <string.h>

static void set_port(sockaddr_storage& address, unsigned short port)
{
    if (address.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
    else if (address.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
}

int look_up_addresses(const char* name, bool numeric_only, unsigned short port, server_address_list& list)
{
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = numeric_only ? AI_NUMERICHOST : 0;
    addrinfo* found = nullptr;
    int result = getaddrinfo(name, nullptr, &hints, &found);
    if (result != 0)
        return resolver_error(result);
    list.count = 0;
    for (const addrinfo* entry = found; entry != nullptr && list.count < server_address_limit; entry = entry->ai_next) {
        bool usable = entry->ai_family == AF_INET || entry->ai_family == AF_INET6;
        if (!usable || entry->ai_addrlen > sizeof list.addresses[0])
            continue;
        memset(&list.addresses[list.count], 0, sizeof list.addresses[0]);
        memcpy(&list.addresses[list.count], entry->ai_addr, entry->ai_addrlen);
        set_port(list.addresses[list.count], port);
        list.lengths[list.count] = static_cast<int>(entry->ai_addrlen);
        list.count++;
    }
    freeaddrinfo(found);
    if (list.count == 0)
        return WSANO_DATA;
    order_for_racing(list);
    return 0;
}

void order_for_racing(server_address_list& list)
{
    static server_address_list ordered;
    bool taken[server_address_limit] = {};
    ordered.count = 0;
    int family = list.count > 0 ? list.addresses[0].ss_family : AF_UNSPEC;
    while (ordered.count < list.count) {
        // The next address of this family not yet taken, else of any family.
        size_t next = list.count;
        for (size_t at = 0; at < list.count && next == list.count; at++)
            if (!taken[at] && list.addresses[at].ss_family == family)
                next = at;
        for (size_t at = 0; at < list.count && next == list.count; at++)
            if (!taken[at])
                next = at;
        taken[next] = true;
        ordered.addresses[ordered.count] = list.addresses[next];
        ordered.lengths[ordered.count] = list.lengths[next];
        ordered.count++;
        family = list.addresses[next].ss_family == AF_INET6 ? AF_INET : AF_INET6;
    }
    list = ordered;
}

void address_text(const sockaddr_storage& address, int length, char* text, size_t size)
{
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, text, static_cast<unsigned>(size),
                    nullptr, 0, NI_NUMERICHOST) != 0 && size > 0)
        text[0] = '\0';
}

// The connects under way, each with the index of its address.
struct race_state {
    SOCKET sockets[server_address_limit];
    size_t address_of[server_address_limit];
    size_t count;
};

static void drop_attempt(race_state& race, size_t attempt)
{
    closesocket(race.sockets[attempt]);
    race.count--;
    race.sockets[attempt] = race.sockets[race.count];
    race.address_of[attempt] = race.address_of[race.count];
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
static attempt start_attempt(race_state& race, const server_address_list& list, size_t address,
                          connect_outcome& outcome, connect_failed_report report)
{
    SOCKET socket_handle = socket(list.addresses[address].ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (socket_handle == INVALID_SOCKET) {
        outcome = {INVALID_SOCKET, WSAGetLastError(), true};
        report(list.addresses[address], list.lengths[address], outcome.error);
        return attempt::failed;
    }
    int started = start_connect(socket_handle, list.addresses[address], list.lengths[address]);
    if (started == SOCKET_ERROR) {
        outcome = {INVALID_SOCKET, WSAGetLastError(), false};
        closesocket(socket_handle);
        report(list.addresses[address], list.lengths[address], outcome.error);
        return attempt::failed;
    }
    race.sockets[race.count] = socket_handle;
    race.address_of[race.count] = address;
    race.count++;
    return started == 0 ? attempt::made : attempt::going;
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

connect_outcome connect_first(const server_address_list& list, int seconds, connect_failed_report report)
{
    static race_state race;
    race.count = 0;
    connect_outcome outcome = {INVALID_SOCKET, WSAETIMEDOUT, false};
    long long deadline = monotonic_milliseconds() + seconds * 1000LL;
    long long next_start = 0;     // when the next address is due
    size_t next = 0;
    for (;;) {
        long long now = monotonic_milliseconds();
        if (next < list.count && (now >= next_start || race.count == 0) && now < deadline) {
            attempt started = start_attempt(race, list, next++, outcome, report);
            if (started == attempt::made)
                return win(race, race.count - 1);
            next_start = started == attempt::going ? now + connect_attempt_delay : now;
            continue;
        }
        if (race.count == 0 && next == list.count)
            return outcome;
        if (now >= deadline) {
            while (race.count > 0) {
                report(list.addresses[race.address_of[0]], list.lengths[race.address_of[0]], WSAETIMEDOUT);
                drop_attempt(race, 0);
            }
            WSASetLastError(WSAETIMEDOUT);
            return {INVALID_SOCKET, WSAETIMEDOUT, false};
        }
        long long until = next < list.count && next_start < deadline ? next_start : deadline;
        int ready = wait_for_connects(race.sockets, race.count, static_cast<int>(until - now));
        if (ready < 0)
            continue;
        int error = connect_error(race.sockets[ready]);
        if (error == 0)
            return win(race, static_cast<size_t>(ready));
        size_t address = race.address_of[ready];
        outcome = {INVALID_SOCKET, error, false};
        report(list.addresses[address], list.lengths[address], error);
        drop_attempt(race, static_cast<size_t>(ready));
        next_start = monotonic_milliseconds();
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
