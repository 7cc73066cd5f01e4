/*
 * Runs fill_mail_job over tables of command lines and checks either the exact refusal or the
 * fields it fills on acceptance. One parameterised test serves two tables: Cases, written out in
 * place, covers length limits, line breaks, control bytes and numeric hosts, while AddressForms
 * comes from address_forms(), which tries each address form as the sender and then as the
 * recipient. A row's name becomes part of its test's name, so it must be unique within its table
 * and hold only letters, digits and underscores.
 */
#include "cli/mail_job.h"

#include "support/unit.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

// The name is a bare pointer that owns nothing: what it points to must outlive the table, since
// googletest reads it when it names the tests.
struct arguments_case {
    const char* name;
    std::vector<std::string> arguments;  // after the program name
    std::string refusal;                 // empty: accepted
};

class Arguments : public testing::TestWithParam<arguments_case> {};

// An accepted row needs at least four arguments, because the test indexes them without looking at
// the count. A file name given as the fifth is not compared, so such a row shows only that it was
// let through.
TEST_P(Arguments, AreCheckedBeforeUse)
{
    // Unlike main's argv, this one has no null pointer at its end: the count passed along is all
    // that says where it stops.
    std::vector<const char*> argv = {"quillet"};
    // The loop variable must stay a reference: c_str() of a copy would dangle as soon as the next
    // argument is taken.
    for (const std::string& argument : GetParam().arguments)
        argv.push_back(argument.c_str());
    mail_job job{};
    // The count includes the program name, so four arguments are passed as 5.
    const char* refusal = fill_mail_job(job, static_cast<int>(argv.size()), argv.data());
    if (GetParam().refusal.empty()) {
        // The text is streamed only when the assertion fails, which is when refusal is not null.
        ASSERT_EQ(refusal, nullptr) << refusal;
        EXPECT_EQ(job.server_name, GetParam().arguments[0]);
        // Compared as typed: an address given in brackets must still have them in the job.
        EXPECT_EQ(job.sender, GetParam().arguments[1]);
        EXPECT_EQ(job.recipient, GetParam().arguments[2]);
        EXPECT_EQ(job.subject, GetParam().arguments[3]);
    } else {
        // This must stop the test and not just note a failure: comparing a null pointer with a
        // std::string below would be undefined.
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(refusal, GetParam().refusal);
    }
}

// A host name that is accepted, so that rows about other arguments cannot be refused for their
// server.
const std::string host = "smtp.example.test";
// The refusals of numbers that resolvers read otherwise than people do,
// naming what was typed.
std::string leading_zero(const std::string& typed)
{
    // The argument is quoted whole, brackets included. In 010.1 the first part is 8 as octal and
    // 10 as decimal. That row also has too few parts, yet this refusal is the one expected, so the
    // leading zero must be looked for first.
    return "ServerSMTP is ambiguous: " + typed + " has a part with a leading zero, octal to some systems, "
           "decimal to others\n";
}
// Expected for numbers other than four decimal parts of at most 255, when no part has a leading
// zero. 2130706433 is 127 * 16777216 + 1, the same 32 bits as 127.0.0.1. The 0 of a 0x prefix does
// not count as a leading zero, so 0x7f.0.0.1 belongs here.
std::string other_form(const std::string& typed)
{
    return "ServerSMTP is ambiguous: " + typed + " is no host name, and resolvers read its numbers as an "
           "address of their own; write an address as four decimal parts (a.b.c.d)\n";
}
// Repeats a piece of several bytes, which std::string's own fill constructor cannot do: the two
// bytes of one UTF-8 character, 250 times, make 500 bytes, one more than a file name may have.
std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int time = 0; time < times; time++)
        text += piece;
    return text;
}
// Takes the argument as the refusal shows it, not always as it was typed: the row with a raw 0xff
// byte passes the four characters \xff here.
std::string no_ipv6_after_the_tag(const std::string& typed)
{
    return "ServerSMTP " + typed + " holds no IPv6 address after its IPv6: tag\n";
}

