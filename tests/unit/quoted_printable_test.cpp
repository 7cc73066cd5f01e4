#include "message/quoted_printable.h"
#include "support/decoders.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string quoted_printable_of(const std::string& text)
{
    std::string wire(quoted_printable_size(text.size()), '\0');
    wire.resize(to_quoted_printable(text.data(), text.size(), wire.data()));
    return wire;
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
        EXPECT_EQ(quoted_printable_decoded(unstuffed(wire)), with_crlf(c.text)) << "text: " << testing::PrintToString(c.text);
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
        EXPECT_EQ(quoted_printable_decoded(content), with_crlf(text)) << "text: " << testing::PrintToString(text.substr(0, 80));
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

}  // namespace
