#include "message/charset.h"

#include "platform/locale_charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CharacterRule, IsFoundByTheCharsetsNameInAnyCase)
{
    const struct {
        const char* charset;
        character_rule rule;
    } cases[] = {
        {"UTF-8", character_rule::utf8},           {"utf-8", character_rule::utf8},
        {"unknown-8bit", character_rule::single_byte}, {"ISO-8859-1", character_rule::single_byte},
        {"iso-8859-15", character_rule::single_byte},  {"KOI8-R", character_rule::single_byte},
        {"windows-1252", character_rule::single_byte}, {"windows-874", character_rule::single_byte},
        {"EUC-JP", character_rule::euc_jp},        {"euc-jp", character_rule::euc_jp},
        {"EUC-KR", character_rule::euc_kr},        {"GB2312", character_rule::gbk},
        {"GBK", character_rule::gbk},              {"gb18030", character_rule::gb18030},
        {"Big5", character_rule::big5},            {"BIG5-HKSCS", character_rule::big5},
        {"Shift_JIS", character_rule::shift_jis},  {"SHIFT_JIS", character_rule::shift_jis},
        {"ISO-2022-JP", character_rule::unknown},  {"EUC-JP-MS", character_rule::unknown},
        {"EUC", character_rule::unknown},          {"", character_rule::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(character_rule_of(c.charset), c.rule) << c.charset;
}

// Each 8-bit codeset of a locale gets, by the MIME name the platform gives
// it, the rule of its characters: none is left to unknown-8bit, and none of
// several bytes a character is taken for one of one.
TEST(CharacterRule, IsKnownForEveryLocaleCharset)
{
    const struct {
        const char* codeset;
        character_rule rule;
    } cases[] = {
        {"ISO-8859-1", character_rule::single_byte},  {"ISO-8859-2", character_rule::single_byte},
        {"ISO-8859-3", character_rule::single_byte},  {"ISO-8859-4", character_rule::single_byte},
        {"ISO-8859-5", character_rule::single_byte},  {"ISO-8859-6", character_rule::single_byte},
        {"ISO-8859-7", character_rule::single_byte},  {"ISO-8859-8", character_rule::single_byte},
        {"ISO-8859-9", character_rule::single_byte},  {"ISO-8859-10", character_rule::single_byte},
        {"ISO-8859-13", character_rule::single_byte}, {"ISO-8859-14", character_rule::single_byte},
        {"ISO-8859-15", character_rule::single_byte}, {"ISO-8859-16", character_rule::single_byte},
        {"KOI8-R", character_rule::single_byte},      {"KOI8-U", character_rule::single_byte},
        {"CP1250", character_rule::single_byte},      {"CP1251", character_rule::single_byte},
        {"CP1252", character_rule::single_byte},      {"CP1255", character_rule::single_byte},
        {"CP1256", character_rule::single_byte},      {"CP1257", character_rule::single_byte},
        {"TIS-620", character_rule::single_byte},     {"PT154", character_rule::single_byte},
        {"EUC-JP", character_rule::euc_jp},           {"EUC-KR", character_rule::euc_kr},
        {"GB2312", character_rule::gbk},              {"GBK", character_rule::gbk},
        {"GB18030", character_rule::gb18030},         {"BIG5", character_rule::big5},
        {"BIG5-HKSCS", character_rule::big5},         {"SHIFT_JIS", character_rule::shift_jis},
    };
    for (const auto& c : cases) {
        const char* mime_name = mime_name_of_codeset(c.codeset, std::string(c.codeset).size());
        ASSERT_NE(mime_name, nullptr) << c.codeset;
        EXPECT_EQ(character_rule_of(mime_name), c.rule) << c.codeset << " named " << mime_name;
    }
}

// Each case is the bytes left; the length is that of the character at the
// first. A lead without its trail stands alone.
TEST(CharacterLength, FollowsEachCharsetsLeadBytes)
{
    const struct {
        character_rule rule;
        std::string bytes;
        std::size_t length;
    } cases[] = {
        {character_rule::single_byte, "\xc6\xfc", 1},
        {character_rule::utf8, "\xe6\x97\xa5", 3},          // 日
        {character_rule::utf8, "\xe6\x97", 1},              // cut short
        {character_rule::utf8, "\xc3" "A", 1},
        {character_rule::euc_jp, "\xc6\xfc", 2},            // 日, JIS X 0208
        {character_rule::euc_jp, "\x8e\xb1", 2},            // ｱ, half-width
        {character_rule::euc_jp, "\x8f\xb0\xa1", 3},        // 丂, JIS X 0212
        {character_rule::euc_jp, "\x8f\xb0", 1},
        {character_rule::euc_jp, "\x8e\xe0", 1},            // no half-width kana
        {character_rule::euc_jp, "\xc6" "A", 1},
        {character_rule::euc_jp, "\xc6", 1},
        {character_rule::euc_kr, "\xc7\xd1", 2},            // 한
        {character_rule::euc_kr, "\x81\x41", 2},            // 갂, code page 949
        {character_rule::euc_kr, "\xc7\x5b", 1},
        {character_rule::gbk, "\xd6\xd0", 2},               // 中
        {character_rule::gbk, "\x81\x40", 2},               // 丂
        {character_rule::gbk, "\x81\x7f", 1},
        {character_rule::gbk, std::string("\x81\x30\x81\x30", 4), 1},  // four bytes are GB18030's only
        {character_rule::gb18030, "\xd6\xd0", 2},
        {character_rule::gb18030, std::string("\x94\x39\xfc\x36", 4), 4},  // U+1F600
        {character_rule::gb18030, std::string("\x81\x30\x81\x30", 4), 4},  // U+0080
        {character_rule::gb18030, std::string("\x81\x30\x81", 3), 1},
        {character_rule::gb18030, std::string("\x81\x30 0", 4), 1},
        {character_rule::gb18030, "\x80", 1},
        {character_rule::big5, "\xa4\xa4", 2},              // 中
        {character_rule::big5, "\xa4\x40", 2},              // 一
        {character_rule::big5, "\x92\x77", 2},              // Big5-HKSCS, below A1
        {character_rule::big5, "\xa4\x80", 1},
        {character_rule::shift_jis, "\x93\xfa", 2},         // 日
        {character_rule::shift_jis, "\x83\x5c", 2},         // ソ, a trail that is "\"
        {character_rule::shift_jis, "\xe0\x40", 2},         // 漾
        {character_rule::shift_jis, "\xb1\x93", 1},         // ｱ, half-width
        {character_rule::shift_jis, "\x93\x7f", 1},
        {character_rule::shift_jis, "\xfd\x40", 1},
        {character_rule::gb18030, "A\x81", 1},
    };
    for (const auto& c : cases) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
        EXPECT_EQ(character_length(c.rule, bytes, c.bytes.size()), c.length)
            << testing::PrintToString(c.bytes) << " rule " << static_cast<int>(c.rule);
    }
}

}  // namespace
