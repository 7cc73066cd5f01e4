// A test that needs what this machine may not give it (a namespace, a user
// to switch to) skips with its reason; in CI, where CI=true, it fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

inline bool running_in_ci()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

#define SKIP_OR_FAIL_IN_CI(reason)              \
    do {                                        \
        if (running_in_ci())                    \
            FAIL() << (reason);                 \
        else                                    \
            GTEST_SKIP() << (reason);           \
    } while (0)
