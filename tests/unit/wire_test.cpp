#include "message/wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The wire form made apart; made in place over the text, at once or a line
// at a time, it must be the same, as long as wire_length says and not a
// byte longer.
std::string wire_of(const std::string& text)
{
    std::string wire(wire_size(text.size()), '\0');
    wire.resize(to_wire_form(text.data(), text.size(), wire.data()));
    std::size_t longest_line;
    EXPECT_EQ(wire_length(text.data(), text.size(), longest_line), wire.size());
    for (bool by_lines : {false, true}) {
        std::string in_place = text + std::string(wire.size() - text.size(), '\x5a') + "guard";
        const char* from = make_room_for_wire_form(in_place.data(), text.size(), wire.size());
        std::size_t left = text.size();
        std::size_t made = 0;
        while (left > 0) {
            const void* lf = by_lines ? std::memchr(from, '\n', left) : nullptr;
            std::size_t run = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - from) + 1 : left;
            made += to_wire_form(from, run, in_place.data() + made);
            from += run;
            left -= run;
        }
        EXPECT_EQ(made, wire.size());
        EXPECT_EQ(in_place, wire + "guard") << (by_lines ? "a line at a time" : "at once");
    }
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
        // Only a '.' is doubled: not the bytes below it that lines often
        // start with (a signature's "-- ", a blank, a comment's '#').
        {"-- \nsig\n x\n\ty\n#z\n!,-/\n", "-- \r\nsig\r\n x\r\n\ty\r\n#z\r\n!,-/\r\n"},
        {std::string("\0.\n", 3), std::string("\0.\r\n", 4)},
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
