// The time limits of the conversation.
#pragma once

// Time limits in seconds, after RFC 5321 4.5.3.2. A test build made with
// QUILLET_SHORT_LIMITS cuts each to a hundredth (rounded up), so that tests
// of a server that never answers end in seconds.
#ifdef QUILLET_SHORT_LIMITS
constexpr int limit_divisor = 100;
#else
constexpr int limit_divisor = 1;
#endif
constexpr int limit_of(int seconds)
{
    return (seconds + limit_divisor - 1) / limit_divisor;
}
constexpr int connect_limit = limit_of(60);
constexpr int greeting_limit = limit_of(300);
constexpr int command_limit = limit_of(300);
constexpr int data_limit = limit_of(120);            // the reply to DATA
constexpr int data_block_limit = limit_of(180);      // each write, however many sends it takes
constexpr int end_of_data_limit = limit_of(600);
