#include "platform/system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child: a mount namespace of its own whose /dev is empty, as in a
// chroot or sandbox without /dev/null. False when the system does not allow
// it.
bool hide_dev_null()
{
    return unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("none", "/dev", "tmpfs", 0, nullptr) == 0 && access("/dev/null", F_OK) != 0;
}

// Why /dev/null cannot be hidden here, or empty.
std::string cannot_hide_dev_null()
{
    pid_t child = fork();
    if (child == 0)
        _exit(hide_dev_null() ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "no user and mount namespace to hide /dev/null in";
}

bool skip_or_fail(const std::string& reason)
{
    if (reason.empty())
        return false;
    if (const char* ci = std::getenv("CI"); ci != nullptr && std::strcmp(ci, "true") == 0)
        ADD_FAILURE() << reason;
    return true;
}

// The checks run in the child, whose standard error is closed: its exit
// code tells which failed.
[[noreturn]] void hold_closed_streams_without_dev_null()
{
    if (!hide_dev_null())
        _exit(10);
    int spare = dup(STDOUT_FILENO);   // the lowest free descriptor above 2: a pipe's other end
    close(spare);
    close(STDIN_FILENO);
    close(STDERR_FILENO);
    if (!open_closed_standard_streams())
        _exit(11);
    struct stat input;
    struct stat error;
    if (fstat(STDIN_FILENO, &input) != 0 || !S_ISFIFO(input.st_mode) || fstat(STDERR_FILENO, &error) != 0 ||
        !S_ISFIFO(error.st_mode))
        _exit(12);
    char byte;
    if (read(STDIN_FILENO, &byte, 1) != 0)   // the end of the file
        _exit(13);
    std::signal(SIGPIPE, SIG_IGN);
    if (write(STDERR_FILENO, "x", 1) != -1)   // it reaches nothing
        _exit(14);
    if (fcntl(spare, F_GETFD) != -1)   // no other end left open
        _exit(15);
    _exit(0);
}

[[noreturn]] void hold_closed_stream_without_a_descriptor_to_spare()
{
    if (!hide_dev_null())
        _exit(10);
    close(STDERR_FILENO);
    // No descriptor beyond 2 to be had: a pipe cannot be made.
    rlimit three{3, 3};
    setrlimit(RLIMIT_NOFILE, &three);
    _exit(open_closed_standard_streams() ? 11 : 0);
}

// A child's standard streams as `closed` names them closed (e.g. "02"),
// then held: each closed one is opened where it was (on /dev/null, or
// without it on a pipe whose other end is gone), each open one left as it
// was, and nothing else stays open: the socket that comes next takes the
// descriptor it would take with all three open (3, in the program). The
// exit code tells which check failed.
[[noreturn]] void hold_and_check(const std::string& closed, bool without_dev_null)
{
    if (without_dev_null && !hide_dev_null())
        _exit(10);
    int next_free = dup(STDIN_FILENO);    // above 2: the death test's own pipe may hold 3
    close(next_free);
    struct stat before[3];
    for (int descriptor = 0; descriptor < 3; descriptor++)
        fstat(descriptor, &before[descriptor]);
    for (char name : closed)
        close(name - '0');
    if (!open_closed_standard_streams())
        _exit(11);
    struct stat dev_null {};
    stat("/dev/null", &dev_null);
    for (int descriptor = 0; descriptor < 3; descriptor++) {
        struct stat now;
        if (fstat(descriptor, &now) != 0)
            _exit(20 + descriptor);
        bool was_closed = closed.find(static_cast<char>('0' + descriptor)) != std::string::npos;
        bool as_it_was = now.st_dev == before[descriptor].st_dev && now.st_ino == before[descriptor].st_ino;
        bool held = without_dev_null ? S_ISFIFO(now.st_mode) : S_ISCHR(now.st_mode) && now.st_rdev == dev_null.st_rdev;
        if (was_closed ? !held : !as_it_was)
            _exit(30 + descriptor);
    }
    _exit(dup(STDIN_FILENO) == next_free ? 0 : 40);
}

class ClosedStandardStreamsHeld : public testing::TestWithParam<std::string> {};

TEST_P(ClosedStandardStreamsHeld, OnDevNull)
{
    EXPECT_EXIT(hold_and_check(GetParam(), false), testing::ExitedWithCode(0), "");
}

TEST_P(ClosedStandardStreamsHeld, OnAPipeWithoutDevNull)
{
    if (skip_or_fail(cannot_hide_dev_null()))
        GTEST_SKIP() << cannot_hide_dev_null();
    EXPECT_EXIT(hold_and_check(GetParam(), true), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Closed, ClosedStandardStreamsHeld, testing::Values("0", "1", "2", "01", "02", "12", "012"),
                         [](const testing::TestParamInfo<std::string>& info) { return "closed_" + info.param; });

TEST(ClosedStandardStreams, AreHeldByAPipeWithoutDevNull)
{
    if (skip_or_fail(cannot_hide_dev_null()))
        GTEST_SKIP() << cannot_hide_dev_null();
    EXPECT_EXIT(hold_closed_streams_without_dev_null(), testing::ExitedWithCode(0), "");
}

TEST(ClosedStandardStreams, StopTheRunWhenNothingCanHoldThem)
{
    if (skip_or_fail(cannot_hide_dev_null()))
        GTEST_SKIP() << cannot_hide_dev_null();
    EXPECT_EXIT(hold_closed_stream_without_a_descriptor_to_spare(), testing::ExitedWithCode(0), "");
}

}  // namespace
