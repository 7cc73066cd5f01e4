// The transport over one end of a socket pair, the test playing the server
// on the other end.
#include "smtp/transport.h"

#include "platform/system.h"
#include "smtp/failure.h"
#include "smtp/server_name.h"
#include "smtp/transcript.h"
#include "support/unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <sstream>
#include <fcntl.h>
#include <functional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <thread>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const std::string timed_out = std::to_string(ETIMEDOUT);

// The socket's send or receive limit, in milliseconds.
long limit_of(int socket_handle, int option)
{
    timeval limit{};
    socklen_t length = sizeof limit;
    getsockopt(socket_handle, SOL_SOCKET, option, &limit, &length);
    return limit.tv_sec * 1000L + limit.tv_usec / 1000;
}

long send_limit_of(int socket_handle)
{
    return limit_of(socket_handle, SO_SNDTIMEO);
}

class Transport : public ServerEnd<> {
protected:
    // Drops what a death test's server thread sent after its child stopped
    // reading: the socket is the parent's too, and the next case would read it.
    void forget_unread()
    {
        char bytes[4096];
        while (recv(connection_socket(), bytes, sizeof bytes, MSG_DONTWAIT) > 0) {
        }
    }
};

// The receive limit is set only when it changes: each wait must still get
// its own, and a reply that comes at once leaves the one it was read under.
// A new connection's socket has none yet, whatever the last one had.
TEST_F(Transport, EachWaitHasItsOwnReceiveLimit)
{
    testing::internal::CaptureStderr();
    for (int seconds : {300, 300, 120, 600, 300}) {
        say("250 ok\r\n");
        EXPECT_EQ(read_reply(seconds), 250);
        EXPECT_NEAR(limit_of(connection_socket(), SO_RCVTIMEO), seconds * 1000L, 50) << "a wait of " << seconds << " s";
    }
    close(connection_socket());
    close(server_end);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    server_end = ends[1];
    start_sockets();
    use_socket(ends[0]);
    say("250 ok\r\n");
    EXPECT_EQ(read_reply(300), 250);
    EXPECT_NEAR(limit_of(connection_socket(), SO_RCVTIMEO), 300000L, 50) << "on a new connection";
    captured_transcript();
}

