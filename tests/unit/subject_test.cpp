#include "smtp/subject.h"

#include "smtp/utf8.h"
#include "support/decoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string repeated(const std::string& text, int times)
{
    std::string all;
    for (int time = 0; time < times; time++)
        all += text;
    return all;
}

std::vector<std::string> lines_of(const std::string& field)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = field.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(field.substr(start, end - start));
    return lines;
}

TEST(Subject, AsciiGoesOutAsTyped)
{
    char field[subject_field_size];
    for (const std::string& subject :
         std::vector<std::string>{"", "Backup finished", "a=b ?= = ?x", "in side", "in\ttab", std::string(990, 's')}) {
        EXPECT_EQ(format_subject(subject.c_str(), "unknown-8bit", field, sizeof field), subject.size() + 10);
        EXPECT_EQ(field, "Subject:" + subject + "\r\n");
    }
}

// ASCII that readers would show otherwise than typed: they decode what looks
// like an encoded word and drop blanks at the ends.
TEST(Subject, AsciiThatReadersRewriteGoesOutEncoded)
{
    const struct {
        std::string subject, field;
    } cases[] = {
        {"=?UTF-8?B?SGVsbG8=?=", "Subject: =?UTF-8?B?PT9VVEYtOD9CP1NHVnNiRzg9Pz0=?=\r\n"},
        {"Price =?iso-8859-1?q?=A3?= 5", "Subject: =?UTF-8?B?UHJpY2UgPT9pc28tODg1OS0xP3E/PUEzPz0gNQ==?=\r\n"},
        {"   x", "Subject: =?UTF-8?B?ICAgeA==?=\r\n"},
        {"x ", "Subject: =?UTF-8?B?eCA=?=\r\n"},
        {"\t", "Subject: =?UTF-8?B?CQ==?=\r\n"},
        {"a\x7f" "b", "Subject: =?UTF-8?B?YX9i?=\r\n"},
        {"bell\x07", "Subject: =?UTF-8?B?YmVsbAc=?=\r\n"},
    };
    char field[subject_field_size];
    for (const auto& c : cases) {
        EXPECT_TRUE(subject_needs_encoding(c.subject.c_str(), c.subject.size())) << c.subject;
        EXPECT_EQ(format_subject(c.subject.c_str(), "unknown-8bit", field, sizeof field), c.field.size());
        EXPECT_EQ(field, c.field);
    }
}

// Every line at most 78 characters, every word at most 75 and of whole
// characters, and the words together give back the subject.
TEST(Subject, OtherTextGoesOutInEncodedWords)
{
    const struct {
        std::string subject;
        const char* charset;
    } cases[] = {
        {"caf\xc3\xa9", "UTF-8"},
        {"x" + repeated("\xe2\x9c\x93", 39), "UTF-8"},         // 118 bytes, three words
        {repeated("\xf0\x9f\x93\xa7", 29) + "ab", "UTF-8"},
        {repeated("\xc3\xa9", 58) + "ab", "UTF-8"},
        {"a\xc3\xa9" + std::string(115, '\xe9'), "unknown-8bit"},  // not UTF-8 as a whole
        {"caf\xe9 cr\xe8me", "unknown-8bit"},
        // 998 bytes, the longest subject, in each width of character; an
        // ASCII one with no blank to fold at.
        {repeated("\xf0\x9f\x93\xa7", 249) + "ab", "UTF-8"},
        {repeated("\xe2\x9c\x93", 332) + "ab", "UTF-8"},
        {repeated("\xc3\xa9", 499), "UTF-8"},
        {std::string(998, '\xe9'), "unknown-8bit"},
        {std::string(998, 's'), "UTF-8"},
        {" " + std::string(997, 's'), "UTF-8"},
    };
    for (const auto& c : cases) {
        char field[subject_field_size];
        std::size_t length = format_subject(c.subject.c_str(), "unknown-8bit", field, sizeof field);
        ASSERT_GT(length, 0u) << testing::PrintToString(c.subject);
        std::string text(field, length);
        ASSERT_EQ(text.rfind("Subject: ", 0), 0u) << text;
        std::string decoded;
        std::vector<std::string> lines = lines_of(text);
        for (std::size_t index = 0; index < lines.size(); index++) {
            std::string line = lines[index];
            EXPECT_LE(line.size(), 78u) << text;
            std::string word = line.substr(index == 0 ? 9 : 1);
            EXPECT_EQ(line.substr(0, index == 0 ? 9 : 1), index == 0 ? "Subject: " : " ");
            EXPECT_LE(word.size(), 75u) << text;
            std::string prefix = std::string("=?") + c.charset + "?B?";
            ASSERT_EQ(word.rfind(prefix, 0), 0u) << text;
            ASSERT_EQ(word.substr(word.size() - 2), "?=") << text;
            std::string bytes =
                base64_decoded(word.substr(prefix.size(), word.size() - prefix.size() - 2)).value_or("(not base64)");
            if (std::string(c.charset) == "UTF-8") {
                EXPECT_TRUE(is_utf8(bytes.data(), bytes.size())) << "a word cuts a character: " << text;
            }
            decoded += bytes;
        }
        EXPECT_EQ(decoded, c.subject) << text;
        EXPECT_EQ(text.size(), length);
    }
}

