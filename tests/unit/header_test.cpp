#include "message/header.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Date, IsRfc5322InEnglish)
{
    const struct {
        local_time now;
        const char* text;
    } cases[] = {
        {{2026, 12, 22, 2, 16, 5, 9, 60}, "Tue, 22 Dec 2026 16:05:09 +0100"},
        {{2000, 1, 2, 0, 0, 0, 0, 0}, "Sun, 02 Jan 2000 00:00:00 +0000"},
        {{2031, 7, 31, 4, 23, 59, 60, -210}, "Thu, 31 Jul 2031 23:59:60 -0330"},
        {{2026, 3, 29, 0, 1, 2, 3, 345}, "Sun, 29 Mar 2026 01:02:03 +0545"},
    };
    for (const auto& c : cases) {
        char text[64];
        EXPECT_EQ(format_date(c.now, text, sizeof text), std::string(c.text).size());
        EXPECT_STREQ(text, c.text);
    }
    char small[31];
    EXPECT_EQ(format_date(cases[0].now, small, sizeof small), 0u);
}

std::string machine_domain()
{
    char domain[256];
    message_id_domain("", domain, sizeof domain);
    return domain;
}

TEST(MessageIdDomain, IsTheSendersHostOrElseTheMachines)
{
    std::string machine = machine_domain();
    EXPECT_FALSE(machine.empty());
    EXPECT_EQ(machine.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-"),
              std::string::npos);
    const struct {
        const char* sender;
        std::string domain;
    } cases[] = {
        {"alice@example.test", "example.test"},
        {"<alice@example.test>", "example.test"},
        {"<\"a@b\"@mail-1.example.test>", "mail-1.example.test"},
        {"<>", machine},
        {"<alice@>", machine},
        {"alice", machine},
        {"<postmaster@[192.0.2.1]>", machine},
        {"<alice@example.test> SIZE=1000", machine},
        {"alice@.example.test", machine},
        {"alice@example..test", machine},
        {"alice@example.test.", machine},
        {"alice@exa_mple.test", machine},
    };
    for (const auto& c : cases) {
        char domain[256];
        message_id_domain(c.sender, domain, sizeof domain);
        EXPECT_EQ(domain, c.domain) << c.sender;
    }
}

// A field too long for its room is the program's fault, not the
// connection's: the section says so and is not made, and the run is not
// ended here.
TEST(HeaderSection, ReturnsAFieldTooLongInsteadOfEndingTheRun)
{
    const std::string recipient(600, 'r');
    const body_form as_it_is = {text_form::as_it_is, nullptr};
    const char* fault = prepare_header_section("a@example.test", recipient.c_str(), "hello", as_it_is);
    ASSERT_NE(fault, nullptr);
    EXPECT_STREQ(fault, "A header field would be longer than 511 bytes\n");
    EXPECT_EQ(prepare_header_section("a@example.test", "b@example.test", "hello", as_it_is), nullptr);
}

}  // namespace
