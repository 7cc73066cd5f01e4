#include "cli/body.h"

#include "cli/mail_job.h"
#include "message/quoted_printable.h"
#include "message/wire.h"
#include "platform/system.h"
#include "report/transcript.h"
#include "smtp/transport.h"
#include "support/skip.h"
#include "support/unit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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
    end_text(reader);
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
    for (const auto& c : cases)
        for (std::size_t piece : {1u, 2u, 4096u})
            EXPECT_EQ(text_of(c.raw, piece), c.text)
                << "raw: " << testing::PrintToString(c.raw) << " in pieces of " << piece;
}

TEST(TextReading, CutsAtTheLimitAfterTranslation)
{
    std::string x(body_limit - 1, 'x');
    EXPECT_EQ(text_of(std::string(body_limit + 5, 'x'), 4096), std::string(body_limit, 'x'));
    EXPECT_EQ(text_of(x + "\r\nmore", 4096), x + "\n");
    EXPECT_EQ(text_of(x + "\ry", 7), x + "\r");
    EXPECT_EQ(text_of(std::string(body_limit, '\n'), 4096).size(), body_limit);
}

// Whether the file holds more text than fits, whatever the pieces.
TEST(TextReading, TellsWhetherTheFileGoesOn)
{
    std::string x(body_limit - 1, 'x');
    const struct {
        std::string raw;
        bool cut;
    } cases[] = {
        {x + "y", false},
        {x + "yz", true},
        {x + "y\x1a" + "z", false},
        {x + "\r\n", false},
        {x + "\r\r", true},
        {x + "\r\n\n", true},
        {x + "\r", false},
    };
    for (const auto& c : cases)
        for (std::size_t piece : {1u, 4096u, 40000u}) {
            std::string text(body_limit, '\0');
            text_reader reader;
            start_text(reader);
            for (std::size_t at = 0; at < c.raw.size(); at += piece)
                if (!add_file_bytes(reader, c.raw.data() + at, std::min(piece, c.raw.size() - at), text.data(),
                                    body_limit))
                    break;
            EXPECT_EQ(reader.cut, c.cut) << testing::PrintToString(c.raw.substr(body_limit - 2)) << " in pieces of "
                                         << piece;
        }
}

class LoadBody : public testing::Test {
protected:
    std::filesystem::path dir;
    mail_job job{};
    message_body body{};

    // A directory no other run shares, even one started at the same moment.
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillet-body-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void name(const std::string& file_name)
    {
        std::snprintf(job.body_file_name, sizeof job.body_file_name, "%s", file_name.c_str());
    }
    void write(const std::string& file_name, const std::string& bytes)
    {
        std::ofstream(dir / file_name, std::ios::binary) << bytes;
        name((dir / file_name).string());
    }

    // Loads the job's file as a run does: what stops the run (or null), and
    // what the transcript said meanwhile.
    struct loaded {
        const char* refusal;
        std::string said;
    };
    loaded load(message_body& into)
    {
        testing::internal::CaptureStderr();
        const char* refusal = load_body(job.body_file_name, into);
        return {refusal, captured_transcript()};
    }
    loaded load() { return load(body); }
};

TEST_F(LoadBody, ReadsTheTranslatedText)
{
    write("b.txt", "one\r\ntwo\r\n\x1aignored");
    auto [refusal, said] = load();
    EXPECT_EQ(refusal, nullptr);
    EXPECT_TRUE(body.present);
    EXPECT_EQ(std::string(body.body_bytes, body.body_count), "one\ntwo\n");
    EXPECT_EQ(said, "8 bytes readed from " + (dir / "b.txt").string() + " \n");
}

TEST_F(LoadBody, KeepsALoneCrAtTheEndOfTheFile)
{
    write("b.txt", "last line\r");
    EXPECT_EQ(load().refusal, nullptr);
    EXPECT_EQ(std::string(body.body_bytes, body.body_count), "last line\r");
}

TEST_F(LoadBody, MissingFileMeansNoBody)
{
    name((dir / "absent.txt").string());
    loaded absent = load();
    EXPECT_EQ(absent.refusal, nullptr);
    EXPECT_EQ(absent.said,
              "Cannot open " + (dir / "absent.txt").string() +
                  ": No such file or directory; the message goes out without a body\n");
    EXPECT_FALSE(body.present);
}

TEST_F(LoadBody, ADirectoryThatOpensButCannotBeReadStopsTheRun)
{
    name(dir.string());
    const char* refusal = load_body(job.body_file_name, body);
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(std::string(refusal), "Cannot read " + dir.string() + ": Is a directory\n");
}

