#include "report/escape.h"

#include "report/transcript.h"
#include "support/unit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Escapes the bytes handed over in the pieces given, as the echo of a reply
// does, then ends the text.
std::string escaped_in_pieces(const std::vector<std::string>& pieces)
{
    escape_state state;
    start_escape(state);
    std::string shown;
    for (const std::string& piece : pieces) {
        std::string escaped(escaped_size(piece.size()), '\0');
        escaped.resize(escape_bytes(state, piece.data(), piece.size(), escaped.data()));
        shown += escaped;
    }
    std::string rest(escaped_size(0), '\0');
    rest.resize(end_escape(state, rest.data()));
    return shown + rest;
}

const struct {
    std::string bytes, shown;
} escape_cases[] = {
    {"250 ok\r\n", "250 ok\r\n"},
    {"tab\there, \\ and ~ stay", "tab\there, \\ and ~ stay"},
    {"220 \x1b[2J\x1b]0;owned\x07", "220 \\x1b[2J\\x1b]0;owned\\x07"},
    {std::string("nul\0after", 9), "nul\\x00after"},
    {"del\x7f", "del\\x7f"},
    {"\x01\x1f\x20", "\\x01\\x1f "},
    {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa7", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa7"},  // é € 📧
    {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
    {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},                     // C1 CSI
    {"\xc2\x85", "\\xc2\\x85"},                               // C1 NEL
    {"\xc0\xaf \xe0\x80\xaf", "\\xc0\\xaf \\xe0\\x80\\xaf"},  // overlong
    {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                      // a surrogate
    {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},                 // U+10FFFF
    {"\xf4\x90\x80\x80 \xf5\x80", "\\xf4\\x90\\x80\\x80 \\xf5\\x80"},
    {"\xe2\x82", "\\xe2\\x82"},                               // cut short at the end
    {"\xe2\x82x", "\\xe2\\x82x"},
    {"\xe2\xe2\x82\xac", "\\xe2\xe2\x82\xac"},                // a new lead restarts
    {"\xa9", "\\xa9"},                                        // a lone continuation
    {"\xff\xfe", "\\xff\\xfe"},
    // A CR that ends no line would go back over the line shown.
    {"550 no\rrecv: 250 ok\r\n", "550 no\\x0drecv: 250 ok\r\n"},
    {"\r\r\n", "\\x0d\r\n"},
    {"ends in cr\r", "ends in cr\\x0d"},
    {"\r\xe2\x82\xac", "\\x0d\xe2\x82\xac"},
    // Controls that reorder text or mark its direction, and their neighbours.
    {"\xe2\x80\xae" "evil" "\xe2\x80\xac", "\\xe2\\x80\\xae" "evil" "\\xe2\\x80\\xac"},  // U+202E U+202C
    {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xad", "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xad"},  // U+202A U+202B U+202D
    {"\xe2\x81\xa6\xe2\x81\xa9", "\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},  // U+2066 U+2069
    {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9c"},  // U+200E U+200F U+061C
    {"\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b", "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b"},  // U+200D U+202F U+2065 U+206A U+061B stay
};

TEST(Escape, KeepsTextAndEscapesTheRest)
{
    for (const auto& c : escape_cases)
        EXPECT_EQ(escaped_in_pieces({c.bytes}), c.shown) << "bytes: " << testing::PrintToString(c.bytes);
}

// A reply comes in recv pieces: however they fall, even inside a UTF-8
// sequence, the echo is the same.
TEST(Escape, IsTheSameWhereverThePiecesEnd)
{
    for (const auto& c : escape_cases) {
        for (std::size_t cut = 0; cut <= c.bytes.size(); cut++)
            EXPECT_EQ(escaped_in_pieces({c.bytes.substr(0, cut), c.bytes.substr(cut)}), c.shown)
                << "bytes: " << testing::PrintToString(c.bytes) << " cut at " << cut;
        std::vector<std::string> single_bytes;
        for (char byte : c.bytes)
            single_bytes.emplace_back(1, byte);
        EXPECT_EQ(escaped_in_pieces(single_bytes), c.shown) << "bytes: " << testing::PrintToString(c.bytes);
    }
}

// What was typed goes into the transcript as the server's bytes do, the
// plain text that needs no escaper included; a text longer than the pieces
// it is escaped in, with a character across their border, too.
TEST(Escape, TypedTextIsShownAsTheServersBytesAre)
{
    std::vector<std::pair<std::string, std::string>> cases = {
        {"send: MAIL FROM:<a@b.example>\r\n", "send: MAIL FROM:<a@b.example>\r\n"},
        {"begin file :a 1 bytes\r\n\r\n", "begin file :a 1 bytes\r\n\r\n"},
        {"cr at the end\r", "cr at the end\\x0d"},
        {"lone\rcr\n", "lone\\x0dcr\n"},
        {"~\x7f \x1f", "~\\x7f \\x1f"},
        {std::string(255, 'x') + "\xc3\xa9" + std::string(300, 'y') + "\xe2\x80\xae",
         std::string(255, 'x') + "\xc3\xa9" + std::string(300, 'y') + "\\xe2\\x80\\xae"},
    };
    for (const auto& c : escape_cases)
        cases.emplace_back(c.bytes, c.shown);
    for (const auto& [bytes, shown] : cases) {
        testing::internal::CaptureStderr();
        echo_text(bytes.data(), bytes.size());
        EXPECT_EQ(captured_transcript(), shown) << "bytes: " << testing::PrintToString(bytes);
    }
}

TEST(Escape, WorstCaseFitsItsBound)
{
    // Three bytes held from the piece before, then a piece of bytes that are
    // each escaped.
    escape_state state;
    start_escape(state);
    std::string shown(escaped_size(3), '\0');
    EXPECT_EQ(escape_bytes(state, "\xf0\x9f\x93", 3, shown.data()), 0u);
    std::string piece(128, '\x1b');
    std::string escaped(escaped_size(piece.size()), '\0');
    EXPECT_EQ(escape_bytes(state, piece.data(), piece.size(), escaped.data()), 4 * (3 + piece.size()));
    EXPECT_EQ(escaped.substr(0, 16), "\\xf0\\x9f\\x93\\x1b");
}

}  // namespace
