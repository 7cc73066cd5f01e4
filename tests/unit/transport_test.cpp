// The transport over one end of a socket pair, the test playing the server
// on the other end.
#include "smtp/transport.h"

#include "platform/system.h"
#include "report/failure.h"
#include "report/transcript.h"
#include "smtp/server_name.h"
#include "support/network.h"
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
    std::vector<std::string> lines;
    reply_line_hook hook = {[](void* context, const char* line, std::size_t length) {
                                static_cast<std::vector<std::string>*>(context)->emplace_back(line, length);
                            },
                            &lines};
    EXPECT_EQ(read_reply(5, {}, hook), 250);
    EXPECT_EQ(lines, (std::vector<std::string>{"250-first", "250-second", "250 last"})) << "the reply's own lines";
    EXPECT_STREQ(reply_first_line(), "250-first");
    EXPECT_EQ(read_reply(5), 354);
    EXPECT_EQ(lines.size(), 3u) << "a hook for one reply only";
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

}  // namespace