// A directory that does not even open (Windows opens none; here, one that
// its user may not read) is still a mistake to say, not a missing body.
TEST_F(LoadBody, ADirectoryIsRefusedBeforeItIsOpened)
{
    std::filesystem::path closed = dir / "closed";
    // mkdtemp's directory is its owner's alone: others must reach into it.
    std::filesystem::permissions(dir, std::filesystem::perms::group_exec | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    std::filesystem::create_directory(closed);
    std::filesystem::permissions(closed, std::filesystem::perms::none);
    name(closed.string());
    // Permissions bind only those without the powers of root: root tries
    // as nobody, who may not be mapped in a user namespace.
    if (geteuid() == 0) {
        pid_t child = fork();
        if (child == 0)
            _exit(setuid(65534) == 0 ? 0 : 1);
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            SKIP_OR_FAIL_IN_CI("root cannot become uid 65534 here (not mapped in this user namespace?)");
        }
    }
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && setuid(65534) != 0)
                std::exit(3);
            if (std::fopen(closed.c_str(), "rb") != nullptr)
                std::exit(4);  // it opens after all: this would test nothing
            const char* refusal = load_body(job.body_file_name, body);
            std::exit(refusal != nullptr && refusal == "Cannot read " + closed.string() + ": Is a directory\n" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(LoadBody, AReadErrorStopsTheRunInsteadOfSendingPartOfABody)
{
    // Opens, then fails with EIO at its first read.
    name("/proc/self/mem");
    const char* refusal = load_body(job.body_file_name, body);
    ASSERT_NE(refusal, nullptr);
    EXPECT_STREQ(refusal, "Cannot read /proc/self/mem: Input/output error\n");
    EXPECT_FALSE(body.present);
}

TEST_F(LoadBody, RefusesANameThatLeavesNoRoomInTheBeginFileLine)
{
    // "begin file :" (12) + name + " " + digits + " bytes" + CR LF must
    // fit the 512-byte line; the empty line after it is a line of its own.
    // The name is made long with "./" steps: no one part of it may pass the
    // system's limit of 255.
    std::string base = (dir / "").string();
    std::string fits = (490 - base.size()) % 2 == 0 ? "ff" : "f";
    while (base.size() + fits.size() < 490)
        fits = "./" + fits;
    fits = base + fits;  // + "1" digit: 512 octets
    write(fits.substr(base.size()), "x");
    EXPECT_EQ(load().refusal, nullptr);

    write(fits.substr(base.size()) + "g", "x");
    const char* refusal = load().refusal;
    ASSERT_NE(refusal, nullptr);
    EXPECT_STREQ(refusal, "TextFile is too long for a 1-byte body: at most 490 bytes\n");
}

TEST_F(LoadBody, ReadsInPlaceUpToTheCutWhateverTheLineEnds)
{
    std::string x(body_limit - 1, 'x');
    std::string crlf_lines, lf_lines;
    for (int line = 0; line < 500; line++) {
        crlf_lines += std::string(78, 'a' + line % 26) + "\r\n";
        lf_lines += std::string(78, 'a' + line % 26) + "\n";
    }
    const struct {
        std::string file, text;
    } cases[] = {
        {crlf_lines, lf_lines.substr(0, body_limit)},
        {"\r\r\n" + crlf_lines, "\r\n" + lf_lines.substr(0, body_limit - 2)},
        // The last byte of the text is a CR: the byte after it is read to
        // tell a CR LF, which becomes an LF, from a lone CR.
        {x + "\r\nmore", x + "\n"},
        {x + "\rmore", x + "\r"},
        {x + "\r", x + "\r"},
        {x + "\r\x1a\n", x + "\r"},
        {"a\r\nb\x1a" + crlf_lines, "a\nb"},
    };
    for (const auto& c : cases) {
        write("b.txt", c.file);
        EXPECT_EQ(load().refusal, nullptr);
        EXPECT_EQ(std::string(body.body_bytes, body.body_count), c.text)
            << "file of " << c.file.size() << " bytes: " << testing::PrintToString(c.file.substr(c.file.size() - 6));
    }
}

// The read goes into the body's array up to the limit and no further:
// neither into the rest of the array (room for the cut marker, then for the
// wire form made in place) nor past it. A read past the limit stays inside
// this one object, where no sanitizer looks. The marker's own room is the
// program's to write.
TEST_F(LoadBody, ReadsNothingPastTheLimit)
{
    struct watched_body {
        message_body body;
        char after[4096];
    };
    auto watched = std::make_unique<watched_body>();
    constexpr std::size_t kept = body_limit + cut_marker_room;
    constexpr std::size_t rest_of_array = sizeof watched->body.body_bytes - kept;
    for (const std::string& file : {std::string(2 * body_limit, 'x'), std::string(body_limit + 1, '\n')}) {
        write("b.txt", file);
        std::memset(watched->body.body_bytes + kept, '#', rest_of_array);
        std::memset(watched->after, '#', sizeof watched->after);
        EXPECT_EQ(load(watched->body).refusal, nullptr);
        EXPECT_EQ(watched->body.body_count, body_limit);
        std::string beyond = std::string(watched->body.body_bytes + kept, rest_of_array) +
                             std::string(watched->after, sizeof watched->after);
        EXPECT_EQ(beyond.find_first_not_of('#'), std::string::npos)
            << "written past the text and its marker, " << beyond.find_first_not_of('#') << " bytes after them";
    }
}

TEST_F(LoadBody, NoBodyGoesOutAsItIs)
{
    EXPECT_EQ(body.form.form, text_form::as_it_is);
}

}  // namespace
