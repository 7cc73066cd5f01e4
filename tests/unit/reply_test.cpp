/*
 * Feeds server replies to the reply reader, whole or in pieces, and checks where it stops and what
 * it has kept. start_reply readies a reader; read_reply_bytes is then called while the state is
 * reply_state::more and returns how many bytes of the piece it took. The final state, the code,
 * the kept first line and the byte counts are read from the reader itself. Further tests cover the
 * line hook passed to start_reply, the discarding of overlong acceptances, and bad_reply_reason,
 * which puts a finished reader's fault into words.
 */
#include "smtp/reply.h"

#include "support/unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// code and left_over are compared only for a complete reply; the other rows hold 0 there as a
// filler.
struct reply_case {
    const char* name;
    std::vector<std::string> pieces;  // as they arrive, one recv each
    reply_state state;
    int code;
    std::size_t left_over;            // bytes of the last piece not taken
};

// The instances of this suite are registered as "Cases/ReplyReading", so the plain tests below can
// use the name ReplyReading with another fixture.
class ReplyReading : public testing::TestWithParam<reply_case> {};

TEST_P(ReplyReading, EndsWhereTheReplyEnds)
{
    const reply_case& c = GetParam();
    reply_reader reader;
    start_reply(reader);
    std::size_t taken = 0;
    for (const std::string& piece : c.pieces) {
        // Pieces before the last one must leave the reply unfinished, or the row would not test
        // the split it describes.
        ASSERT_EQ(reader.state, reply_state::more) << "reply ended before a later piece";
        taken = read_reply_bytes(reader, piece.data(), piece.size());
    }
    EXPECT_EQ(reader.state, c.state);
    if (c.state == reply_state::complete) {
        EXPECT_EQ(reader.code, c.code);
        // taken is the count for the last piece alone. For "250 ok\r\n354 go\r\n" the reader takes
        // 8 of 16 bytes and leaves 8 for the next reply.
        EXPECT_EQ(c.pieces.back().size() - taken, c.left_over);
    }
}

// The '-' behind the code marks a line that others follow, so this text never ends a reply by
// itself. With a three-digit code each line is 7 bytes, the number the discard counts below are
// built from.
std::string many_lines(int count, const std::string& code = "250")
{
    std::string text;
    for (int line = 0; line < count; line++)
        text += code + "-x\r\n";
    return text;
}

// The line limit includes the last line: reply_line_limit - 1 continued lines and an end are
// accepted, while reply_line_limit continued lines are already too long, as the end could only
// come after them.
INSTANTIATE_TEST_SUITE_P(Cases, ReplyReading, testing::Values(
    reply_case{"one_line", {"220 ready\r\n"}, reply_state::complete, 220, 0},
    reply_case{"multi_line", {"250-a.test\r\n250-PIPELINING\r\n250 8BITMIME\r\n"}, reply_state::complete, 250, 0},
    reply_case{"split_in_the_code", {"2", "5", "0-a\r", "\n25", "0 b\r\n"}, reply_state::complete, 250, 0},
    reply_case{"bare_code", {"250\r\n"}, reply_state::complete, 250, 0},
    reply_case{"lf_only", {"354 go\n"}, reply_state::complete, 354, 0},
    reply_case{"bytes_after_the_reply", {"250 ok\r\n354 go\r\n"}, reply_state::complete, 250, 8},
    reply_case{"unfinished", {"250-a\r\n250 b"}, reply_state::more, 0, 0},
    reply_case{"no_code", {"hello\r\n"}, reply_state::no_code, 0, 0},
    reply_case{"two_digits", {"25 ok\r\n"}, reply_state::no_code, 0, 0},
    reply_case{"four_digits", {"2500 ok\r\n"}, reply_state::no_code, 0, 0},
    reply_case{"empty_line", {"\r\n"}, reply_state::no_code, 0, 0},
    reply_case{"bad_second_line", {"250-a\r\nxyz\r\n"}, reply_state::no_code, 0, 0},
    // Every line carries the same code (RFC 5321 4.2.1), in whichever piece
    // its digits come.
    reply_case{"refusal_then_success", {"550-no\r\n250 ok\r\n"}, reply_state::mixed_codes, 0, 0},
    reply_case{"same_class_other_code", {"250-a\r\n251 b\r\n"}, reply_state::mixed_codes, 0, 0},
    reply_case{"third_line_differs", {"250-a\r\n250-b\r\n252 c\r\n"}, reply_state::mixed_codes, 0, 0},
    reply_case{"other_code_split", {"250-a\r\n2", "51 b\r\n"}, reply_state::mixed_codes, 0, 0},
    reply_case{"other_code_after_the_last_line", {"250 a\r\n251 b\r\n"}, reply_state::complete, 250, 7},
    reply_case{"too_many_lines", {many_lines(reply_line_limit)}, reply_state::too_long, 0, 0},
    reply_case{"most_lines", {many_lines(reply_line_limit - 1) + "250 end\r\n"}, reply_state::complete, 250, 0},
    reply_case{"endless_line", {"220 " + std::string(reply_byte_limit, 'x')}, reply_state::too_long, 0, 0}),
    [](const testing::TestParamInfo<reply_case>& info) { return info.param.name; });

