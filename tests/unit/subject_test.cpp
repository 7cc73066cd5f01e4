#include "smtp/subject.h"

#include "smtp/utf8.h"
#include "support/decoders.h"

#include <gtest/gtest.h>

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

TEST(Subject, ThatDoesNotFitIsRefused)
{
    char field[40];
    EXPECT_EQ(format_subject("caf\xc3\xa9 and more than fits", "unknown-8bit", field, sizeof field), 0u);
    EXPECT_EQ(format_subject(std::string(40, 's').c_str(), "unknown-8bit", field, sizeof field), 0u);
}

}  // namespace
