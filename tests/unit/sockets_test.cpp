// The sockets layer written once on top of the calls that differ: the
// resolver's error numbers, the order the addresses are tried in, and the
// race of connects to them, each in a network namespace of its own.
#include "platform/sockets.h"

#include "support/network.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>
#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <unistd.h>

namespace {

const std::string timed_out = std::to_string(ETIMEDOUT);
// Any port does: the race's listeners are the test's own.
constexpr unsigned short race_port = 25;

void ignore_signal(int) {}

// A failed look-up reports Winsock's number on every build, so that a
// script reads one number for one failure.
TEST(ServerName, ResolverFailuresHaveWinsockNumbers)
{
    const struct {
        int code;
        int system_error;       // errno on the look-up's thread
        int number;
    } cases[] = {
        {EAI_NONAME, 0, 11001}, {EAI_AGAIN, 0, 11002}, {EAI_FAIL, 0, 11003},
        {EAI_NODATA, 0, 11004}, {EAI_ADDRFAMILY, 0, 11004}, {EAI_MEMORY, 0, 8},
        // The system's error is the look-up thread's, not this one's.
        {EAI_SYSTEM, EMFILE, EMFILE}, {EAI_SYSTEM, 0, 11003},
    };
    for (const auto& c : cases) {
        errno = ENOENT;
        EXPECT_EQ(resolver_error(c.code, c.system_error), c.number) << gai_strerror(c.code);
    }
}

// A resolver's list, as getaddrinfo gives it: "4:1 6:2" is 192.0.2.1 then
// 2001::2 (numbers up to 255).
struct resolved_list {
    std::deque<sockaddr_storage> addresses;
    std::deque<addrinfo> entries;
    const addrinfo* first() const { return entries.empty() ? nullptr : &entries.front(); }
};

void make_list(resolved_list& list, const std::string& names)
{
    std::istringstream words(names);
    std::string word;
    while (words >> word) {
        sockaddr_storage& address = list.addresses.emplace_back();
        address = {};
        unsigned char number = static_cast<unsigned char>(std::stoi(word.substr(2)));
        addrinfo& entry = list.entries.emplace_back();
        entry = {};
        entry.ai_socktype = SOCK_STREAM;
        if (word[0] == '4') {
            auto& v4 = reinterpret_cast<sockaddr_in&>(address);
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = htonl(0xc0000200u + number);  // 192.0.2.n
            entry.ai_family = AF_INET;
            entry.ai_addrlen = sizeof v4;
        } else {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
            v6.sin6_family = AF_INET6;
            v6.sin6_addr.s6_addr[0] = 0x20;
            v6.sin6_addr.s6_addr[15] = number;
            entry.ai_family = AF_INET6;
            entry.ai_addrlen = sizeof v6;
        }
        entry.ai_addr = reinterpret_cast<sockaddr*>(&address);
        if (list.entries.size() > 1)
            list.entries[list.entries.size() - 2].ai_next = &entry;
    }
}

std::string name_of(const addrinfo& entry)
{
    bool v4 = entry.ai_family == AF_INET;
    unsigned number = v4 ? ntohl(reinterpret_cast<const sockaddr_in*>(entry.ai_addr)->sin_addr.s_addr) & 0xff
                         : reinterpret_cast<const sockaddr_in6*>(entry.ai_addr)->sin6_addr.s6_addr[15];
    return (v4 ? "4:" : "6:") + std::to_string(number);
}

std::string walked(const addrinfo* list)
{
    address_walk walk;
    start_walk(walk, list);
    std::string names;
    while (const addrinfo* entry = next_address(walk))
        names += (names.empty() ? "" : " ") + name_of(*entry);
    return names;
}

std::string numbered(char family, int from, int to)
{
    std::string names;
    for (int number = from; number <= to; number++)
        names += std::string(names.empty() ? "" : " ") + family + ":" + std::to_string(number);
    return names;
}

// RFC 8305 section 4: the families take turns from the resolver's first
// address's family on, each family in the resolver's order, over the whole
// list however long.
TEST(AddressOrder, FamiliesTakeTurns)
{
    const struct {
        std::string resolved;
        std::string tried;
    } cases[] = {
        {"6:1 6:2 6:3 4:1 4:2", "6:1 4:1 6:2 4:2 6:3"},
        {"4:1 4:2 6:1 6:2", "4:1 6:1 4:2 6:2"},
        {"4:1 6:1 6:2 6:3", "4:1 6:1 6:2 6:3"},
        {"6:1 4:1 4:2 4:3", "6:1 4:1 4:2 4:3"},
        {"4:2 4:1 4:3", "4:2 4:1 4:3"},
        {"6:3 6:1 6:2", "6:3 6:1 6:2"},
        {"4:1", "4:1"},
        {"", ""},
        // Far past 32 addresses of one family, the other's first is second.
        {numbered('6', 1, 40) + " 4:1", "6:1 4:1 " + numbered('6', 2, 40)},
        {numbered('4', 1, 40) + " 6:1 6:2", "4:1 6:1 4:2 6:2 " + numbered('4', 3, 40)},
    };
    for (const auto& c : cases) {
        resolved_list list;
        make_list(list, c.resolved);
        EXPECT_EQ(walked(list.first()), c.tried) << c.resolved;
    }
    // Entries the race cannot use are passed over.
    resolved_list list;
    make_list(list, "6:1 4:1 6:2");
    list.entries[0].ai_family = AF_UNIX;
    EXPECT_EQ(walked(list.first()), "4:1 6:2");
}

// What the race told of each address that failed, in order.
std::string race_reports;

void note_failure(const addrinfo& address, int error)
{
    char text[64];
    address_text(address.ai_addr, static_cast<socklen_t>(address.ai_addrlen), text, sizeof text);
    race_reports += std::string(race_reports.empty() ? "" : " ") + text + "=" + std::to_string(error);
}

sockaddr_in loopback_address(int last)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(race_port);
    address.sin_addr.s_addr = htonl(0x7f000000u + static_cast<unsigned>(last));
    return address;
}