// The reply to the final dot: past a limit, a 2xx reply is read to its end
// and what passes the limit discarded; any other stays too long, and a
// reply that breaks the rules past the limit still breaks them.
TEST(ReplyReading, DiscardsWhatOverrunsALimitOfAnAcceptance)
{
    // Four bytes of code and blank, the filler and CR LF come to reply_byte_limit + 6, so 6 bytes
    // are discarded when this line is the whole reply.
    const std::string long_line = "250 " + std::string(reply_byte_limit, 'x') + "\r\n";
    const struct {
        const char* name;
        std::string reply;
        reply_state state;
        // Counts the bytes read past the limit. "past_the_lines" has two continued lines too many
        // and the 9 bytes of "250 end\r\n": 7 + 7 + 9 = 23. A bad line counts up to the byte that
        // gives it away: the third digit of "550", but the first letter of "ok". A refusal stops
        // at the limit, with nothing discarded.
        std::size_t discarded;
    } cases[] = {
        {"within_the_limits", many_lines(reply_line_limit - 1) + "250 end\r\n", reply_state::complete, 0},
        {"past_the_lines", many_lines(reply_line_limit + 2) + "250 end\r\n", reply_state::complete, 7 + 7 + 9},
        {"past_the_bytes", long_line, reply_state::complete, long_line.size() - reply_byte_limit},
        {"past_both", many_lines(reply_line_limit) + long_line, reply_state::complete, long_line.size()},
        {"refusal_past_the_lines", many_lines(reply_line_limit, "550"), reply_state::too_long, 0},
        {"refusal_past_the_bytes", "550 " + std::string(reply_byte_limit, 'x'), reply_state::too_long, 0},
        {"other_code_past_the_lines", many_lines(reply_line_limit + 1) + "550 no\r\n", reply_state::mixed_codes,
         7 + 3},
        {"no_code_past_the_lines", many_lines(reply_line_limit) + "ok\r\n", reply_state::no_code, 1},
    };
    for (const auto& c : cases) {
        reply_reader reader;
        start_reply(reader);
        // Set before the first byte is read, because the limits are met during the reading.
        reader.discards_overrun = true;
        std::string after = "221 next\r\n";
        std::string bytes = c.reply + after;
        std::size_t taken = 0;
        // Goes on from where the reader stopped, in pieces of up to 1000 bytes, so a limit can be
        // crossed in the middle of a piece or in a later one.
        for (std::size_t at = 0; at < bytes.size() && reader.state == reply_state::more; at += taken)
            taken = read_reply_bytes(reader, bytes.data() + at, std::min<std::size_t>(1000, bytes.size() - at));
        EXPECT_EQ(reader.state, c.state) << c.name;
        EXPECT_EQ(reader.discarded_count, c.discarded) << c.name;
        if (c.state == reply_state::complete) {
            EXPECT_EQ(reader.code, 250) << c.name;
            // Kept and discarded bytes together are all that was taken, so what remains must be
            // exactly the next reply, untouched by the discarding.
            EXPECT_EQ(bytes.size() - reader.byte_count - reader.discarded_count, after.size()) << c.name;
        }
    }
}

TEST(ReplyReading, KeepsTheFirstLineForMessages)
{
    reply_reader reader;
    start_reply(reader);
    std::string reply = "550-5.1.1 <x@y.test>: no such user\r\n550 go away\r\n";
    read_reply_bytes(reader, reply.data(), reply.size());
    EXPECT_EQ(std::string(reader.first_line, reader.first_line_length), "550-5.1.1 <x@y.test>: no such user");

    // A CR inside the line stays, to be shown escaped; the one that ends it
    // does not.
    start_reply(reader);
    std::string lone_cr = "550 no\rrecv: 250 ok\r\n";
    read_reply_bytes(reader, lone_cr.data(), lone_cr.size());
    EXPECT_EQ(std::string(reader.first_line, reader.first_line_length), "550 no\rrecv: 250 ok");

    start_reply(reader);
    std::string long_line = "554 " + std::string(300, 'z') + "\r\n";
    read_reply_bytes(reader, long_line.data(), long_line.size());
    // Cutting the kept copy does not affect the reading: the reply still runs to its real line
    // end.
    EXPECT_EQ(reader.state, reply_state::complete);
    EXPECT_EQ(reader.first_line_length, sizeof reader.first_line - 1);

    // A line cut to fit may end in a CR of its middle: that CR stays.
    start_reply(reader);
    // The code and blank are 4 bytes and the filler is sizeof first_line - 6, which puts the CR at
    // byte sizeof first_line - 1, the last one kept.
    std::string cut_at_a_cr = "554 " + std::string(sizeof reader.first_line - 6, 'z') + "\rmore\r\n";
    read_reply_bytes(reader, cut_at_a_cr.data(), cut_at_a_cr.size());
    EXPECT_EQ(std::string(reader.first_line, reader.first_line_length),
              cut_at_a_cr.substr(0, sizeof reader.first_line - 1));
}

