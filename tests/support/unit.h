// What several unit tests share: the transcript the program wrote, a server
// played over one end of a socket pair, and how a row of a table is named.
#pragma once

#include "platform/system.h"
#include "report/transcript.h"
#include "smtp/transport.h"

#include <gtest/gtest.h>

#include <concepts>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// In the unnamed namespace of the test file that includes this, beside its
// row types, where gtest's printer finds it.
namespace {

// What the program wrote on standard error since CaptureStderr().
inline std::string captured_transcript()
{
    show_transcript();
    return testing::internal::GetCapturedStderr();
}

// A row of a parameterised table is shown by its name, not its bytes: ctest
// names each case by what PrintTo prints.
template <class Row>
    requires requires(const Row& row) {
        { row.name } -> std::convertible_to<const char*>;
    }
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

// A fixture (on top of Base) where the test plays the server over one end of
// a socket pair; the program's transport has the other end as its socket.
template <class Base = testing::Test>
class ServerEnd : public Base {
protected:
    int server_end = -1;

    void SetUp() override
    {
        Base::SetUp();
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        server_end = ends[1];
        ignore_broken_pipe_signal();
        start_sockets();
        use_socket(ends[0]);
    }
    void TearDown() override
    {
        close(connection_socket());
        if (server_end != -1)
            close(server_end);
        Base::TearDown();
    }
    void say(const std::string& bytes)
    {
        ASSERT_EQ(write(server_end, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the program has sent so far, without waiting for more.
    std::string heard()
    {
        std::string bytes;
        char piece[65536];
        for (ssize_t count; (count = recv(server_end, piece, sizeof piece, MSG_DONTWAIT)) > 0;)
            bytes.append(piece, static_cast<std::size_t>(count));
        return bytes;
    }
};

}  // namespace
