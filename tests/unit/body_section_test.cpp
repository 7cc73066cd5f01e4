#include "smtp/body_section.h"

#include "smtp/quoted_printable.h"
#include "smtp/wire.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

TEST(TextReading, CutUtf8KeepsWholeCharacters)
{
    const struct {
        std::string text;
        std::size_t whole;
    } cases[] = {
        {"ascii", 5},
        {"\xe6\x97\xa5\xe6\x97", 3},        // CJK cut after two of its three bytes
        {"\xe6\x97\xa5\xe6", 3},
        {"\xe6\x97\xa5", 3},
        {"x\xf0\x9f\x98", 1},               // an emoji cut after three of four
        {"x\xf0\x9f\x98\x80", 5},
        {"\xe9t\xe6\x97", 4},               // no UTF-8 before the cut: kept as it is
        {"\x80\x80\x80", 3},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(whole_characters(c.text.data(), c.text.size()), c.whole) << testing::PrintToString(c.text);
}

// The marker goes on a line of its own: after the line end the cut text
// ends in, or after one put for it, and nothing past the kept text tells.
TEST(TextReading, CutTextEndsInTheMarkerLine)
{
    const struct {
        std::string text;
        std::string sent;   // of the kept text and the marker
    } cases[] = {
        {"a\r", "a\r[cut"},                  // a lone CR ends a line too
        {"a\n", "a\n[cut"},
        {"a", "a\n[cut"},
        {"a\xe6\x97", "a\n[cut"},            // the UTF-8 character it cut in two dropped
        {"a\r\xe6\x97", "a\r[cut"},
    };
    static message_body body;
    for (const auto& c : cases)
        for (char after : {'\0', '\r', '\n', 'x'}) {
            std::memcpy(body.body_bytes, c.text.data(), c.text.size());
            body.body_bytes[c.text.size()] = after;   // what the array holds past the text
            body.body_count = static_cast<unsigned>(c.text.size());
            body.cut = true;
            std::size_t kept = mark_cut(body);
            std::string sent(body.body_bytes, body.cut_count);
            EXPECT_EQ(sent, c.sent.substr(0, c.sent.size() - 4) + cut_marker)
                << testing::PrintToString(c.text) << " with " << testing::PrintToString(after) << " after it";
            EXPECT_EQ(kept, c.text.size() - (c.text.back() == '\x97' ? 2 : 0));
        }
}

// The wire form made in pieces must be the one made at once, and be all
// made by the pieces asked for.
TEST(BodySectionPieces, AreTogetherWhatTheWholeWouldBe)
{
    std::string lines, utf8_lines;
    for (int line = 0; line < 300; line++) {
        lines += (line % 3 == 0 ? "." : "") + std::string(line % 17, 'a') + (line % 5 == 0 ? "\r" : "\n");
        utf8_lines += ". caf\xc3\xa9 " + std::string(line % 90, 'x') + (line % 4 == 0 ? " \n" : "\t\n");
    }
    const std::string texts[] = {
        lines,
        lines + "no line end",
        std::string(5000, 'y') + "\n.z",       // a line longer than a piece: the piece takes all of it
        "one\r\ntwo\n",                       // a CR before an LF is one line end, in one piece
        utf8_lines,
        utf8_lines + std::string(2000, 'w'),   // quoted-printable, soft breaks in the last piece
        "",
    };
    static message_body body;
    for (const std::string& text : texts) {
        body.body_count = static_cast<unsigned>(text.size());
        std::memcpy(body.body_bytes, text.data(), text.size());
        decide_body_form(body, "text.txt");
        bool encoded = body.form.form == text_form::quoted_printable;
        std::string whole(encoded ? quoted_printable_size(text.size()) : wire_size(text.size()), '\0');
        whole.resize(encoded ? to_quoted_printable(text.data(), text.size(), whole.data())
                             : to_wire_form(text.data(), text.size(), whole.data()));
        for (std::size_t pieces : {1u, 3u, 5u})
            for (std::size_t made = 0; made <= pieces; made++) {
                SCOPED_TRACE(testing::PrintToString(text.substr(0, 30)) + " of " + std::to_string(text.size()) +
                             " bytes, " + std::to_string(made) + " of " + std::to_string(pieces) + " pieces");
                std::memcpy(body.body_bytes, text.data(), text.size());
                prepare_body_section("text.txt", body);
                bool left = true;
                for (std::size_t piece = 0; piece < made; piece++)
                    left = make_body_piece(pieces - piece);
                if (made == pieces) {
                    EXPECT_FALSE(left) << "left for after the pieces";
                }
                std::size_t count;
                const char* wire = body_wire_form(count);
                EXPECT_EQ(std::string(wire, count), whole);
            }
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

}  // namespace