// The hook sees each line once it is whole, in whatever pieces it came,
// without its line end, and no line after the reply or past a bad code.
TEST(ReplyReading, ShowsEachLineToTheHookAsItCompletes)
{
    const std::string long_keyword = "250 " + std::string(600, 'k') + "\r\n";
    // The same placing for the hook's limit: 4 + (reply_line_keep - 5) bytes come first, so the CR
    // is byte number reply_line_keep and the last that fits.
    const std::string cut_at_a_cr = "250 " + std::string(reply_line_keep - 5, 'z') + "\rmore\r\n";
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    } cases[] = {
        {"ehlo", {"250-mx.test hello\r\n250-STARTTLS\r\n250 AUTH PLAIN LOGIN\r\n"},
         {"250-mx.test hello", "250-STARTTLS", "250 AUTH PLAIN LOGIN"}},
        {"in_pieces", {"250-mx.te", "st\r", "\n250-8BIT", "MIME\n25", "0 SIZE 100\r\n"},
         {"250-mx.test", "250-8BITMIME", "250 SIZE 100"}},
        {"bare_code_and_inner_cr", {"250-a\rb\r\n250\r\n"}, {"250-a\rb", "250"}},
        {"cut_to_fit", {long_keyword}, {long_keyword.substr(0, reply_line_keep)}},
        // A line cut to fit may end in a CR of its middle: that CR stays.
        {"cut_at_a_cr", {cut_at_a_cr}, {cut_at_a_cr.substr(0, reply_line_keep)}},
        {"nothing_after_the_reply", {"220 go\r\n250 injected\r\n"}, {"220 go"}},
        {"bad_second_line", {"250-a\r\n251 b\r\n"}, {"250-a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> seen;
        reply_reader reader;
        // The lambda captures nothing, so the vector reaches it through the context pointer. It
        // copies the line by its length into a string that outlasts the call.
        start_reply(reader, {[](void* context, const char* line, std::size_t length) {
                                 static_cast<std::vector<std::string>*>(context)->emplace_back(line, length);
                             },
                             &seen});
        for (const std::string& piece : c.pieces)
            read_reply_bytes(reader, piece.data(), piece.size());
        EXPECT_EQ(seen, c.lines);
    }
}

std::string lines_of(const std::string& line, int count)
{
    std::string lines;
    for (int at = 0; at < count; at++)
        lines += line;
    return lines;
}

// Why a reply is no answer at all is said without ending the run: the
// transport ends it with this reason behind "Bad reply from the server: ".
TEST(ReplyReading, SaysWhyAReplyIsNoSmtpReply)
{
    // Three digits alone do not make an SMTP reply: 999, 100 and 000 are turned down, while 421,
    // though a refusal, is a proper answer. The escape byte must come out as the four characters
    // \x1b, so that a server cannot drive the user's terminal. The 101 lines are only 707 bytes,
    // so it is the line limit they break.
    const struct {
        std::string reply;
        const char* reason;   // null: an SMTP reply
    } cases[] = {
        {"hello\r\n", "no three-digit code\n"},
        {"999 hello\r\n", "no SMTP reply code: 999 hello\n"},
        {"100 go on\r\n", "no SMTP reply code: 100 go on\n"},
        {"000 \x1b[2J queued\r\n", "no SMTP reply code: 000 \\x1b[2J queued\n"},
        {"250-a\r\n550 b\r\n", "its lines carry codes 250 and 550\n"},
        {lines_of("250-a\r\n", 101), "over 65536 bytes or 100 lines\n"},
        {"250 ok\r\n", nullptr},
        {"421 closing\r\n", nullptr},
    };
    for (const auto& c : cases) {
        reply_reader reader;
        start_reply(reader);
        read_reply_bytes(reader, c.reply.data(), c.reply.size());
        char reason[bad_reply_reason_size];
        bool bad = bad_reply_reason(reader, reason);
        EXPECT_EQ(bad, c.reason != nullptr) << testing::PrintToString(c.reply.substr(0, 20));
        // The text is looked at only when a reason was both given and expected; a mismatch of the
        // two has already been reported above.
        if (bad && c.reason != nullptr) {
            EXPECT_STREQ(reason, c.reason) << testing::PrintToString(c.reply.substr(0, 20));
        }
    }
}

}  // namespace
