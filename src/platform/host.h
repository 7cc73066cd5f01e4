// What the message header needs from the machine: the local time of day,
// random bytes and the machine's own name.
#pragma once

#include <stddef.h>
#include <string.h>

struct local_time {
    int year;
    int month;                 // 1 to 12
    int day;                   // 1 to 31
    int weekday;               // 0 (Sunday) to 6
    int hour;
    int minute;
    int second;
    int utc_offset_minutes;    // local time minus UTC, e.g. 60 for +0100
};

// Now, in the machine's time zone.
void read_local_time(local_time& now);

// Fills `bytes` from the system's random generator; false when it fails.
bool read_random_bytes(unsigned char* bytes, size_t count);

// The machine's host name, NUL-terminated, or false when it has none that
// fits `size`. On Windows the sockets library must have been started.
bool read_host_name(char* name, size_t size);

// gethostname may hand back a name that does not fit cut, without its NUL.
inline bool ends_within(const char* name, size_t size)
{
    return memchr(name, '\0', size) != nullptr;
}
