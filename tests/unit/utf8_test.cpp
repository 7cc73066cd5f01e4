#include "message/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, TellsUtf8FromOther8BitText)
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
        // The edges of the ranges that the second byte keeps.
        {"\xe0\xa0\x80", true},         // U+0800, the first of three bytes
        {"\xe0\x9f\xbf", false},        // U+07FF in three bytes: overlong
        {"\xed\x9f\xbf", true},         // U+D7FF, the last before the surrogates
        {"\xed\xa0\x80", false},        // U+D800, the first of them
        {"\xf0\x90\x80\x80", true},     // U+10000, the first of four bytes
        {"\xf0\x8f\xbf\xbf", false},    // U+FFFF in four bytes: overlong
        {"\xf4\x8f\xbf\xbf", true},     // U+10FFFF, the last
        {"\xf4\x90\x80\x80", false},    // past it
        {"\xc2\x80", true},              // U+0080, the first of two bytes
        {"\xc1\xbf", false},             // U+007F in two bytes: overlong
        {"\x80", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_utf8(c.text.data(), c.text.size()), c.utf8) << "text: " << testing::PrintToString(c.text);
}

}  // namespace
