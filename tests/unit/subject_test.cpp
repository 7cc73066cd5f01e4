#include "message/subject.h"

#include "message/utf8.h"
#include "support/decoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iconv.h>
#include <random>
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

// Whether the C library's iconv reads the bytes as whole characters of the
// charset: a reader's view of the words, apart from the program's rules.
bool converts_whole(const char* charset, std::string bytes)
{
    iconv_t converter = iconv_open("UTF-8", charset);
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string out(bytes.size() * 4 + 4, '\0');
    char* in_at = bytes.data();
    char* out_at = out.data();
    std::size_t in_left = bytes.size(), out_left = out.size();
    std::size_t result = iconv(converter, &in_at, &in_left, &out_at, &out_left);
    iconv_close(converter);
    return result != static_cast<std::size_t>(-1) && in_left == 0;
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
         std::vector<std::string>{"", "Backup finished", "a=b ?= = ?x", "in side", "in\ttab", std::string(118, 's'),
                                  repeated("word ", 21) + "1234567890123"}) {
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
        std::size_t incomplete_tail = 0;   // bytes at the end that make no whole character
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
        // Legacy charsets of several bytes a character, the subject ending
        // in a lead byte whose trail is missing: the last word holds that
        // byte, and nothing after it.
        {repeated("\x93\xfa\x96\x7b", 20) + "\x82", "Shift_JIS", 1},
        {"x" + repeated("\xc6\xfc", 45) + "\x8f\xa1", "EUC-JP", 2},
        {repeated("\xd6\xd0", 40) + "\x81\x30\x81", "GB18030", 3},
        {repeated("\xa4\xa4", 40) + "\xa4", "Big5", 1},
        {"\x82", "Shift_JIS", 1},
        // The last character whole where the first word's room ends (39
        // bytes for Shift_JIS): it goes to the next word, not half of it.
        {repeated("\x93\xfa", 20), "Shift_JIS", 0},
        {"x" + repeated("\x93\xfa", 19) + "\x82", "Shift_JIS", 1},
    };
    for (const auto& c : cases) {
        char field[subject_field_size];
        bool utf8 = std::string(c.charset) == "UTF-8";
        std::size_t length =
            format_subject(c.subject.c_str(), utf8 ? "unknown-8bit" : c.charset, field, sizeof field);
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
            } else if (std::string(c.charset) != "unknown-8bit") {
                std::size_t tail = index + 1 == lines.size() ? c.incomplete_tail : 0;
                EXPECT_TRUE(converts_whole(c.charset, bytes.substr(0, bytes.size() - std::min(tail, bytes.size()))))
                    << "a word cuts a character: " << text;
            }
            decoded += bytes;
        }
        EXPECT_EQ(decoded, c.subject) << text;
        EXPECT_EQ(text.size(), length);
    }
}

