#include "cli/body.h"
#include "smtp/quoted_printable.h"
#include "smtp/utf8.h"
#include "smtp/wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The wire form made apart; made in place over the text, it must be the
// same, as long as wire_length says and not a byte longer.
std::string wire_of(const std::string& text)
{
    std::string wire(wire_size(text.size()), '\0');
    wire.resize(to_wire_form(text.data(), text.size(), wire.data()));
    std::size_t longest_line;
    EXPECT_EQ(wire_length(text.data(), text.size(), longest_line), wire.size());
    std::string in_place = text + std::string(wire.size() - text.size(), '\x5a') + "guard";
    EXPECT_EQ(to_wire_form_in_place(in_place.data(), text.size(), wire.size()), wire.size());
    EXPECT_EQ(in_place, wire + "guard");
    return wire;
}

TEST(WireForm, LineEndsAndTransparency)
{
    const struct {
        std::string text, wire;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\r\nb", "a\r\nb"},
        {"lone\rcr", "lone\r\ncr"},
        {"\r", "\r\n"},
        {"\r\r\n", "\r\n\r\n"},
        {".\n", "..\r\n"},
        {".", ".."},
        {"a\n.\nb", "a\r\n..\r\nb"},
        {".x\r\n..y\r.z", "..x\r\n...y\r\n..z"},
        {"a.b\n. c", "a.b\r\n.. c"},
        {"\n\n", "\r\n\r\n"},
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wire_of(c.text), c.wire) << "text: " << testing::PrintToString(c.text);
}

TEST(WireForm, WorstCaseFitsItsBound)
{
    for (const std::string unit : {".\n", "\n", "\r", ".\r"}) {
        std::string text;
        while (text.size() + unit.size() <= 32000)
            text += unit;
        EXPECT_EQ(wire_of(text).size(), wire_size(text.size()));
    }
}

}  // namespace

namespace {

std::string quoted_printable_of(const std::string& text)
{
    std::string wire(quoted_printable_size(text.size()), '\0');
    wire.resize(to_quoted_printable(text.data(), text.size(), wire.data()));
    return wire;
}

// What a server takes off: the dot doubled at the start of a line.
std::string unstuffed(const std::string& wire)
{
    std::string content;
    for (std::size_t at = 0; at < wire.size(); at++)
        if (!(wire[at] == '.' && (at == 0 || wire[at - 1] == '\n')))
            content += wire[at];
    return content;
}

// A plain decoder after RFC 2045 6.7: soft line breaks go, "=XX" becomes
// its byte, everything else stays (line ends as CR LF). A malformed "="
// fails the test.
std::string decoded(const std::string& encoded)
{
    std::string text;
    for (std::size_t at = 0; at < encoded.size(); at++) {
        if (encoded[at] != '=') {
            text += encoded[at];
        } else if (encoded.compare(at + 1, 2, "\r\n") == 0) {
            at += 2;
        } else {
            std::string hex = encoded.substr(at + 1, 2);
            EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos)
                << "bad escape at " << at << " of " << testing::PrintToString(encoded);
            text += static_cast<char>(std::stoi(hex, nullptr, 16));
            at += 2;
        }
    }
    return text;
}

// The text as the wire form's lines see it: every line end as CR LF.
std::string with_crlf(const std::string& text)
{
    std::string lines;
    for (std::size_t at = 0; at < text.size(); at++) {
        if (text[at] == '\r' || text[at] == '\n') {
            if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
                at++;
            lines += "\r\n";
        } else {
            lines += text[at];
        }
    }
    return lines;
}

// Each line of the content at most 76 characters, 7-bit, no trailing space
// or tab, and every CR and LF in a CR LF pair.
void expect_encoded_lines(const std::string& content)
{
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find("\r\n", start);
        std::string line = content.substr(start, end == std::string::npos ? std::string::npos : end - start);
        EXPECT_LE(line.size(), encoded_line_limit) << testing::PrintToString(line);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << testing::PrintToString(line);
        EXPECT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << testing::PrintToString(line);
        for (char byte : line)
            ASSERT_TRUE((byte >= 0x20 && byte < 0x7f) || byte == '\t') << testing::PrintToString(line);
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
}

