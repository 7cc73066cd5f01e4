#include "platform/host.h"

#include <winsock2.h>
#include <windows.h>

// RtlGenRandom, the system generator behind the CRT's rand_s; advapi32
// exports it under this name.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

void read_local_time(local_time& now)
{
    SYSTEMTIME fields;
    GetLocalTime(&fields);
    TIME_ZONE_INFORMATION zone;
    DWORD zone_state = GetTimeZoneInformation(&zone);
    LONG bias = zone.Bias;     // minutes to add to local time to get UTC
    if (zone_state == TIME_ZONE_ID_DAYLIGHT)
        bias += zone.DaylightBias;
    else if (zone_state == TIME_ZONE_ID_STANDARD)
        bias += zone.StandardBias;
    if (zone_state == TIME_ZONE_ID_INVALID)
        bias = 0;
    now = local_time{fields.wYear, fields.wMonth, fields.wDay, fields.wDayOfWeek,
                     fields.wHour, fields.wMinute, fields.wSecond, static_cast<int>(-bias)};
}

bool read_random_bytes(unsigned char* bytes, std::size_t count)
{
    return SystemFunction036(bytes, static_cast<ULONG>(count)) != FALSE;
}

bool read_host_name(char* name, std::size_t size)
{
    return gethostname(name, static_cast<int>(size)) != SOCKET_ERROR && ends_within(name, size);
}
