#include "platform/host.h"

#include <errno.h>
#include <stdio.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

// A date names its zone to the minute, and some zones have offsets with
// seconds (TZ=XXX-5:30:30, or local mean time in old years): the clock time
// is the one of the offset as written, UTC plus its minutes, so that the
// two together still name the moment.
void read_local_time(local_time& now)
{
    time_t seconds = time(nullptr);
    tm fields;
    localtime_r(&seconds, &fields);
    int offset_minutes = static_cast<int>(fields.tm_gmtoff / 60);
    if (fields.tm_gmtoff % 60 != 0) {
        time_t clock = seconds + offset_minutes * 60;
        gmtime_r(&clock, &fields);
    }
    now = local_time{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_wday,
                     fields.tm_hour, fields.tm_min, fields.tm_sec, offset_minutes};
}

// getrandom is missing from older kernels and some sandboxes: then the
// device it stands for.
static bool read_random_device(unsigned char* bytes, size_t count)
{
    FILE* device = fopen("/dev/urandom", "rb");
    if (device == nullptr)
        return false;
    bool complete = fread(bytes, 1, count, device) == count;
    fclose(device);
    return complete;
}

bool read_random_bytes(unsigned char* bytes, size_t count)
{
    size_t filled = 0;
    while (filled < count) {
        ssize_t result = getrandom(bytes + filled, count - filled, 0);
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0)
            return read_random_device(bytes, count);
        filled += static_cast<size_t>(result);
    }
    return true;
}

bool read_host_name(char* name, size_t size)
{
    return gethostname(name, size) == 0 && ends_within(name, size);
}
