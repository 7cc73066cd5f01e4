#include "message/body_section.h"

#include "message/quoted_printable.h"
#include "message/wire.h"
#include "platform/system.h"
#include "smtp/dialogue.h"
#include "support/unit.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

TEST(BodySectionCut, CutUtf8KeepsWholeCharacters)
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
TEST(BodySectionCut, CutTextEndsInTheMarkerLine)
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

// The section as the dialogue sends it, over one end of a socket pair, the
// test playing the server on the other: the begin-file line and the text,
// each in the form the text and the file's name decide.
class BodySection : public ServerEnd<> {
protected:
    message_body& body = the_body();

    static message_body& the_body()
    {
        static message_body body;
        return body;
    }

    // Makes and sends the section of `text` read from `file_name`, and
    // returns what the server got; the transcript goes to `said`.
    std::string section(const std::string& file_name, const std::string& text, std::string& said)
    {
        body = message_body{};
        body.present = true;
        body.body_count = static_cast<unsigned>(text.size());
        std::memcpy(body.body_bytes, text.data(), text.size());
        decide_body_form(body, file_name.c_str());
        prepare_body_section(file_name.c_str(), body);
        testing::internal::CaptureStderr();
        send_body_section(file_name.c_str());
        std::string reply = "250 ok\r\n";
        say(reply);
        read_reply(5);  // what was sent goes out before the wait
        said = captured_transcript();
        said.resize(said.size() - ("recv: " + reply).size());
        return heard();
    }
};

TEST_F(BodySection, GoesOutQuotedPrintableWhenTheTextOrTheNameNeedsIt)
{
    const char* local = local_charset();
    const std::string x1000(1000, 'x');
    const struct {
        std::string file_name, text, begin_line;
        const char* charset;
        std::string text_wire;
        std::string shown_name = "";  // as the transcript shows it, when not as it is
    } cases[] = {
        // Short-line ASCII goes out as it is, "=" and trailing spaces too.
        {"plain.txt", "a=b \n.x\n", "begin file :plain.txt 8 bytes", nullptr, "a=b \r\n..x\r\n"},
        {"utf8.txt", "caf\xc3\xa9 \n.x", "begin file :utf8.txt 9 bytes", "UTF-8", "caf=C3=A9=20\r\n..x"},
        {"latin1.txt", "caf\xe9\n", "begin file :latin1.txt 5 bytes", local, "caf=E9\r\n"},
        {"nul.txt", std::string("a\0b", 3), "begin file :nul.txt 3 bytes", "UTF-8", "a=00b"},
        {"long.txt", x1000, "begin file :long.txt 1000 bytes", "UTF-8",
         [&] {
             std::string lines;
             for (int line = 0; line < 13; line++)
                 lines += std::string(75, 'x') + "=\r\n";
             return lines + std::string(25, 'x');
         }()},
        // The begin-file line is part of the section: its name decides too.
        {"caf\xc3\xa9.txt", "a=b\n", "begin file :caf=C3=A9.txt 4 bytes", "UTF-8", "a=3Db\r\n"},
        // A name that is no UTF-8 is shown escaped, as the server's bytes are.
        {"caf\xe9.txt", "caf\xc3\xa9", "begin file :caf=E9.txt 5 bytes", local, "caf=C3=A9", "caf\\xe9.txt"},
        {"caf\xc3\xa9.txt", "caf\xe9", "begin file :caf=C3=A9.txt 4 bytes", local, "caf=E9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.file_name));
        std::string said;
        std::string heard = section(c.file_name, c.text, said);
        EXPECT_EQ(heard, c.begin_line + "\r\n\r\n" + c.text_wire);
        std::string shown = c.shown_name.empty() ? c.file_name : c.shown_name;
        EXPECT_EQ(said, "send: " + c.begin_line + "\r\n\r\n" + "sending: " + shown + "  end sending " +
                            std::to_string(c.text_wire.size()) + " bytes\n");
        if (c.charset == nullptr) {
            EXPECT_EQ(body.form.form, text_form::as_it_is);
        } else {
            EXPECT_EQ(body.form.form, text_form::quoted_printable);
            EXPECT_STREQ(body.form.charset, c.charset);
        }
    }
}

}  // namespace
