/*
 * Checks how a command line is read into options and how the password is then fetched. A table
 * drives read_options: each row's arguments become an argv, and the outcome is either a refusal
 * text or a filled command_line. The password tests hand a command_line to read_password, which
 * returns null with the caller's buffer filled, or returns the refusal. The source is a file or
 * pipe, an environment variable, or, when neither is named, the terminal. For the terminal a child
 * process runs on a pseudo-terminal while the parent plays the user.
 */
#include "cli/options.h"
#include "cli/password.h"

#include "support/unit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// The fields with defaults say what read_options yields when no option changes them, so a row
// states them only as far as it differs. They are compared only when refusal is empty, which is
// why the refused rows leave them out.
struct options_case {
    const char* name;
    std::vector<std::string> arguments;  // after the program name
    std::string refusal;                 // empty: accepted
    // When accepted: what the options come to.
    tls_mode tls = tls_mode::none;
    unsigned short port = 25;
    std::string helo = "SMTPmail";
    // An index into argv, where the program name is 0. With "--helo", "x" and "--" in front, the
    // options take 1 to 3 and the first positional argument is at 4.
    int first_argument = 1;
};

class Options : public testing::TestWithParam<options_case> {};

TEST_P(Options, AreReadBeforeThePositionalArguments)
{
    // The pointers pushed here borrow the parameter's own strings, which outlive this test body,
    // so what line keeps of them is still valid in the checks below.
    std::vector<const char*> argv = {"quillet"};
    for (const std::string& argument : GetParam().arguments)
        argv.push_back(argument.c_str());
    command_line line;
    const char* refusal = read_options(static_cast<int>(argv.size()), argv.data(), line);
    if (!GetParam().refusal.empty()) {
        // Must stop the test on null: the next line compares the pointer with a std::string, which
        // is undefined for a null pointer.
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(refusal, GetParam().refusal);
        return;
    }
    ASSERT_EQ(refusal, nullptr) << refusal;
    EXPECT_EQ(line.submission.tls, GetParam().tls);
    EXPECT_EQ(line.submission.port, GetParam().port);
    EXPECT_EQ(line.submission.helo_name, GetParam().helo);
    EXPECT_EQ(line.first_argument, GetParam().first_argument);
}

// Stands behind the options in the rows built by with(). For {"--tls"} the argv has "h" at index
// 2, the first_argument that row expects.
const std::vector<std::string> positional = {"h", "a", "b", "s"};

// Takes its list by value, so appending the positional arguments changes a copy of the row's
// options.
std::vector<std::string> with(std::vector<std::string> options)
{
    options.insert(options.end(), positional.begin(), positional.end());
    return options;
}

const std::string no_port = " is no port: a number from 1 to 65535\n";

