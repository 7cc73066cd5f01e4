#include "smtp/wire.h"

#include <gtest/gtest.h>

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