// An ASCII subject past 118 bytes folds before blanks: each line at most
// 78 characters where a blank allows, else as short as one does, never over
// 998; a run of blanks moves whole to the next line.
TEST(Subject, LongAsciiFoldsAtBlanks)
{
    const struct {
        std::string subject;
        std::vector<std::string> lines;
    } cases[] = {
        {std::string(70, 'a') + " " + std::string(48, 'b'), {"Subject:" + std::string(70, 'a'), " " + std::string(48, 'b')}},
        {std::string(71, 'a') + " " + std::string(47, 'b'), {"Subject:" + std::string(71, 'a'), " " + std::string(47, 'b')}},
        {std::string(40, 'a') + " " + std::string(29, 'b') + " " + std::string(48, 'c'),
         {"Subject:" + std::string(40, 'a') + " " + std::string(29, 'b'), " " + std::string(48, 'c')}},
        {std::string(40, 'a') + " " + std::string(30, 'b') + " " + std::string(47, 'c'),
         {"Subject:" + std::string(40, 'a'), " " + std::string(30, 'b'), " " + std::string(47, 'c')}},
        {std::string(60, 'a') + "   " + std::string(56, 'b'), {"Subject:" + std::string(60, 'a'), "   " + std::string(56, 'b')}},
        {std::string(70, 'a') + "\t" + std::string(48, 'b'), {"Subject:" + std::string(70, 'a'), "\t" + std::string(48, 'b')}},
        {std::string(30, 'a') + " " + std::string(100, 'b') + " " + std::string(30, 'c'),
         {"Subject:" + std::string(30, 'a'), " " + std::string(100, 'b'), " " + std::string(30, 'c')}},
        {std::string(500, 's'), {"Subject:" + std::string(500, 's')}},
        {std::string(990, 's'), {"Subject:" + std::string(990, 's')}},
        {std::string(989, 'a') + "\t" + std::string(8, 'b'), {"Subject:" + std::string(989, 'a'), "\t" + std::string(8, 'b')}},
        {"a b" + std::string(495, 'a') + " " + std::string(499, 'b'),
         {"Subject:a", " b" + std::string(495, 'a'), " " + std::string(499, 'b')}},
        {"a " + std::string(996, 'b'), {"Subject:a", " " + std::string(996, 'b')}},
    };
    for (const auto& c : cases) {
        char field[subject_field_size];
        std::size_t length = format_subject(c.subject.c_str(), "unknown-8bit", field, sizeof field);
        std::string expected;
        for (const std::string& line : c.lines)
            expected += line + "\r\n";
        EXPECT_EQ(std::string(field, length), expected) << c.subject;
    }
}

// Subjects of words and blanks of many lengths: a reader who unfolds (takes
// out each CR LF) reads what was typed, and every line over 78 characters is
// one that no blank in its first 78 could have shortened.
TEST(Subject, FoldedAsciiReadsAsTyped)
{
    std::mt19937 random(2047);
    for (int round = 0; round < 2000; round++) {
        std::string subject = "S";
        std::size_t length = std::uniform_int_distribution<std::size_t>(119, 998)(random);
        int longest_word = std::uniform_int_distribution<int>(1, 120)(random);
        while (subject.size() < length) {
            subject += std::string(std::uniform_int_distribution<int>(1, 3)(random), random() % 4 ? ' ' : '\t');
            subject += std::string(std::uniform_int_distribution<int>(1, longest_word)(random), 'w');
        }
        subject.resize(length);
        if (subject.back() == ' ' || subject.back() == '\t')
            subject.back() = 'e';
        char field[subject_field_size];
        std::size_t size = format_subject(subject.c_str(), "unknown-8bit", field, sizeof field);
        ASSERT_GT(size, 0u);
        std::string text(field, size), unfolded;
        if (text.rfind("Subject: =?", 0) == 0)
            continue;  // a first word too long for any line: encoded words, checked elsewhere
        for (const std::string& line : lines_of(text)) {
            ASSERT_LE(line.size(), 998u);
            ASSERT_FALSE(line.empty() || line.back() == ' ' || line.back() == '\t') << text;
            ASSERT_NE(line.find_first_not_of(" \t"), std::string::npos) << text;
            for (std::size_t at = 1; line.size() > 78 && at <= 78; at++)
                ASSERT_FALSE((line[at] == ' ' || line[at] == '\t') && line[at - 1] != ' ' && line[at - 1] != '\t')
                    << "a line of " << line.size() << " could fold at " << at << ": " << text;
            unfolded += line;
        }
        ASSERT_EQ(unfolded, "Subject:" + subject);
    }
}

TEST(Subject, ThatDoesNotFitIsRefused)
{
    char field[40];
    EXPECT_EQ(format_subject("caf\xc3\xa9 and more than fits", "unknown-8bit", field, sizeof field), 0u);
    EXPECT_EQ(format_subject(std::string(40, 's').c_str(), "unknown-8bit", field, sizeof field), 0u);
}

}  // namespace
