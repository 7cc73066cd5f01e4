#include "smtp/dialogue.h"

#include "report/failure.h"
#include "support/unit.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