// An ASCII subject too long for one line folds before its last blank that
// lets the first line hold 998 characters.
TEST(Subject, LongAsciiFoldsAtABlank)
{
    const struct {
        std::string subject;
        std::size_t fold;      // where the second line starts
    } cases[] = {
        {std::string(500, 'a') + " " + std::string(497, 'b'), 500},
        {"a " + std::string(989, 'a') + " " + std::string(6, 'b'), 1},  // the later blank is past 998
        {std::string(989, 'a') + "\t" + std::string(8, 'b'), 989},
        {std::string(990, 'a') + " " + std::string(7, 'b'), 990},
        {"a " + std::string(996, 'b'), 1},
    };
    for (const auto& c : cases) {
        char field[subject_field_size];
        std::size_t length = format_subject(c.subject.c_str(), "unknown-8bit", field, sizeof field);
        std::string expected = "Subject:" + c.subject.substr(0, c.fold) + "\r\n" + c.subject.substr(c.fold) + "\r\n";
        EXPECT_EQ(std::string(field, length), expected) << c.fold;
    }
}

// Words in a charset of several bytes a character end where a character
// does (RFC 2047 5(3)). Each subject is made of the case's characters
// behind 0 to 3 ASCII letters, so that over the shifts characters straddle
// every place where a word would otherwise end.
TEST(Subject, EncodedWordsCutAtWholeCharactersOfTheCharset)
{
    const struct {
        const char* charset;
        std::vector<std::string> characters;
    } cases[] = {
        {"EUC-JP", {"\xc6\xfc", "\x8e\xb1", "\x8f\xb0\xa1", "\xcb\xdc"}},      // 日 ｱ 丂 本
        {"EUC-KR", {"\xc7\xd1", "\x81\x41", "\xb1\xdb"}},                     // 한 갂 글
        {"GB2312", {"\xd6\xd0", "\xce\xc4"}},                                 // 中 文
        {"GBK", {"\x81\x40", "\xd6\xd0", "\x81\x7e"}},                        // 丂 中 亊
        {"GB18030", {"\xd6\xd0", std::string("\x94\x39\xfc\x36", 4), std::string("\x81\x30\x81\x30", 4)}},
        {"Big5", {"\xa4\xa4", "\xa4\x40", "\xa4\xe5"}},                       // 中 一 文
        {"Big5-HKSCS", {"\x92\x77", "\xa4\xa4"}},
        {"Shift_JIS", {"\x93\xfa", "\xb1", "\x83\x5c", "\xe0\x40"}},          // 日 ｱ ソ 漾
    };
    for (const auto& c : cases) {
        for (std::size_t shift = 0; shift < 4; shift++) {
            std::string subject(shift, 'a');
            std::vector<std::size_t> ends;  // where a character ends
            for (std::size_t index = 0; subject.size() < 200; index++) {
                subject += c.characters[index % c.characters.size()];
                ends.push_back(subject.size());
            }
            ASSERT_FALSE(is_utf8(subject.data(), subject.size()));
            char field[subject_field_size];
            std::size_t length = format_subject(subject.c_str(), c.charset, field, sizeof field);
            ASSERT_GT(length, 0u);
            std::string text(field, length), prefix = std::string("=?") + c.charset + "?B?", decoded;
            std::vector<std::string> lines = lines_of(text);
            ASSERT_GT(lines.size(), 2u) << text;
            for (std::size_t index = 0; index < lines.size(); index++) {
                std::string word = lines[index].substr(index == 0 ? 9 : 1);
                EXPECT_LE(lines[index].size(), 78u) << text;
                ASSERT_EQ(word.rfind(prefix, 0), 0u) << text;
                decoded += base64_decoded(word.substr(prefix.size(), word.size() - prefix.size() - 2)).value_or("");
                bool whole = decoded.size() >= shift &&
                             (decoded.size() == shift || std::count(ends.begin(), ends.end(), decoded.size()) == 1);
                EXPECT_TRUE(whole) << c.charset << " shift " << shift << ": word " << index
                                   << " ends inside a character at " << decoded.size();
            }
            EXPECT_EQ(decoded, subject) << c.charset;
        }
    }
}

// A charset whose characters the program cannot tell apart goes out
// labelled unknown-8bit, which promises nothing about them.
TEST(Subject, InACharsetOfNoKnownRuleIsUnknown8bit)
{
    char field[subject_field_size];
    ASSERT_GT(format_subject("caf\xe9", "ISO-2022-JP", field, sizeof field), 0u);
    EXPECT_STREQ(field, "Subject: =?unknown-8bit?B?Y2Fm6Q==?=\r\n");
    ASSERT_GT(format_subject("caf\xe9", "iso-8859-1", field, sizeof field), 0u);
    EXPECT_STREQ(field, "Subject: =?iso-8859-1?B?Y2Fm6Q==?=\r\n");
}

TEST(Subject, ThatDoesNotFitIsRefused)
{
    char field[40];
    EXPECT_EQ(format_subject("caf\xc3\xa9 and more than fits", "unknown-8bit", field, sizeof field), 0u);
    EXPECT_EQ(format_subject(std::string(40, 's').c_str(), "unknown-8bit", field, sizeof field), 0u);
}

}  // namespace