// Where an option is given twice the last one counts: "--port 1 --port 65535" ends with 65535, and
// passing both shows that either bound is accepted. The missing-value rows go without with(),
// since "h" would otherwise be taken as the value. Limits are tried one step outside: 0 and 65536
// for a port, 256 bytes for a name. The twenty-digit port is there for a number that overflows an
// integer while it is being read.
INSTANTIATE_TEST_SUITE_P(Cases, Options, testing::Values(
    options_case{"none", positional, ""},
    options_case{"none_and_nothing", {}, ""},
    options_case{"tls_on_465", with({"--tls"}), "", tls_mode::implicit, 465, "SMTPmail", 2},
    options_case{"starttls_on_587", with({"--starttls"}), "", tls_mode::starttls, 587, "SMTPmail", 2},
    options_case{"port_over_the_mode", with({"--starttls", "--port", "2525"}), "", tls_mode::starttls, 2525, "SMTPmail", 4},
    options_case{"port_bounds", with({"--port", "1", "--port", "65535"}), "", tls_mode::none, 65535, "SMTPmail", 5},
    options_case{"port_leading_zeros", with({"--port", "00587"}), "", tls_mode::none, 587, "SMTPmail", 3},
    options_case{"helo", with({"--helo", "mail.example.test"}), "", tls_mode::none, 25, "mail.example.test", 3},
    options_case{"helo_address_literal", with({"--helo", "[192.0.2.1]"}), "", tls_mode::none, 25, "[192.0.2.1]", 3},
    // "--" ends the options, and is no positional argument itself; an
    // argument of one "-" is a host name as far as the options go.
    options_case{"double_dash_ends", with({"--helo", "x", "--"}), "", tls_mode::none, 25, "x", 4},
    options_case{"single_dash_is_positional", {"-", "--tls"}, "", tls_mode::none, 25, "SMTPmail", 1},
    options_case{"value_may_begin_with_dashes", with({"--helo", "--tls"}), "", tls_mode::none, 25, "--tls", 3},
    options_case{"after_positional_not_read", {"h", "--tls", "b", "s"}, "", tls_mode::none, 25, "SMTPmail", 1},
    options_case{"unknown", with({"--tls", "--verbose"}), "Unknown option --verbose (see --help)\n"},
    options_case{"unknown_short_form", with({"--tl"}), "Unknown option --tl (see --help)\n"},
    options_case{"missing_value", {"--port"}, "--port needs a value\n"},
    options_case{"missing_value_after_others", {"--tls", "--user"}, "--user needs a value\n"},
    options_case{"port_zero", with({"--port", "0"}), "--port 0" + no_port},
    options_case{"port_too_high", with({"--port", "65536"}), "--port 65536" + no_port},
    options_case{"port_far_too_high", with({"--port", "99999999999999999999"}), "--port 99999999999999999999" + no_port},
    options_case{"port_empty", with({"--port", ""}), "--port " + no_port},
    options_case{"port_signed", with({"--port", "+25"}), "--port +25" + no_port},
    options_case{"port_with_blank", with({"--port", "25 "}), "--port 25 " + no_port},
    options_case{"port_by_name", with({"--port", "smtp"}), "--port smtp" + no_port},
    options_case{"tls_and_starttls", with({"--tls", "--starttls"}),
                 "--tls and --starttls exclude each other: TLS from the first byte, or after STARTTLS\n"},
    options_case{"user_in_the_clear", with({"--user", "u", "--password-env", "P"}),
                 "--user needs --tls or --starttls: the password would go out in the clear\n"},
    options_case{"both_password_options", with({"--tls", "--user", "u", "--password-env", "P", "--password-file", "f"}),
                 "--password-file and --password-env exclude each other: the password comes from one\n"},
    options_case{"password_without_user", with({"--tls", "--password-file", "f"}),
                 "--password-file is the password of --user NAME, which is not given\n"},
    options_case{"ca_file_without_tls", with({"--ca-file", "ca.pem"}),
                 "--ca-file is the trust of --tls or --starttls, neither of which is given\n"},
    options_case{"helo_empty", with({"--helo", ""}), "--helo takes a host name or address literal of 1 to 255 bytes, with no blank or control byte\n"},
    options_case{"helo_with_line_end", with({"--helo", "x\r\nMAIL FROM:<a@b>"}), "--helo takes a host name or address literal of 1 to 255 bytes, with no blank or control byte\n"},
    options_case{"helo_with_blank", with({"--helo", "two words"}), "--helo takes a host name or address literal of 1 to 255 bytes, with no blank or control byte\n"},
    options_case{"helo_too_long", with({"--helo", std::string(256, 'h')}), "--helo takes a host name or address literal of 1 to 255 bytes, with no blank or control byte\n"},
    options_case{"user_too_long", with({"--tls", "--user", std::string(256, 'u'), "--password-env", "P"}), "--user is too long: at most 255 bytes\n"}));