TEST(QuotedPrintable, EncodesWhatPlainSmtpCannotCarry)
{
    const std::string x75(75, 'x'), x76(76, 'x');
    const struct {
        std::string text, wire;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"caf\xc3\xa9 \xe6\x97\xa5", "caf=C3=A9 =E6=97=A5"},
        {"Latin-1 caf\xe9", "Latin-1 caf=E9"},
        {"a=b", "a=3Db"},
        {std::string("nul\0byte", 8), "nul=00byte"},
        {"\x7f\x01\x0c", "=7F=01=0C"},
        {"trailing  \ntab\t\n", "trailing =20\r\ntab=09\r\n"},
        {"ends in a space ", "ends in a space=20"},
        {"in side\t", "in side=09"},
        {"a\r\nb\rc\n\n", "a\r\nb\r\nc\r\n\r\n"},
        {".\n.x\n..", "..\r\n..x\r\n..."},
        // The 76th character needs no room for a soft break after it.
        {x76, x76},
        {x76 + "\n", x76 + "\r\n"},
        {x76 + "x", x75 + "=\r\nxx"},
        // "=XX" is never split, a break comes before it instead.
        {std::string(74, 'x') + "\xc3\xa9", std::string(74, 'x') + "=\r\n=C3=A9"},
        {std::string(72, 'x') + "\xc3\xa9", std::string(72, 'x') + "=C3=\r\n=A9"},
        // A space before a soft break is followed by the "="; a last one is
        // encoded even when that takes a soft break.
        {std::string(74, 'x') + " yy", std::string(74, 'x') + " =\r\nyy"},
        {x75 + " ", x75 + "=\r\n=20"},
        // An encoded line after a soft break may start with a dot too.
        {x75 + ".y", x75 + "=\r\n..y"},
    };
    for (const auto& c : cases) {
        std::string wire = quoted_printable_of(c.text);
        EXPECT_EQ(wire, c.wire) << "text: " << testing::PrintToString(c.text);
        EXPECT_EQ(decoded(unstuffed(wire)), with_crlf(c.text)) << "text: " << testing::PrintToString(c.text);
    }
}

TEST(QuotedPrintable, LongAnd8BitTextsDecodeToThemselves)
{
    std::string latin1, utf8, mixed;
    for (int byte = 0; byte < 256; byte++)
        latin1 += static_cast<char>(byte);
    for (int copy = 0; copy < 40; copy++)
        utf8 += "Gr\xc3\xbc\xc3\x9f""e, \xe6\x97\xa5\xe6\x9c\xac \xe2\x9c\x93 = ok. \n";
    for (int copy = 0; copy < 30; copy++)
        mixed += std::string(copy, ' ') + "." + std::string(copy * 7, '=') + "\xff\t\r";
    const std::string texts[] = {
        std::string(5000, 'x'),
        std::string(5000, '.'),
        std::string(5000, ' '),
        std::string(32000, '\xff'),
        latin1 + latin1,
        utf8,
        utf8.substr(1, utf8.size() - 3),  // sequences cut at both ends
        mixed,
    };
    for (const std::string& text : texts) {
        std::string wire = quoted_printable_of(text);
        EXPECT_LE(wire.size(), quoted_printable_size(text.size()));
        std::string content = unstuffed(wire);
        expect_encoded_lines(content);
        EXPECT_EQ(decoded(content), with_crlf(text)) << "text: " << testing::PrintToString(text.substr(0, 80));
    }
}

TEST(QuotedPrintable, TheWorstCaseFitsItsBound)
{
    // 25 bytes of "=XX" fill a line: 75 characters, "=" and CR LF.
    for (std::size_t count : {1u, 24u, 25u, 26u, 50u, 32000u}) {
        std::string text(count, '\xff');
        EXPECT_EQ(quoted_printable_of(text).size(), 3 * count + 3 * ((count - 1) / 25)) << count;
        EXPECT_LE(quoted_printable_of(text).size(), quoted_printable_size(count)) << count;
    }
}

TEST(BodyForm, QuotedPrintableForTextsThatCannotGoAsTheyAre)
{
    const std::string x998(998, 'x');
    const struct {
        std::string text;
        bool needs;
    } cases[] = {
        {"", false},
        {"short\r\nlines\nof ASCII\r. = \t\x7f\x01", false},
        {x998 + "\n" + x998 + "\r\n" + x998 + "\r" + x998, false},
        {x998 + "x", true},
        {"ok\n" + x998 + "x\n", true},
        {"\x80", true},
        {std::string(300, 'a') + "\xff", true},
        {std::string("\0", 1), true},
        {std::string(700, 'a') + std::string("\0", 1), true},
    };
    static message_body body;
    for (const auto& c : cases) {
        body.body_count = static_cast<unsigned>(c.text.size());
        std::memcpy(body.body_bytes, c.text.data(), c.text.size());
        decide_body_form(body, "text.txt");
        EXPECT_EQ(body.form.form == text_form::quoted_printable, c.needs)
            << "text: " << testing::PrintToString(c.text.substr(0, 40)) << " of " << c.text.size();
    }
}

TEST(QuotedPrintable, TellsUtf8FromOther8BitText)
{
    const struct {
        std::string text;
        bool utf8;
    } cases[] = {
        {"", true},
        {std::string("ascii\0", 6), true},
        {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xed\x9f\xbf", true},
        {"caf\xe9", false},             // Latin-1
        {"\xc3", false},                // cut short
        {"\xe6\x97", false},
        {"\xc3\x28", false},            // no continuation byte
        {"\xc0\xaf", false},            // overlong
        {"\xe0\x80\xaf", false},
        {"\xf0\x80\x80\xaf", false},
        {"\xed\xa0\x80", false},        // a UTF-16 surrogate
        {"\xf4\x90\x80\x80", false},    // past U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\x80", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_utf8(c.text.data(), c.text.size()), c.utf8) << "text: " << testing::PrintToString(c.text);
}

}  // namespace
