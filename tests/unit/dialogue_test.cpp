#include "smtp/dialogue.h"

#include "report/failure.h"
#include "support/unit.h"

#include <gtest/gtest.h>

#include <string>

#include <stdlib.h>
#include <unistd.h>

namespace {

class Dialogue : public ServerEnd<> {};

// A login through a server whose replies all wait in the socket: the
// credentials go out as AUTH's base64, the transcript shows their stand-in,
// and the password's buffer is wiped once they are sent.
TEST_F(Dialogue, LogsInAndWipesThePassword)
{
    for (const char* mechanisms : {"PLAIN LOGIN", "LOGIN"}) {
        SCOPED_TRACE(mechanisms);
        bool plain = std::string(mechanisms) == "PLAIN LOGIN";
        say("220 hi\r\n250-hi\r\n250 AUTH " + std::string(mechanisms) + "\r\n" +
            (plain ? "" : "334 VXNlcm5hbWU6\r\n334 UGFzc3dvcmQ6\r\n") +
            "235 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n250 queued\r\n221 bye\r\n");
        char password[password_size] = "tanstaaftanstaaf";
        submission_options options = {tls_mode::none, 25, "client.example.test", "tim", password, nullptr, nullptr};
        testing::internal::CaptureStderr();
        run_dialogue({"<a@example.test>", "<b@example.test>", "s", body_form{}, nullptr}, options);
        // The delivery settled the run's outcome; a later test's failure in
        // this process must end with its own status.
        settle_outcome(-1);
        std::string shown = captured_transcript();
        std::string wire = heard();
        EXPECT_EQ(wire.substr(0, wire.find("MAIL FROM")),
                  plain ? "EHLO client.example.test\r\nAUTH PLAIN AHRpbQB0YW5zdGFhZnRhbnN0YWFm\r\n"
                        : "EHLO client.example.test\r\nAUTH LOGIN\r\ndGlt\r\ndGFuc3RhYWZ0YW5zdGFhZg==\r\n");
        EXPECT_NE(shown.find(plain ? "send: AUTH PLAIN (credentials hidden)\r\nrecv: 235 ok\r\n"
                                   : "send: (user name hidden)\r\nrecv: 334 UGFzc3dvcmQ6\r\n"
                                     "send: (password hidden)\r\nrecv: 235 ok\r\n"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("dGFuc3RhYWZ0YW5zdGFhZg"), std::string::npos);
        EXPECT_EQ(shown.find("AHRpbQB0YW5zdGFhZnRhbnN0YWFm"), std::string::npos);
        for (char byte : password)
            ASSERT_EQ(byte, '\0');
    }
}

// A login the server refuses, at each of its steps: the password is wiped
// before the quit that follows (a server may be slow to answer it), so the
// run ends with the password's buffer empty. The check runs as the process
// exits, and turns a password still there into status 99.
char* password_at_exit = nullptr;

void check_password_wiped()
{
    for (size_t at = 0; at < password_size; at++)
        if (password_at_exit[at] != '\0')
            _exit(99);
}

TEST_F(Dialogue, RefusedLoginEndsWithThePasswordWiped)
{
    struct refusal {
        const char* mechanisms;
        const char* replies;    // after EHLO's
    } const refusals[] = {
        {"PLAIN LOGIN", "535 5.7.8 no\r\n"},
        {"LOGIN", "504 5.5.4 not now\r\n"},
        {"LOGIN", "334 VXNlcm5hbWU6\r\n535 5.7.8 no\r\n"},
        {"LOGIN", "334 VXNlcm5hbWU6\r\n334 UGFzc3dvcmQ6\r\n535 5.7.8 no\r\n"},
    };
    for (const refusal& row : refusals) {
        SCOPED_TRACE(row.replies);
        auto refused_login = [&] {
            say("220 hi\r\n250-hi\r\n250 AUTH " + std::string(row.mechanisms) + "\r\n" + row.replies + "221 bye\r\n");
            static char password[password_size] = "tanstaaftanstaaf";
            password_at_exit = password;
            atexit(check_password_wiped);
            submission_options options = {tls_mode::none, 25, "client.example.test", "tim", password, nullptr, nullptr};
            run_dialogue({"<a@example.test>", "<b@example.test>", "s", body_form{}, nullptr}, options);
        };
        EXPECT_EXIT(refused_login(),
            testing::ExitedWithCode(3), "The server refused AUTH");
    }
}

}  // namespace