// Server, addresses and subject are tried at their limit and one byte past it. Brackets raise an
// address's limit by their own two bytes: 254 and the brackets make 256 and pass, 255 and the
// brackets make 257 and are refused. A literal is split after \xbc because a hex escape takes
// every hex digit that follows, and the c of the next letters is one.
INSTANTIATE_TEST_SUITE_P(Cases, Arguments, testing::Values(
    arguments_case{"empty_texts", {"", "", "", ""}, ""},
    arguments_case{"longest_of_each", {std::string(255, 'h'), std::string(254, 's'), std::string(254, 'r'), std::string(998, 'u')}, ""},
    arguments_case{"longest_in_brackets", {host, "<" + std::string(254, 's') + ">", "<" + std::string(254, 'r') + ">", "c"}, ""},
    arguments_case{"long_server", {std::string(256, 'h'), "a", "b", "c"}, "ServerSMTP is too long: at most 255 bytes\n"},
    arguments_case{"long_sender", {host, std::string(255, 's'), "b", "c"}, "SourceAddress is too long: at most 254 bytes\n"},
    arguments_case{"long_recipient", {host, "a", std::string(255, 'r'), "c"}, "DestAddress is too long: at most 254 bytes\n"},
    arguments_case{"long_sender_in_brackets", {host, "<" + std::string(255, 's') + ">", "b", "c"}, "SourceAddress is too long: at most 256 bytes\n"},
    arguments_case{"long_recipient_in_brackets", {host, "a", "<" + std::string(255, 'r') + ">", "c"}, "DestAddress is too long: at most 256 bytes\n"},
    arguments_case{"long_subject", {host, "a", "b", std::string(999, 'u')}, "Subject is too long: at most 998 bytes\n"},
    arguments_case{"long_file", {host, "a", "b", "c", std::string(500, 'f')}, "TextFile is too long: at most 499 bytes\n"},
    // The limits count bytes: 250 characters of UTF-8 are 500 of them.
    arguments_case{"long_file_in_utf8", {host, "a", "b", "c", repeated("\xc3\xa9", 250)}, "TextFile is too long: at most 499 bytes\n"},
    arguments_case{"long_file_ignored_with_six", {host, "a", "b", "c", std::string(500, 'f'), "extra"}, ""},
    arguments_case{"lf_in_sender", {host, "a@b\nRCPT TO:<c@d>", "b", "c"}, "SourceAddress must not contain a line break (CR or LF)\n"},
    arguments_case{"cr_in_recipient", {host, "a", "b\r", "c"}, "DestAddress must not contain a line break (CR or LF)\n"},
    arguments_case{"lf_in_subject", {host, "a", "b", "hi\n\n.\nQUIT"}, "Subject must not contain a line break (CR or LF)\n"},
    // Numbers that resolvers read as an IPv4 address of their own (glibc
    // connects each of the first six to 127.0.0.1), the whole family of
    // them, bare or in brackets; host names that start with a digit are
    // still names.
    arguments_case{"leading_zero_first", {"0127.0.0.1", "a", "b", "c"}, leading_zero("0127.0.0.1")},
    arguments_case{"leading_zero_later", {"10.0.0.01", "a", "b", "c"}, leading_zero("10.0.0.01")},
    arguments_case{"leading_zeros_in_a_short_form", {"010.1", "a", "b", "c"}, leading_zero("010.1")},
    arguments_case{"octal_as_one_number", {"017700000001", "a", "b", "c"}, leading_zero("017700000001")},
    arguments_case{"leading_zero_in_brackets", {"[0127.0.0.1]", "a", "b", "c"}, leading_zero("[0127.0.0.1]")},
    arguments_case{"two_parts", {"127.1", "a", "b", "c"}, other_form("127.1")},
    arguments_case{"three_parts", {"127.0.1", "a", "b", "c"}, other_form("127.0.1")},
    arguments_case{"one_number", {"2130706433", "a", "b", "c"}, other_form("2130706433")},
    arguments_case{"hex_part", {"0x7f.1", "a", "b", "c"}, other_form("0x7f.1")},
    arguments_case{"hex_number", {"0X7F000001", "a", "b", "c"}, other_form("0X7F000001")},
    arguments_case{"hex_in_a_dotted_form", {"0x7f.0.0.1", "a", "b", "c"}, other_form("0x7f.0.0.1")},
    arguments_case{"bare_hex_prefix", {"0x.0.0.1", "a", "b", "c"}, other_form("0x.0.0.1")},
    arguments_case{"last_part_takes_the_rest", {"127.0.65535", "a", "b", "c"}, other_form("127.0.65535")},
    arguments_case{"part_over_255", {"256.1.1.1", "a", "b", "c"}, other_form("256.1.1.1")},
    arguments_case{"five_parts", {"1.2.3.4.5", "a", "b", "c"}, other_form("1.2.3.4.5")},
    arguments_case{"dotted_with_a_final_dot", {"127.0.0.1.", "a", "b", "c"}, other_form("127.0.0.1.")},
    arguments_case{"short_form_in_brackets", {"[127.1]", "a", "b", "c"}, other_form("[127.1]")},
    arguments_case{"ipv4_after_the_ipv6_tag", {"[IPv6:127.0.0.1]", "a", "b", "c"},
                   no_ipv6_after_the_tag("[IPv6:127.0.0.1]")},
    arguments_case{"name_after_the_ipv6_tag", {"[ipv6:mail.example]", "a", "b", "c"},
                   no_ipv6_after_the_tag("[ipv6:mail.example]")},
    arguments_case{"byte_that_is_no_text_after_the_tag_shown_escaped", {"[IPv6:\xff]", "a", "b", "c"},
                   no_ipv6_after_the_tag("[IPv6:\\xff]")},
    arguments_case{"zero_parts", {"0.0.0.0", "a", "b", "c"}, ""},
    arguments_case{"zero_after_a_digit", {"10.0.0.100", "a", "b", "c"}, ""},
    arguments_case{"ipv6_after_the_tag", {"[IPv6:::1]", "a", "b", "c"}, ""},
    arguments_case{"host_name_with_a_leading_zero", {"007.example.test", "a", "b", "c"}, ""},
    arguments_case{"host_name_with_a_hex_start", {"0x7f.example", "a", "b", "c"}, ""},
    arguments_case{"host_names_that_start_with_digits", {"1e100.net", "a", "b", "c"}, ""},
    arguments_case{"numbers_before_a_name", {"127.0.0.1.example", "a", "b", "c"}, ""},
    arguments_case{"lf_in_file_name", {host, "a", "b", "c", "f\n.txt"}, "TextFile must not contain a line break (CR or LF)\n"},
    arguments_case{"lf_in_server", {"mx.example.test\nx", "a", "b", "c"}, "ServerSMTP must not contain a line break (CR or LF)\n"},
    // Other control bytes in a name or an address would reach the terminal
    // in the transcript; the refusal names the byte without showing it. The
    // subject goes out encoded instead, and the file name shows escaped.
    arguments_case{"esc_in_sender", {host, "x\x1b[31my@d.example", "b", "c"}, "SourceAddress must not contain a control byte (\\x1b)\n"},
    arguments_case{"esc_in_recipient", {host, "a", "<x@d.example\x1b]0;t\x07>", "c"}, "DestAddress must not contain a control byte (\\x1b)\n"},
    arguments_case{"bel_in_server", {"mx\x07.example.test", "a", "b", "c"}, "ServerSMTP must not contain a control byte (\\x07)\n"},
    arguments_case{"tab_in_sender", {host, "a\t@b.example", "b", "c"}, "SourceAddress must not contain a control byte (\\x09)\n"},
    arguments_case{"del_in_recipient", {host, "a", "b\x7f@d.example", "c"}, "DestAddress must not contain a control byte (\\x7f)\n"},
    arguments_case{"unit_separator_last_in_server", {"mx.example.test\x1f", "a", "b", "c"}, "ServerSMTP must not contain a control byte (\\x1f)\n"},
    arguments_case{"controls_in_subject_and_file_name", {host, "a", "b", "a\x1b[2Jb", "f\x1b[2J.txt"}, ""},
    // Bytes from 0x80 up are no control bytes here: UTF-8 addresses go out
    // as typed (the C1 controls among them are shown escaped instead).
    arguments_case{"utf8_addresses", {host, "j\xc3\xb6rg@b\xc3\xbc" "cher.example", "<x\xc2\x9b" "y@d.example>", "c"}, ""},
    arguments_case{"space_and_tilde_in_addresses", {host, "\"a b\"@x.example", "~@d.example", "c"}, ""}),
    [](const testing::TestParamInfo<arguments_case>& info) { return info.param.name; });

