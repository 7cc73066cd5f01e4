#include "cli/mail_job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct arguments_case {
    const char* name;
    std::vector<std::string> arguments;  // after the program name
    const char* refusal;                 // null: accepted
};

// ctest names each case by what PrintTo prints: its name, not its bytes.
void PrintTo(const arguments_case& c, std::ostream* out)
{
    *out << c.name;
}

class Arguments : public testing::TestWithParam<arguments_case> {};

TEST_P(Arguments, AreCheckedBeforeUse)
{
    std::vector<const char*> argv = {"quillet"};
    for (const std::string& argument : GetParam().arguments)
        argv.push_back(argument.c_str());
    mail_job job{};
    const char* refusal = fill_mail_job(job, static_cast<int>(argv.size()), argv.data());
    if (GetParam().refusal == nullptr) {
        ASSERT_EQ(refusal, nullptr) << refusal;
        EXPECT_EQ(job.server_name, GetParam().arguments[0]);
        EXPECT_EQ(job.sender, GetParam().arguments[1]);
        EXPECT_EQ(job.recipient, GetParam().arguments[2]);
        EXPECT_EQ(job.subject, GetParam().arguments[3]);
    } else {
        ASSERT_NE(refusal, nullptr);
        EXPECT_STREQ(refusal, GetParam().refusal);
    }
}

const std::string host = "smtp.example.test";
const char* const leading_zero =
    "ServerSMTP is ambiguous: a leading zero makes a part octal to some systems, decimal to others\n";

INSTANTIATE_TEST_SUITE_P(Cases, Arguments, testing::Values(
    arguments_case{"empty_texts", {"", "", "", ""}, nullptr},
    arguments_case{"longest_of_each", {std::string(255, 'h'), std::string(254, 's'), std::string(254, 'r'), std::string(998, 'u')}, nullptr},
    arguments_case{"longest_in_brackets", {host, "<" + std::string(254, 's') + ">", "<" + std::string(254, 'r') + ">", "c"}, nullptr},
    arguments_case{"long_server", {std::string(256, 'h'), "a", "b", "c"}, "ServerSMTP is too long: at most 255 characters\n"},
    arguments_case{"long_sender", {host, std::string(255, 's'), "b", "c"}, "SourceAddress is too long: at most 254 characters\n"},
    arguments_case{"long_recipient", {host, "a", std::string(255, 'r'), "c"}, "DestAddress is too long: at most 254 characters\n"},
    arguments_case{"long_sender_in_brackets", {host, "<" + std::string(255, 's') + ">", "b", "c"}, "SourceAddress is too long: at most 256 characters\n"},
    arguments_case{"long_recipient_in_brackets", {host, "a", "<" + std::string(255, 'r') + ">", "c"}, "DestAddress is too long: at most 256 characters\n"},
    arguments_case{"long_subject", {host, "a", "b", std::string(999, 'u')}, "Subject is too long: at most 998 characters\n"},
    arguments_case{"long_file", {host, "a", "b", "c", std::string(500, 'f')}, "TextFile is too long: at most 499 characters\n"},
    arguments_case{"long_file_ignored_with_six", {host, "a", "b", "c", std::string(500, 'f'), "extra"}, nullptr},
    arguments_case{"lf_in_sender", {host, "a@b\nRCPT TO:<c@d>", "b", "c"}, "SourceAddress must not contain a line break (CR or LF)\n"},
    arguments_case{"cr_in_recipient", {host, "a", "b\r", "c"}, "DestAddress must not contain a line break (CR or LF)\n"},
    arguments_case{"lf_in_subject", {host, "a", "b", "hi\n\n.\nQUIT"}, "Subject must not contain a line break (CR or LF)\n"},
    arguments_case{"leading_zero_first", {"0127.0.0.1", "a", "b", "c"}, leading_zero},
    arguments_case{"leading_zero_later", {"10.0.0.01", "a", "b", "c"}, leading_zero},
    arguments_case{"leading_zeros_in_a_short_form", {"010.1", "a", "b", "c"}, leading_zero},
    arguments_case{"zero_parts", {"0.0.0.0", "a", "b", "c"}, nullptr},
    arguments_case{"zero_after_a_digit", {"10.0.0.100", "a", "b", "c"}, nullptr},
    arguments_case{"host_name_with_a_leading_zero", {"007.example.test", "a", "b", "c"}, nullptr},
    arguments_case{"lf_in_file_name", {host, "a", "b", "c", "f\n.txt"}, "TextFile must not contain a line break (CR or LF)\n"}),
    [](const testing::TestParamInfo<arguments_case>& info) { return info.param.name; });

}  // namespace
