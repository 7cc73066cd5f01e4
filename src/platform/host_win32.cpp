#include "platform/host.h"

#include <winsock2.h>
#include <windows.h>

// RtlGenRandom, the system generator behind the CRT's rand_s; advapi32
// exports it under this name.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

// The clock time is UTC less the bias, not the system's local time: the bias
// is in minutes, and a local time whose zone has seconds in its offset (as
// Wine takes one from TZ) would then name another moment.
static SYSTEMTIME clock_of_bias(LONG bias)
{
    FILETIME utc;
    GetSystemTimeAsFileTime(&utc);
    ULARGE_INTEGER ticks;      // of 100 ns
    ticks.LowPart = utc.dwLowDateTime;
    ticks.HighPart = utc.dwHighDateTime;
    ticks.QuadPart -= static_cast<ULONGLONG>(static_cast<LONGLONG>(bias) * 60 * 10000000);
    FILETIME local{ticks.LowPart, ticks.HighPart};
    SYSTEMTIME fields;
    FileTimeToSystemTime(&local, &fields);
    return fields;
}

void read_local_time(local_time& now)
{
    TIME_ZONE_INFORMATION zone;
    DWORD zone_state = GetTimeZoneInformation(&zone);
    LONG bias = zone.Bias;     // minutes to add to local time to get UTC
    if (zone_state == TIME_ZONE_ID_DAYLIGHT)
        bias += zone.DaylightBias;
    else if (zone_state == TIME_ZONE_ID_STANDARD)
        bias += zone.StandardBias;
    if (zone_state == TIME_ZONE_ID_INVALID)
        bias = 0;
    SYSTEMTIME fields = clock_of_bias(bias);
    now = local_time{fields.wYear, fields.wMonth, fields.wDay, fields.wDayOfWeek,
                     fields.wHour, fields.wMinute, fields.wSecond, static_cast<int>(-bias)};
}

bool read_random_bytes(unsigned char* bytes, size_t count)
{
    return SystemFunction036(bytes, static_cast<ULONG>(count)) != FALSE;
}

bool read_host_name(char* name, size_t size)
{
    return gethostname(name, static_cast<int>(size)) != SOCKET_ERROR && ends_within(name, size);
}