TEST_F(Transport, ReadsWholeRepliesAndKeepsWhatFollows)
{
    say("250-first\r\n250-second\r\n250 last\r\n354 go ahead\r\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_reply(5), 250);
    EXPECT_STREQ(reply_first_line(), "250-first");
    EXPECT_EQ(read_reply(5), 354);
    EXPECT_EQ(captured_transcript(),
              "recv: 250-first\r\n250-second\r\n250 last\r\nrecv: 354 go ahead\r\n");
}

// What came with a reply is the next reply once, not again: the reply
// after it is read from the socket, when it comes.
TEST_F(Transport, ReadsWhatCameWithAReplyOnce)
{
    say("250 first\r\n354 came with it\r\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_reply(5), 250);
    EXPECT_EQ(read_reply(5), 354);
    std::thread later([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        say("221 on its own\r\n");
    });
    EXPECT_EQ(read_reply(5), 221);
    later.join();
    EXPECT_STREQ(reply_first_line(), "221 on its own");
    EXPECT_EQ(captured_transcript(), "recv: 250 first\r\nrecv: 354 came with it\r\nrecv: 221 on its own\r\n");
}

// The work given for a wait is done once, after what waits to be sent has
// gone out and before the wait: not again for a reply that comes in pieces,
// and not at all for one that came with the reply before.
TEST_F(Transport, DoesTheWorkOfAWaitOnceAndOnlyWhenItWaits)
{
    struct seen {
        int server_end;
        int calls = 0;
        std::string heard_before;   // what the server had got when the work began
    };
    seen work_seen{server_end, 0, ""};
    wait_work work = {[](const void* context) {
                          seen& it = *static_cast<seen*>(const_cast<void*>(context));
                          it.calls++;
                          char bytes[256];
                          ssize_t count = recv(it.server_end, bytes, sizeof bytes, MSG_DONTWAIT);
                          it.heard_before.append(bytes, count > 0 ? static_cast<std::size_t>(count) : 0);
                      },
                      &work_seen};
    testing::internal::CaptureStderr();
    send_line("HELO x\r\n");
    say("250-first\r\n");
    std::thread rest([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        say("250 last\r\n354 go ahead\r\n");
    });
    EXPECT_EQ(read_reply(5, work), 250);
    rest.join();
    EXPECT_EQ(work_seen.calls, 1) << "a reply in two pieces";
    EXPECT_EQ(work_seen.heard_before, "HELO x\r\n") << "the command goes out before the work";
    EXPECT_EQ(read_reply(5, work), 354);
    EXPECT_EQ(work_seen.calls, 1) << "a reply that was already here";
    captured_transcript();
}

TEST_F(Transport, ReadsAReplyLongerThanTheLineBuffer)
{
    std::string reply;
    for (int line = 0; line < 20; line++)
        reply += "250-" + std::string(60, 'a' + line) + "\r\n";
    reply += "250 end\r\n";
    say(reply + "221 bye\r\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_reply(5), 250);
    EXPECT_EQ(read_reply(5), 221);
    EXPECT_EQ(captured_transcript(), "recv: " + reply + "recv: 221 bye\r\n");
}

TEST_F(Transport, SendsWhatWasSentTogetherBeforeWaiting)
{
    testing::internal::CaptureStderr();
    send_line(assemble_line("MAIL FROM:%s\r\n", "<a@b.test>"));
    send_block("body\0bytes", 10);
    EXPECT_EQ(latest_count(), 10);
    EXPECT_EQ(heard(), "") << "nothing goes out before the program waits";
    say("250 ok\r\n");
    read_reply(5);
    EXPECT_EQ(captured_transcript(), "send: MAIL FROM:<a@b.test>\r\nrecv: 250 ok\r\n");
    EXPECT_EQ(heard(), std::string("MAIL FROM:<a@b.test>\r\nbody\0bytes", 32));
}

// A stream the test plays both ends of: what the transport sent, the pieces
// it sent them from, and what it is to receive, all at once.
struct FakeStream {
    std::string wire;
    std::vector<std::pair<const char*, std::size_t>> pieces_sent;
    std::string to_receive;
    std::size_t buffered = 0;

    byte_stream stream()
    {
        return {[](void* state, const stream_piece* pieces, std::size_t count, long long, int*) -> long {
                    auto& it = *static_cast<FakeStream*>(state);
                    long sent = 0;
                    for (std::size_t at = 0; at < count; at++) {
                        it.pieces_sent.emplace_back(pieces[at].bytes, pieces[at].count);
                        it.wire.append(pieces[at].bytes, pieces[at].count);
                        sent += static_cast<long>(pieces[at].count);
                    }
                    return sent;
                },
                [](void* state, char* bytes, std::size_t size, long long, int*) -> long {
                    auto& it = *static_cast<FakeStream*>(state);
                    std::size_t count = std::min(size, it.to_receive.size());
                    std::memcpy(bytes, it.to_receive.data(), count);
                    it.to_receive.erase(0, count);
                    return static_cast<long>(count);
                },
                [](void*, char*, std::size_t, int* error) -> long {
                    *error = stream_timed_out;
                    return stream_failed;
                },
                [](const void* state) { return static_cast<const FakeStream*>(state)->buffered; },
                [](void*) {}, this};
    }
};

class TransportOverAStream : public testing::Test {
protected:
    FakeStream first;
    void SetUp() override
    {
        start_sockets();
        use_stream(first.stream());
    }
};

// Credentials go out as they are, and only their stand-in is shown; once
// sent, neither the queue the line went out from nor the buffer it was
// assembled in holds them.
TEST_F(TransportOverAStream, SendsASecretLineUnshownAndWipesIt)
{
    testing::internal::CaptureStderr();
    send_line("AUTH PLAIN\r\n");
    const char* secret = assemble_line("%s\r\n", "AGFsaWNlAHNlY3JldA==");
    send_secret_line(secret, "<credentials>\r\n");
    send_line("NOOP\r\n");
    first.to_receive = "235 ok\r\n";
    EXPECT_EQ(read_reply(5), 235);
    EXPECT_EQ(captured_transcript(), "send: AUTH PLAIN\r\nsend: <credentials>\r\nsend: NOOP\r\nrecv: 235 ok\r\n");
    EXPECT_EQ(first.wire, "AUTH PLAIN\r\nAGFsaWNlAHNlY3JldA==\r\nNOOP\r\n");
    ASSERT_FALSE(first.pieces_sent.empty());
    auto holds_secret = [](const char* bytes, std::size_t count) {
        return std::string_view(bytes, count).find("Y3JldA==") != std::string_view::npos;
    };
    for (auto [bytes, count] : first.pieces_sent)
        EXPECT_FALSE(holds_secret(bytes, count)) << "the queue still holds it";
    EXPECT_FALSE(holds_secret(secret, line_size)) << "the line buffer still holds it";
}

// After the reply that changes the stream, the next line goes out through
// the new one; bytes after that reply, or held inside the stream, are told
// as unread (an injection ahead of the handshake).
TEST_F(TransportOverAStream, SwapsTheStreamAndTellsUnreadBytes)
{
    const struct {
        const char* name;
        std::string after_reply;
        std::size_t buffered;
        bool unread;
    } cases[] = {
        {"nothing after", "", 0, false},
        {"a reply after", "250 injected\r\n", 0, true},
        {"bytes held in the stream", "", 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStream before, after;
        use_stream(before.stream());
        testing::internal::CaptureStderr();
        send_line("STARTTLS\r\n");
        before.to_receive = "220 go ahead\r\n" + c.after_reply;
        before.buffered = c.buffered;
        EXPECT_EQ(read_reply(5), 220);
        EXPECT_EQ(unread_bytes_waiting(), c.unread);
        if (!c.after_reply.empty())
            read_reply(5);        // the next case starts with nothing unread
        use_stream(after.stream());
        send_line("EHLO x\r\n");
        after.to_receive = "250 ok\r\n";
        EXPECT_EQ(read_reply(5), 250);
        captured_transcript();
        EXPECT_EQ(before.wire, "STARTTLS\r\n");
        EXPECT_EQ(after.wire, "EHLO x\r\n");
    }
}

using TransportDeath = Transport;

void ignore_signal(int) {}

// Sends SIGUSR1 to a thread every `period` while it lives. The handler is
// installed without SA_RESTART, so that a blocking call in that thread fails
// with EINTR, or returns short if it has done part of its work: what a stop
// and continue (Ctrl-Z, fg) does to socket calls with a time limit. Used in
// death tests only, so that the handler stays in their child process.
class Interruptions {
public:
    Interruptions(pthread_t target, std::chrono::microseconds period)
    {
        struct sigaction action {};
        action.sa_handler = ignore_signal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, nullptr);
        sender = std::thread([this, target, period] {
            while (!stopped) {
                pthread_kill(target, SIGUSR1);
                std::this_thread::sleep_for(period);
            }
        });
    }
    ~Interruptions()
    {
        stopped = true;
        sender.join();
    }

private:
    std::atomic<bool> stopped{false};
    std::thread sender;
};

// A reader that takes up to `piece` bytes at a time with pauses between,
// until it has `size` bytes, the writer has closed, or a few seconds have
// passed.
std::string read_slowly(int descriptor, std::size_t size, std::size_t piece = 4096,
                        std::chrono::milliseconds start_after = std::chrono::milliseconds(0))
{
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    std::this_thread::sleep_for(start_after);
    std::string received;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.size() < size && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        char bytes[4096];
        ssize_t count = read(descriptor, bytes, std::min({sizeof bytes, piece, size - received.size()}));
        if (count == 0)
            break;
        if (count > 0)
            received.append(bytes, static_cast<std::size_t>(count));
    }
    return received;
}

// A block many times the socket's buffer, read slowly while signals keep
// interrupting the sends: each send takes only part of what is left, or
// none, and the block must still arrive whole and in order with the lines
// around it. Sent as a line, it is larger than the queue and goes out on its
// own; sent from where it lies, it goes out between the queued lines in one
// gathered write.
TEST_F(TransportDeath, SendsABlockLargerThanTheSocketTakesAtOnce)
{
    void (*send_as_line)(const char*, std::size_t) = [](const char* bytes, std::size_t count) {
        send_line(std::string(bytes, count).c_str());
    };
    for (void (*send_it)(const char*, std::size_t) : {send_as_line, send_block}) {
        SCOPED_TRACE(send_it == send_block ? "send_block" : "send_line");
        EXPECT_EXIT(
            {
                int buffer_size = 4096;
                setsockopt(connection_socket(), SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
                std::string block(256 << 10, 'b');
                for (std::size_t at = 0; at < block.size(); at += 1000)
                    block[at] = static_cast<char>('0' + at / 1000 % 10);
                const std::string expected = "DATA\r\n" + block + "\r\n.\r\n";
                std::string received;
                bool counted = false;
                std::thread reader([&] {
                    received = read_slowly(server_end, expected.size());
                    say("250 ok\r\n");
                });
                {
                    Interruptions signals(pthread_self(), std::chrono::microseconds(500));
                    send_line("DATA\r\n");
                    send_it(block.data(), block.size());
                    counted = latest_count() == static_cast<std::int32_t>(block.size());
                    send_line("\r\n.\r\n");
                    read_reply(20);
                }
                reader.join();
                show_transcript();
                // Cut to what was left for the later sends, the limit is whole again.
                std::exit(received == expected && counted && send_limit_of(connection_socket()) == data_block_limit * 1000L
                              ? 0
                              : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

// The wait for a reply and the writes of the transcript go on after a
// signal: here standard error is a full pipe of one page, read slowly.
TEST_F(TransportDeath, WaitsAndWritesThroughSignals)
{
    EXPECT_EXIT(
        {
            std::string reply;
            for (int line = 0; line < 40; line++)
                reply += "250-" + std::string(90, 'a' + line % 26) + "\r\n";
            reply += "250 ok\r\n";
            int transcript_pipe[2];
            if (pipe(transcript_pipe) != 0 || fcntl(transcript_pipe[1], F_SETPIPE_SZ, 4096) == -1)
                std::exit(3);
            std::string already(4000, '-');  // the pipe is nearly full before the run writes
            if (write(transcript_pipe[1], already.data(), already.size()) != static_cast<ssize_t>(already.size()))
                std::exit(3);
            int saved_stderr = dup(STDERR_FILENO);
            dup2(transcript_pipe[1], STDERR_FILENO);
            close(transcript_pipe[1]);
            std::string shown;
            // It starts reading once the reply is in, a little at a time.
            std::thread transcript_reader([&] {
                shown = read_slowly(transcript_pipe[0], 1 << 20, 256, std::chrono::milliseconds(200));
            });
            std::thread server([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                say(reply);
            });
            int code;
            {
                Interruptions signals(pthread_self(), std::chrono::microseconds(500));
                send_line("HELO x\r\n");
                code = read_reply(10);
                show_transcript();
            }
            server.join();
            dup2(saved_stderr, STDERR_FILENO);
            transcript_reader.join();
            std::exit(code == 250 && shown == already + "send: HELO x\r\nrecv: " + reply ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Each failure runs in a child process of its own; shutdown() acts on the
// socket itself, so the parent's copy of the server's end does not keep it open.
TEST_F(TransportDeath, FailuresEndTheRunWithTheirMessage)
{
    // A byte every `gap` after "220 ", `count` of them, from a thread of the
    // child's.
    auto dribble = [this](int count, std::chrono::microseconds gap) {
        std::thread([this, count, gap] {
            say("220 ");
            for (int byte = 0; byte < count; byte++) {
                std::this_thread::sleep_for(gap);
                say("x");
            }
        }).detach();
    };
    const struct {
        const char* what;
        std::function<void()> before;   // in the child, before read_reply(1)
        int status;
        std::string transcript;         // a regular expression
    } cases[] = {
        {"a silent server runs into the time limit", [] {}, 2,
         "^recv\\(\\) failed: error " + timed_out + "\n$"},
        {"a reply cut short by the limit", [this] { say("220 hel"); }, 2,
         "^recv: 220 hel\nrecv\\(\\) failed: error " + timed_out + "\n$"},
        // The 1 s limit is for the whole reply: a byte every 100 ms for 4 s
        // ends it after some ten bytes, not after the last.
        {"a reply that comes a byte at a time", [&] { dribble(40, std::chrono::milliseconds(100)); }, 2,
         "^recv: 220 x{0,15}\nrecv\\(\\) failed: error " + timed_out + "\n$"},
        // Past the deadline the wait fails at once, however soon the next
        // byte would come: one every quarter of a millisecond, for longer
        // than the reply may take to reach its 64 KiB.
        {"a reply that never stops coming", [&] { dribble(400000, std::chrono::microseconds(250)); }, 2,
         "recv\\(\\) failed: error " + timed_out + "\n$"},
        {"a code that no SMTP reply has", [this] { say("999 hello\r\n"); }, 2,
         "^recv: 999 hello\r\nBad reply from the server: no SMTP reply code: 999 hello\n$"},
        // shutdown() acts on the socket itself, so the parent's copy of the
        // server's end does not keep it open.
        {"a close in the middle of a reply", [this] { say("220 bye"); shutdown(server_end, SHUT_WR); }, 2,
         "^recv: 220 bye\nrecv\\(\\) failed: the server closed the connection\n$"},
        {"a closed peer is an error, not SIGPIPE",
         [this] { shutdown(server_end, SHUT_RDWR); send_line("quit\r\n"); }, 2,
         "^send: quit\r\nsend\\(\\) failed: error 32\n$"},
        {"the status is the one the outcome was settled to",
         [this] { settle_outcome(0); shutdown(server_end, SHUT_WR); }, 0, "the server closed the connection"},
    };
    // Each failure runs in a child process of its own.
    for (const auto& c : cases) {
        EXPECT_EXIT({ c.before(); read_reply(1); }, testing::ExitedWithCode(c.status), c.transcript) << c.what;
        forget_unread();
    }
}

const server_target& loopback()
{
    static server_target target;
    read_server_name("127.0.0.1", target);
    return target;
}

// For a death test's child: a network namespace of its own, where the test
// may listen on 127.0.0.1:25 and the program connect to it.
void enter_private_network()
{
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        std::exit(3);
    int control = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq loopback{};
    std::strcpy(loopback.ifr_name, "lo");
    loopback.ifr_flags = IFF_UP;
    if (ioctl(control, SIOCSIFFLAGS, &loopback) != 0)
        std::exit(3);
    close(control);
}

int listen_on_port_25(int backlog)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(smtp_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, backlog) != 0)
        std::exit(3);
    return listener;
}

// The content of a large body goes out in several writes with no reply
// between them: without TCP_NODELAY each would wait for the server's delayed
// acknowledgement of the one before. Each write's first send goes out under
// the socket's standing limit, which must be the whole one, not the
// connect's.
TEST(ConnectionDeath, SetsTheSocketUpForTheMessage)
{
    EXPECT_EXIT(
        {
            enter_private_network();
            listen_on_port_25(1);
            open_connection(loopback(), smtp_port);
            int no_delay = 0;
            socklen_t length = sizeof no_delay;
            getsockopt(connection_socket(), IPPROTO_TCP, TCP_NODELAY, &no_delay, &length);
            show_transcript();
            std::exit(no_delay != 0 && send_limit_of(connection_socket()) == data_block_limit * 1000L ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^socket [0-9]+ \n$");
}

// A connect that signals interrupt goes on until it is made. The listener's
// queue is full, so the server's kernel drops the first SYN and the connect
// waits for the second, a second later, while signals come in.
TEST(ConnectionDeath, ConnectsThroughSignals)
{
    EXPECT_EXIT(
        {
            enter_private_network();
            int listener = listen_on_port_25(0);
            int queued = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(smtp_port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                std::exit(3);
            std::thread server([listener] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                close(accept(listener, nullptr, nullptr));  // room in the queue again
            });
            {
                Interruptions signals(pthread_self(), std::chrono::milliseconds(20));
                open_connection(loopback(), smtp_port);
            }
            server.join();
            show_transcript();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^socket [0-9]+ \n$");
}

// ServerSMTP read once: literals as they stand, with their address; names
// for the resolver. The refusals are in arguments_test.cpp.
TEST(ServerName, LiteralsAreReadHereAndNamesLookedUp)
{
    const struct {
        const char* typed;
        server_form form;
        const char* host;       // what the resolver would be asked
        const char* address;    // a literal's, as address_text shows it
    } cases[] = {
        {"127.0.0.1", server_form::address, "127.0.0.1", "127.0.0.1"},
        {"255.255.255.255", server_form::address, "255.255.255.255", "255.255.255.255"},
        {"0.0.0.0", server_form::address, "0.0.0.0", "0.0.0.0"},
        {"192.0.2.100", server_form::address, "192.0.2.100", "192.0.2.100"},
        {"[192.0.2.1]", server_form::address, "192.0.2.1", "192.0.2.1"},
        {"::1", server_form::address, "::1", "::1"},
        {"[::1]", server_form::address, "::1", "::1"},
        {"2001:db8::25", server_form::address, "2001:db8::25", "2001:db8::25"},
        {"[IPv6:2001:db8::25]", server_form::address, "2001:db8::25", "2001:db8::25"},
        {"[ipv6:::1]", server_form::address, "::1", "::1"},
        {"::ffff:192.0.2.1", server_form::address, "::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"fe80::1%lo", server_form::zoned_address, "fe80::1%lo", ""},
        // Only a '.' parts the numbers of a dotted address.
        {"127/0/0/1", server_form::host_name, "127/0/0/1", ""},
        {"127,0,0,1", server_form::host_name, "127,0,0,1", ""},
        {"127-0-0-1", server_form::host_name, "127-0-0-1", ""},
        {"1..2.3", server_form::host_name, "1..2.3", ""},
        {"1.2.3.4 ", server_form::host_name, "1.2.3.4 ", ""},
        {"-1.2.3.4", server_form::host_name, "-1.2.3.4", ""},
        {"3com.example", server_form::host_name, "3com.example", ""},
        {"mail.example.test", server_form::host_name, "mail.example.test", ""},
        {"localhost", server_form::host_name, "localhost", ""},
        // Host names have no case (RFC 4343): asked in lower case, which the
        // hosts file matches on every C library; a zone keeps its case.
        {"MAIL.Example.TEST", server_form::host_name, "mail.example.test", ""},
        {"FE80::1%LO", server_form::zoned_address, "FE80::1%LO", ""},
        {"", server_form::host_name, "", ""},
        // Written as literals, holding none: no resolver reads them.
        {"[mail.example.test]", server_form::unreadable, "mail.example.test", ""},
        {"[::1", server_form::unreadable, "[::1", ""},
        {"[::g]", server_form::unreadable, "::g", ""},
        {"[]", server_form::unreadable, "", ""},
    };
    for (const auto& c : cases) {
        server_target target{};
        EXPECT_EQ(read_server_name(c.typed, target), nullptr) << c.typed;
        EXPECT_EQ(target.form, c.form) << c.typed;
        EXPECT_STREQ(target.host, c.host) << c.typed;
        if (c.form == server_form::address) {
            char text[64];
            address_text(reinterpret_cast<const sockaddr*>(&target.address),
                         static_cast<socklen_t>(target.address_length), text, sizeof text);
            EXPECT_STREQ(text, c.address) << c.typed;
            bool v4 = target.address.ss_family == AF_INET;
            EXPECT_EQ(target.address_length, static_cast<int>(v4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)));
        }
    }
}

// Only a host name is looked up; a literal's one address is of the port
// the connection is made to.
TEST(ServerName, LiteralsNeedNoResolver)
{
    for (const char* typed : {"::1", "127.0.0.1"}) {
        server_target target{};
        read_server_name(typed, target);
        const addrinfo* list = server_addresses(target, 2525, 0);
        ASSERT_NE(list, nullptr) << typed;
        EXPECT_EQ(list->ai_next, nullptr) << typed;
        EXPECT_EQ(list->ai_family, target.address.ss_family) << typed;
        ASSERT_EQ(static_cast<int>(list->ai_addrlen), target.address_length) << typed;
        sockaddr_storage expected = target.address;
        if (list->ai_family == AF_INET)
            reinterpret_cast<sockaddr_in&>(expected).sin_port = htons(2525);
        else
            reinterpret_cast<sockaddr_in6&>(expected).sin6_port = htons(2525);
        EXPECT_EQ(std::memcmp(list->ai_addr, &expected, list->ai_addrlen), 0) << typed;
    }
}

// What the resolver reads (here a literal with a zone, which needs no name
// server) gives addresses of the port asked for.
TEST(ServerName, TheResolverIsAskedForThePortGiven)
{
    server_target target{};
    ASSERT_EQ(read_server_name("fe80::1%lo", target), nullptr);
    ASSERT_EQ(target.form, server_form::zoned_address);
    const addrinfo* list = server_addresses(target, 2525, monotonic_milliseconds() + 5000);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->ai_family, AF_INET6);
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in6*>(list->ai_addr)->sin6_port), 2525);
    give_back_addresses();
}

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
    address.sin_port = htons(smtp_port);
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