// A password file in a directory of the test's own, with the mode given.
class PasswordSource : public testing::Test {
protected:
    std::string directory;
    // Holds borrowed pointers, so the string behind password_file or password_env must live until
    // read_password has returned.
    command_line line{};
    char password[password_size];

    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array, and
        // directory is copied from it only afterwards.
        char pattern[] = "/tmp/quillet-password-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        line.submission.user = "alice";
        // Filled with a byte other than NUL so that wiped() can hold only after read_password has
        // cleared the buffer itself.
        memset(password, 'x', sizeof password);
    }
    void TearDown() override
    {
        std::string command = "rm -rf '" + directory + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    // Uses one name for every file of a test, so a second call replaces the first file's content.
    // O_TRUNC is what drops the rest of a longer earlier password.
    std::string file(const std::string& content, mode_t mode = 0600)
    {
        std::string name = directory + "/password";
        int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        EXPECT_NE(descriptor, -1);
        EXPECT_EQ(write(descriptor, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(descriptor);
        // The mode given to open counts only when the file is created, and the umask cuts it even
        // then. Going from 0640 to 0604 on the same file takes this chmod.
        EXPECT_EQ(chmod(name.c_str(), mode), 0);
        return name;
    }
    // The refusal, or "" with the password read.
    std::string from_file(const std::string& content, mode_t mode = 0600)
    {
        std::string name = file(content, mode);
        // Points into the local name, which ends with this function; a test that calls
        // read_password itself afterwards sets password_file anew first.
        line.password_file = name.c_str();
        const char* refusal = read_password(line, password);
        return refusal != nullptr ? refusal : "";
    }
    // Looks at the whole array and not just its first byte, because a NUL in front would make the
    // string empty while the rest of a password stayed in memory.
    bool wiped() const
    {
        for (char byte : password)
            if (byte != '\0')
                return false;
        return true;
    }
};

TEST_F(PasswordSource, FileGivesItsFirstLineWithoutTheLineEnd)
{
    // The three ways a first line may end: LF with more behind it, CR LF, and the end of the file
    // with no line end.
    for (const char* content : {"s3cret\nsecond line\n", "s3cret\r\n", "s3cret"}) {
        ASSERT_EQ(from_file(content), "") << content;
        EXPECT_STREQ(password, "s3cret") << content;
    }
    // A CR inside the line is the password's.
    ASSERT_EQ(from_file("a\rb\n"), "");
    EXPECT_STREQ(password, "a\rb");
}

TEST_F(PasswordSource, FileOthersMayReadIsRefusedAndAPipeIsNot)
{
    // 0640 opens the file to its group and 0604 to others, so the two calls try the two halves of
    // the check separately.
    EXPECT_EQ(from_file("s3cret\n", 0640), "--password-file " + directory + "/password may be read by its group or "
              "others: make it the owner's alone (chmod 600), or hand the password over through a pipe\n");
    EXPECT_TRUE(wiped());
    EXPECT_NE(from_file("s3cret\n", 0604), "");
    // Has to be the last use of file() here: an ordinary user cannot open a 0400 file for writing
    // again.
    EXPECT_EQ(from_file("s3cret\n", 0400), "");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Ten bytes fit in the pipe's buffer, so this write returns although nobody is reading yet.
    ASSERT_EQ(write(ends[1], "piped\nrest", 10), 10);
    // With the write end closed the pipe has an end of file, and a reader that goes on past the
    // first line cannot wait for ever.
    close(ends[1]);
    std::string name = "/dev/fd/" + std::to_string(ends[0]);
    line.password_file = name.c_str();
    EXPECT_EQ(read_password(line, password), nullptr);
    EXPECT_STREQ(password, "piped");
    close(ends[0]);
}

TEST_F(PasswordSource, RefusalsNameTheSource)
{
    std::string name = directory + "/password";
    EXPECT_EQ(from_file(""), "The password from --password-file " + name + " is empty\n");
    // The first line alone decides: it is empty, and the text on the second does not stand in for
    // it.
    EXPECT_EQ(from_file("\r\nsecond"), "The password from --password-file " + name + " is empty\n");
    // 255 bytes is the longest password taken; the next call, one byte longer, is refused.
    EXPECT_EQ(from_file(std::string(255, 'p') + "\n"), "");
    EXPECT_EQ(strlen(password), 255u);
    EXPECT_EQ(from_file(std::string(256, 'p')), "The password from --password-file " + name +
              " is too long: at most 255 bytes\n");
    // The buffer held the 255 bytes of the accepted password before the refused call, so this also
    // shows that none of them is left over.
    EXPECT_TRUE(wiped());
    line.password_file = nullptr;
    std::string missing = directory + "/missing";
    line.password_file = missing.c_str();
    EXPECT_STREQ(read_password(line, password), ("--password-file " + missing + " cannot be read: No such file or "
                                                 "directory\n").c_str());
    // A directory can be opened for reading, and it is the read that fails with this error, so a
    // failure later than the open is covered too.
    line.password_file = directory.c_str();
    EXPECT_STREQ(read_password(line, password), ("--password-file " + directory + " cannot be read: Is a "
                                                 "directory\n").c_str());
}

TEST_F(PasswordSource, EnvironmentGivesTheValueWhole)
{
    line.password_env = "QUILLET_TEST_PASSWORD";
    // The variable may have been inherited from whoever started the tests.
    unsetenv("QUILLET_TEST_PASSWORD");
    EXPECT_STREQ(read_password(line, password), "--password-env QUILLET_TEST_PASSWORD is not set\n");
    setenv("QUILLET_TEST_PASSWORD", "", 1);
    EXPECT_STREQ(read_password(line, password), "The password from --password-env QUILLET_TEST_PASSWORD is empty\n");
    setenv("QUILLET_TEST_PASSWORD", "two words\tand more", 1);
    EXPECT_EQ(read_password(line, password), nullptr);
    EXPECT_STREQ(password, "two words\tand more");
    setenv("QUILLET_TEST_PASSWORD", std::string(256, 'p').c_str(), 1);
    EXPECT_STREQ(read_password(line, password),
                 "The password from --password-env QUILLET_TEST_PASSWORD is too long: at most 255 bytes\n");
    // The environment belongs to the whole process, so it is cleared for the tests that run later.
    unsetenv("QUILLET_TEST_PASSWORD");
}

}  // namespace

namespace {

// Reads from the pseudo-terminal's master until `text` has come, or it ends.
std::string read_until(int master, const std::string& text)
{
    std::string seen;
    char piece[256];
    // Searches all that has come so far, as the text may be split over two reads. What follows it
    // in the same piece is kept as well.
    while (seen.find(text) == std::string::npos) {
        ssize_t count = read(master, piece, sizeof piece);
        // On Linux reading the master fails once no process has the slave open, so a child that
        // quits early ends the wait.
        if (count <= 0)
            break;
        seen.append(piece, static_cast<std::size_t>(count));
    }
    return seen;
}

// read_password in a child whose controlling terminal is a new pseudo-
// terminal: what it wrote on the terminal, and the password it read.
struct terminal_run {
    std::string shown;
    std::string password;
    bool echo_back_on;
};

// The child asks and reports through a pipe; the parent waits for the prompt, types, collects the
// report and only then reaps the child. Typing before the prompt could reach the terminal while
// its echo is still on, and the password would show up in the output.
terminal_run ask_on_a_terminal(const std::string& typed)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_NE(master, -1);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    std::string slave_name = ptsname(master);
    int result[2];
    EXPECT_EQ(pipe(result), 0);
    pid_t child = fork();
    if (child == 0) {
        // A session of its own, whose first terminal opened becomes its
        // controlling one: /dev/tty.
        setsid();
        // Opened without O_NOCTTY, which would keep it from becoming the controlling terminal. It
        // stays open so that its settings can be read after read_password is done.
        int slave = open(slave_name.c_str(), O_RDWR);
        command_line line{};
        line.submission.user = "alice";
        char password[password_size];
        // Neither password_file nor password_env is set, which leaves the terminal as the source.
        const char* refusal = read_password(line, password);
        termios settings;
        tcgetattr(slave, &settings);
        std::string answer = std::string(refusal ? refusal : password) + "|" +
                             ((settings.c_lflag & ECHO) ? "echo" : "quiet");
        (void)!write(result[1], answer.data(), answer.size());
        // _exit leaves out the exit handlers and the stdio buffers copied from the parent, so the
        // test program does not finish a second time in the child.
        _exit(0);
    }
    // Without this the parent would hold a write end itself, and the loop reading the answer would
    // never see its end.
    close(result[1]);
    terminal_run run;
    run.shown = read_until(master, "Password for alice: ");
    EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    std::string answer;
    char piece[512];
    for (ssize_t count; (count = read(result[0], piece, sizeof piece)) > 0;)
        answer.append(piece, static_cast<std::size_t>(count));
    // The terminal turns the child's "\n" into CR LF on its way to the master, hence the "\r\n"
    // that the test expects after the prompt.
    run.shown += read_until(master, "\n");
    int status;
    waitpid(child, &status, 0);
    close(result[0]);
    close(master);
    // Split at the last '|', so a password may hold one itself: "s3cret|echo" gives "s3cret" and
    // "echo". With no answer at all the password is empty and echo_back_on is false.
    run.password = answer.substr(0, answer.rfind('|'));
    run.echo_back_on = answer.substr(answer.rfind('|') + 1) == "echo";
    return run;
}

TEST(PasswordTerminal, IsAskedWithItsEchoOffAndPutBack)
{
    terminal_run run = ask_on_a_terminal("s3cret\n");
    EXPECT_EQ(run.password, "s3cret");
    // The prompt, then only the line end the hidden Enter left: no echo.
    EXPECT_EQ(run.shown, "Password for alice: \r\n");
    EXPECT_TRUE(run.echo_back_on);
}

}  // namespace