// An address on port 25 that takes no connection and refuses none: a
// listener whose queue one connection fills, so that the kernel drops each
// later SYN. Returns the listener.
int silent_listener(int last)
{
    sockaddr_in address = loopback_address(last);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int filler = socket(AF_INET, SOCK_STREAM, 0);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 0) != 0 ||
        connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        std::exit(3);
    return listener;
}

int live_listener(int last)
{
    sockaddr_in address = loopback_address(last);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 8) != 0)
        std::exit(3);
    return listener;
}

// The resolver's list of 127.0.0.n, n as given.
void loopback_list(resolved_list& list, std::initializer_list<int> lasts)
{
    for (int last : lasts) {
        sockaddr_in address = loopback_address(last);
        std::memcpy(&list.addresses.emplace_back(), &address, sizeof address);
        addrinfo& entry = list.entries.emplace_back();
        entry = {};
        entry.ai_family = AF_INET;
        entry.ai_socktype = SOCK_STREAM;
        entry.ai_addrlen = sizeof address;
        entry.ai_addr = reinterpret_cast<sockaddr*>(&list.addresses.back());
        if (list.entries.size() > 1)
            list.entries[list.entries.size() - 2].ai_next = &entry;
    }
}

// The peer address of a connected socket, as text.
std::string peer_of(SOCKET connected)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    getpeername(connected, reinterpret_cast<sockaddr*>(&peer), &length);
    char text[64];
    address_text(reinterpret_cast<sockaddr*>(&peer), length, text, sizeof text);
    return text;
}

// With room for two attempts in flight, each silent address is given up,
// oldest first, for the next one to start; none is dropped unseen, and the
// live one after them wins.
TEST(ConnectionDeath, GivesUpTheOldestAttemptForTheNext)
{
    EXPECT_EXIT(
        {
            enter_private_network();
            for (int last : {2, 3, 4})
                silent_listener(last);
            live_listener(5);
            resolved_list list;
            loopback_list(list, {2, 3, 4, 5});
            connect_outcome outcome =
                connect_first(list.first(), monotonic_milliseconds() + 5000, note_failure, 2);
            std::string result = outcome.winner == INVALID_SOCKET ? "none" : peer_of(outcome.winner);
            std::fprintf(stderr, "%s won; %s\n", result.c_str(), race_reports.c_str());
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^127.0.0.5 won; 127.0.0.2=" + timed_out + " 127.0.0.3=" + timed_out + "\n$");
}

// At the deadline the attempts still going are told in the order they were
// tried, whatever ended between them.
TEST(ConnectionDeath, TellsTheAttemptsTimedOutInTheOrderTried)
{
    EXPECT_EXIT(
        {
            enter_private_network();
            for (int last : {2, 3, 5, 6})
                silent_listener(last);
            resolved_list list;
            loopback_list(list, {2, 3, 4, 5, 6});    // 127.0.0.4 refuses
            connect_outcome outcome =
                connect_first(list.first(), monotonic_milliseconds() + 1200, note_failure);
            std::fprintf(stderr, "%d; %s\n", outcome.error, race_reports.c_str());
            std::exit(outcome.winner == INVALID_SOCKET ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "^" + timed_out + "; 127.0.0.4=111 127.0.0.2=" + timed_out + " 127.0.0.3=" + timed_out +
            " 127.0.0.5=" + timed_out + " 127.0.0.6=" + timed_out + "\n$");
}

// A connect made while the process was stopped (Ctrl-Z) past the deadline
// is seen when it is continued: the sockets are looked at once more before
// the attempts are called timed out. The SYN that the full queue dropped is
// sent again a second later by the kernel, stopped process or not, and the
// queue has room by then. A signal that comes with the continue ends the
// wait that was going on when the process stopped, so the race finds its
// deadline passed before it has seen the socket.
TEST(ConnectionDeath, SeesAConnectMadeWhileStoppedPastTheDeadline)
{
    EXPECT_EXIT(
        {
            enter_private_network();
            int listener = silent_listener(2);
            resolved_list list;
            loopback_list(list, {2});
            struct sigaction action {};
            action.sa_handler = ignore_signal;
            sigemptyset(&action.sa_mask);
            sigaction(SIGUSR1, &action, nullptr);
            pid_t racer = getpid();
            pid_t helper = fork();
            if (helper == 0) {
                usleep(200 * 1000);
                kill(racer, SIGSTOP);
                close(accept(listener, nullptr, nullptr));  // room in the queue
                usleep(2300 * 1000);                       // past the SYN sent again, and the deadline
                kill(racer, SIGUSR1);
                kill(racer, SIGCONT);
                _exit(0);
            }
            connect_outcome outcome = connect_first(list.first(), monotonic_milliseconds() + 600, note_failure);
            std::string result = outcome.winner == INVALID_SOCKET ? "none" : peer_of(outcome.winner);
            std::fprintf(stderr, "%s won; %s\n", result.c_str(), race_reports.c_str());
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^127.0.0.2 won; \n$");
}

}  // namespace
