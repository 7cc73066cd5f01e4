/*
 * Checks how the raw bytes of a body file become message text, first with the piecewise reader
 * alone, then with load_body on real paths. text_of runs the reader in its required order: start,
 * pieces until one is refused, end. The fixture puts a path into the job, and load_body fills the
 * body from it. A null result lets the run go on, with or without a body; anything else is the
 * text of the refusal.
 */
#include "cli/body.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Reads raw bytes as text, handing them over `piece` bytes at a time.
std::string text_of(const std::string& raw, std::size_t piece, std::size_t size = body_limit)
{
    std::string text(size, '\0');
    text_reader reader;
    start_text(reader);
    for (std::size_t at = 0; at < raw.size(); at += piece)
        if (!add_file_bytes(reader, raw.data() + at, std::min(piece, raw.size() - at), text.data(), size))
            break;
    // Whether a CR belongs to a line end depends on the byte after it, so the reader must be told
    // that none will come before its count is final.
    end_text(reader, text.data(), size);
    text.resize(reader.count);
    return text;
}

TEST(TextReading, TranslatesLikeTextMode)
{
    const struct {
        std::string raw, text;
    } cases[] = {
        {"", ""},
        {"a\r\nb\r\n", "a\nb\n"},
        {"lone\rcr", "lone\rcr"},
        {"ends in cr\r", "ends in cr\r"},
        {"\r\r\n", "\r\n"},
        {"\r\r", "\r\r"},
        {"stop\x1ahere", "stop"},
        {"\x1a", ""},
        {"cr then stop\r\x1a", "cr then stop\r"},
        {"unix\nlines\n", "unix\nlines\n"},
        {std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
    };
    // Small pieces part a CR from its LF: in twos, "a\r\nb\r\n" arrives as "a\r", "\nb", "\r\n",
    // and the first pair must still become one "\n".
    for (const auto& c : cases)
        for (std::size_t piece : {1u, 2u, 4096u})
            EXPECT_EQ(text_of(c.raw, piece), c.text)
                << "raw: " << testing::PrintToString(c.raw) << " in pieces of " << piece;
}

TEST(TextReading, CutsAtTheLimitAfterTranslation)
{
    // Leaves room for one byte. CR LF fits because it counts as the single "\n" it becomes; in
    // "\ry" the lone CR takes the last place and the y is cut.
    std::string x(body_limit - 1, 'x');
    EXPECT_EQ(text_of(std::string(body_limit + 5, 'x'), 4096), std::string(body_limit, 'x'));
    EXPECT_EQ(text_of(x + "\r\nmore", 4096), x + "\n");
    EXPECT_EQ(text_of(x + "\ry", 7), x + "\r");
    EXPECT_EQ(text_of(std::string(body_limit, '\n'), 4096).size(), body_limit);
}

class LoadBody : public testing::Test {
protected:
    // The test's name in the path keeps one test's files from another, as TearDown removes the
    // whole directory.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("quillet-body-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                 "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    mail_job job{};
    message_body body{};

    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void name(const std::string& file_name)
    {
        std::snprintf(job.body_file_name, sizeof job.body_file_name, "%s", file_name.c_str());
    }
    void write(const std::string& file_name, const std::string& bytes)
    {
        // The temporary stream closes at the end of the statement, so the bytes are on file before
        // load_body opens it; binary mode keeps each CR as given.
        std::ofstream(dir / file_name, std::ios::binary) << bytes;
        name((dir / file_name).string());
    }
};

TEST_F(LoadBody, ReadsTheTranslatedText)
{
    write("b.txt", "one\r\ntwo\r\n\x1aignored");
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_body(job, body), nullptr);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(body.present);
    EXPECT_EQ(std::string(body.body_bytes, body.body_count), "one\ntwo\n");
    // The count is of translated bytes before the 0x1a: 4 for "one\n" and 4 for "two\n".
    EXPECT_EQ(said, "8 bytes readed from " + (dir / "b.txt").string() + " \n");
}

TEST_F(LoadBody, MissingFileMeansNoBody)
{
    name((dir / "absent.txt").string());
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_body(job, body), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cannot open " + (dir / "absent.txt").string() +
                  ": No such file or directory; the message goes out without a body\n");
    EXPECT_FALSE(body.present);
}

TEST_F(LoadBody, ADirectoryThatOpensButCannotBeReadStopsTheRun)
{
    // Linux lets a directory be opened for reading and fails only the read, so this gets past the
    // missing-file case.
    name(dir.string());
    const char* refusal = load_body(job, body);
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(std::string(refusal), "Cannot read " + dir.string() + ": Is a directory\n");
}

TEST_F(LoadBody, AReadErrorStopsTheRunInsteadOfSendingPartOfABody)
{
    // Opens, then fails with EIO at its first read.
    name("/proc/self/mem");
    const char* refusal = load_body(job, body);
    ASSERT_NE(refusal, nullptr);
    EXPECT_STREQ(refusal, "Cannot read /proc/self/mem: Input/output error\n");
    EXPECT_FALSE(body.present);
}

TEST_F(LoadBody, RefusesANameThatLeavesNoRoomInTheBeginFileLine)
{
    // 12 + name + 1 + digits + 10 bytes must fit the 128-byte line.
    std::string base = (dir / "").string();
    // 12 + 104 + 1 + 1 + 10 is exactly 128, so one more character is refused. The directory's path
    // must be shorter than 104, or the subtraction wraps.
    std::string fits = base + std::string(104 - base.size(), 'f');  // + "1" digit = 105
    write(fits.substr(base.size()), "x");
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_body(job, body), nullptr);
    // Ends the capture even though its text is not needed: gtest allows one capture of a stream at
    // a time.
    testing::internal::GetCapturedStderr();

    write(fits.substr(base.size()) + "g", "x");
    testing::internal::CaptureStderr();
    const char* refusal = load_body(job, body);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(refusal, nullptr);
    EXPECT_STREQ(refusal, "TextFile is too long for a 1-byte body: at most 104 characters\n");
}

}  // namespace