// An address goes out in angle brackets, added when it has none: one whose
// brackets do not pair would go out as a broken path.
const std::string unpaired = " has angle brackets that do not pair: type it bare or as <mailbox>\n";
// Used for blanks just inside the brackets too. When a bracket is also unpaired, as in the row
// blank_then_closed_only, the bracket's refusal is expected instead.
const std::string blanks = " has blanks outside the address\n";
const std::string unpaired_quote = " has a quote that does not pair\n";

// Makes two rows of each form, one per address argument, so that both are held to the same rules.
std::vector<arguments_case> address_forms()
{
    // The form never_closed is 256 bytes long, the most a bracketed address may have, and must be
    // refused for its bracket, not its length.
    const struct {
        const char* name;
        std::string address;
        std::string refusal;  // after the argument's name; empty: accepted
    } forms[] = {
        {"bare", "a@b.example", ""},
        {"bracketed", "<a@b.example>", ""},
        {"null", "<>", ""},
        {"empty", "", ""},
        {"quoted_brackets", "\"a<b>c\"@d.example", ""},
        {"quoted_brackets_in_brackets", "<\"a>\"@d.example>", ""},
        {"escaped_quote_before_a_quoted_bracket", "\"a\\\">\"@d.example", ""},
        {"never_closed", "<" + std::string(255, 'a'), unpaired},
        {"opened_alone", "<", unpaired},
        {"closed_alone", ">", unpaired},
        {"closed_only", "a@b.example>", unpaired},
        {"opened_only", "<a@b.example", unpaired},
        {"closed_twice", "<a@b.example>>", unpaired},
        {"opened_twice", "<<a@b.example>", unpaired},
        {"bracket_inside", "a<b@d.example", unpaired},
        {"two_paths", "<a@b.example><c@d.example>", unpaired},
        {"bracket_after_a_closed_quote", "\"a\"<b@d.example>", unpaired},
        {"null_with_a_trailing_blank", "<> ", blanks},
        {"null_with_a_leading_blank", " <>", blanks},
        {"null_between_blanks", "  <>  ", blanks},
        {"path_with_a_trailing_blank", "<a@b.example> ", blanks},
        {"blank_then_closed_only", " a@b.example>", unpaired},
        // The same rule for an address typed bare as for one in brackets.
        {"bare_with_a_leading_blank", " a@b.example", blanks},
        {"bare_with_a_trailing_blank", "a@b.example ", blanks},
        {"blank_alone", " ", blanks},
        {"blank_first_inside_brackets", "< a@b.example>", blanks},
        {"blank_last_inside_brackets", "<a@b.example >", blanks},
        {"blank_inside_empty_brackets", "< >", blanks},
        {"quote_never_closed_bare", "\"x@y.example", unpaired_quote},
        {"quote_never_closed_in_brackets", "<\"x@y.example>", unpaired_quote},
        {"escaped_quote_closes_nothing", "\"a\\\"@b.example", unpaired_quote},
        {"quote_closed_after_an_escaped_backslash", "\"a\\\\\"@b.example", ""},
        {"quoted_blanks_first_and_last", "\" a \"@b.example", ""},
    };
    std::vector<arguments_case> cases;
    for (const auto& form : forms)
        for (const char* role : {"SourceAddress", "DestAddress"}) {
            // The role is a char pointer, so it is made a string to compare its text and not its
            // address.
            bool sender = std::string(role) == "SourceAddress";
            std::string name = std::string(sender ? "sender_" : "recipient_") + form.name;
            // A deque and not a vector: push_back leaves its elements where they are, while a
            // growing vector would move them, and short strings with their characters, leaving
            // earlier c_str() pointers dangling.
            static std::deque<std::string> kept;  // the table's strings outlive it, where they were put
            // Each row puts in two strings, its name and then its refusal, which is why the name
            // is found at size() - 2 below and the refusal at back().
            kept.push_back(name);
            kept.push_back(form.refusal.empty() ? "" : role + form.refusal);
            // The other address is a plain valid one, so a refusal can come only from the form
            // being tried.
            std::vector<std::string> arguments = {host, sender ? form.address : "b@d.example",
                                                  sender ? "b@d.example" : form.address, "c"};
            // Only the name still points into kept; the arguments and the refusal are copied into
            // the row.
            cases.push_back({kept[kept.size() - 2].c_str(), arguments,
                             form.refusal.empty() ? "" : kept.back()});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AddressForms, Arguments, testing::ValuesIn(address_forms()),
                         [](const testing::TestParamInfo<arguments_case>& info) { return info.param.name; });

}  // namespace
