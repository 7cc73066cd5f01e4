// Base64 spelled out: RFC 4648's own vectors, and bytes that a signed char
// or a missed padding would get wrong.
#include "message/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string encoded(const std::string& bytes)
{
    std::string text(base64_length(bytes.size()) + 1, '#');
    size_t length = base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text.data());
    EXPECT_EQ(length, base64_length(bytes.size())) << bytes;
    EXPECT_EQ(text.back(), '#') << "written past its length: " << bytes;
    return text.substr(0, length);
}

TEST(Base64, EncodesWithItsPadding)
{
    const struct {
        std::string bytes;
        const char* text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0alice\0secret", 13), "AGFsaWNlAHNlY3JldA=="},
        {"\xff\xfe\xfd\x80", "//79gA=="},
        {"\xe2\x82\xac", "4oKs"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encoded(c.bytes), c.text);
}

}  // namespace
