// The transport over one end of a socket pair, the test playing the server
// on the other end.
#include "smtp/transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class Transport : public testing::Test {
protected:
    int server_end = -1;

    void SetUp() override
    {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        server_socket = ends[0];
        server_end = ends[1];
        start_sockets();
    }
    void TearDown() override
    {
        close(server_socket);
        if (server_end != -1)
            close(server_end);
    }
    void say(const std::string& bytes) { ASSERT_EQ(write(server_end, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    std::string heard()
    {
        char bytes[4096];
        ssize_t count = recv(server_end, bytes, sizeof bytes, MSG_DONTWAIT);
        return count > 0 ? std::string(bytes, static_cast<std::size_t>(count)) : "";
    }
};

TEST_F(Transport, ReadsWholeRepliesAndKeepsWhatFollows)
{
    say("250-first\r\n250-second\r\n250 last\r\n354 go ahead\r\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_reply(5), 250);
    EXPECT_STREQ(reply_first_line(), "250-first");
    EXPECT_EQ(read_reply(5), 354);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "recv: 250-first\r\n250-second\r\n250 last\r\nrecv: 354 go ahead\r\n");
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
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "recv: " + reply + "recv: 221 bye\r\n");
}

TEST_F(Transport, SendsWhatWasSentTogetherBeforeWaiting)
{
    testing::internal::CaptureStderr();
    send_line(assemble_line("MAIL FROM:%s\r\n", "<a@b.test>"));
    send_bytes("body\0bytes", 10);
    EXPECT_EQ(last_count, 10);
    EXPECT_EQ(heard(), "") << "nothing goes out before the program waits";
    say("250 ok\r\n");
    read_reply(5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "send: MAIL FROM:<a@b.test>\r\nrecv: 250 ok\r\n");
    EXPECT_EQ(heard(), std::string("MAIL FROM:<a@b.test>\r\nbody\0bytes", 32));
}

TEST_F(Transport, SendsABlockLargerThanTheSocketTakesAtOnce)
{
    std::string block(1 << 20, 'b');
    const std::size_t expected_size = 6 + block.size();  // DATA\r\n and the block
    std::string received;
    std::thread reader([&] {
        char bytes[65536];
        ssize_t count;
        while (received.size() < expected_size && (count = read(server_end, bytes, sizeof bytes)) > 0)
            received.append(bytes, static_cast<std::size_t>(count));
    });
    testing::internal::CaptureStderr();
    send_line("DATA\r\n");
    send_bytes(block.data(), block.size());
    testing::internal::GetCapturedStderr();
    reader.join();
    EXPECT_EQ(last_count, static_cast<std::int32_t>(block.size()));
    EXPECT_EQ(received, "DATA\r\n" + block) << "what waited goes first";
}

using TransportDeath = Transport;

// Each failure runs in a child process of its own; shutdown() acts on the
// socket itself, so the parent's copy of the server's end does not keep it open.
TEST_F(TransportDeath, FailuresEndTheRunWithTheirMessage)
{
    EXPECT_EXIT(read_reply(1), testing::ExitedWithCode(2), "^recv\\(\\) failed: error 11\n$")
        << "a silent server runs into the time limit";
    EXPECT_EXIT({ say("220 hel"); read_reply(1); }, testing::ExitedWithCode(2),
                "^recv: 220 hel\nrecv\\(\\) failed: error 11\n$");
    EXPECT_EXIT(
        {
            // A byte every 100 ms for 4 s: the 1 s limit is for the whole
            // reply, so it ends after some ten bytes, not after the last.
            std::thread([this] {
                say("220 ");
                for (int byte = 0; byte < 40; byte++) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    say("x");
                }
            }).detach();
            read_reply(1);
        },
        testing::ExitedWithCode(2), "^recv: 220 x{0,15}\nrecv\\(\\) failed: error 11\n$");
    EXPECT_EXIT({ say("hello\r\n"); read_reply(1); }, testing::ExitedWithCode(2),
                "Bad reply from the server: no three-digit code\n$");
    EXPECT_EXIT({ say("220 bye"); shutdown(server_end, SHUT_WR); read_reply(1); }, testing::ExitedWithCode(2),
                "^recv: 220 bye\nrecv\\(\\) failed: the server closed the connection\n$");
    EXPECT_EXIT({ shutdown(server_end, SHUT_RDWR); send_line("quit\r\n"); read_reply(1); }, testing::ExitedWithCode(2),
                "^send: quit\r\nsend\\(\\) failed: error 32\n$")
        << "a closed peer is an error, not SIGPIPE";
    EXPECT_EXIT({ failure_status = 0; shutdown(server_end, SHUT_WR); read_reply(1); }, testing::ExitedWithCode(0),
                "the server closed the connection")
        << "the status is the one the dialogue has set";
}

TEST(DottedAddress, IsFourDecimalParts)
{
    const struct {
        const char* text;
        bool dotted;
        unsigned char bytes[4];
    } cases[] = {
        {"127.0.0.1", true, {127, 0, 0, 1}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"010.1.2.3", true, {10, 1, 2, 3}},
        {"256.1.1.1", false, {}},
        {"1.2.3", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1.2.3.4 ", false, {}},
        {"1..2.3", false, {}},
        {"0001.2.3.4", false, {}},
        {"", false, {}},
        {"3com.example", false, {}},
        {"-1.2.3.4", false, {}},
    };
    for (const auto& c : cases) {
        in_addr address{};
        EXPECT_EQ(parse_dotted_address(c.text, &address), c.dotted) << c.text;
        if (c.dotted) {
            EXPECT_EQ(std::memcmp(&address, c.bytes, 4), 0) << c.text;
        }
    }
}

}  // namespace
