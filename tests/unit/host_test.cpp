#include "platform/host.h"
#include "support/skip.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Every one of the 128 bits of a Message-ID's random part takes both values
// over a few dozen draws; a byte left as it was, or drawn once for all,
// would not. (One bit stays put by chance once in 2^31 runs.)
TEST(RandomBytes, EveryBitVaries)
{
    std::bitset<128> seen_set, seen_clear;
    for (int draw = 0; draw < 32; draw++) {
        unsigned char bytes[16] = {};
        ASSERT_TRUE(read_random_bytes(bytes, sizeof bytes));
        for (std::size_t bit = 0; bit < 128; bit++) {
            bool set = (bytes[bit / 8] >> (bit % 8)) & 1;
            (set ? seen_set : seen_clear).set(bit);
        }
    }
    EXPECT_TRUE(seen_set.all()) << "never set: " << (~seen_set).to_string();
    EXPECT_TRUE(seen_clear.all()) << "never clear: " << (~seen_clear).to_string();
}

// The host names a UTS namespace may set, read back in a child that has
// one of its own. Exit statuses: 0 as expected, 1 not, 2 no namespace.
int host_name_read_as(const std::string& host_name, bool& fits, std::string& name_read)
{
    int result[2];
    if (pipe(result) != 0)
        return 2;
    pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        if (unshare(CLONE_NEWUSER | CLONE_NEWUTS) != 0 || sethostname(host_name.data(), host_name.size()) != 0)
            _exit(2);
        char name[64];
        std::memset(name, 'x', sizeof name);
        char answer[1 + sizeof name] = {};
        answer[0] = read_host_name(name, sizeof name) ? 'y' : 'n';
        std::memcpy(answer + 1, name, sizeof name);
        _exit(write(result[1], answer, sizeof answer) == static_cast<ssize_t>(sizeof answer) ? 0 : 1);
    }
    close(result[1]);
    char answer[1 + 64];
    ssize_t count = read(result[0], answer, sizeof answer);
    close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || count != static_cast<ssize_t>(sizeof answer))
        return WIFEXITED(status) && WEXITSTATUS(status) == 2 ? 2 : 1;
    fits = answer[0] == 'y';
    name_read = fits ? std::string(answer + 1) : std::string();
    return 0;
}

TEST(HostName, IsReadWholeOrNotAtAll)
{
    const struct {
        std::string host_name;
        bool fits;
    } cases[] = {
        {"", true},              // an empty name is a name that fits
        {"m", true},
        {std::string(63, 'm'), true},
        {std::string(64, 'm'), false},   // no room for its NUL
    };
    for (const auto& c : cases) {
        bool fits = false;
        std::string name_read;
        int outcome = host_name_read_as(c.host_name, fits, name_read);
        if (outcome == 2) {
            SKIP_OR_FAIL_IN_CI("no user and UTS namespace of its own to set a host name in");
        }
        ASSERT_EQ(outcome, 0) << "host name of " << c.host_name.size() << " bytes";
        EXPECT_EQ(fits, c.fits) << "host name of " << c.host_name.size() << " bytes";
        if (c.fits) {
            EXPECT_EQ(name_read, c.host_name);
        }
    }
}

}  // namespace
