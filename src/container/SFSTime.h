#pragma once

// Times of directory records: Windows FILETIME values (UTC, 100-nanosecond units
// since 1601-01-01), and the 32-bit DOS date-time that search records carry.

#include <cstdint>

namespace qb {

// Now, truncated to the 2-second resolution of a DOS date-time.
int64_t NowFileTime();
// FILETIME of a Unix time in seconds.
int64_t UnixToFileTime(int64_t unixSeconds);
int64_t FileTimeToUnix(int64_t fileTime);
// The FILETIME converted to local time and packed as a DOS date-time
// (date in the high word); 0 for times before 1980 or after 2107.
uint32_t FileTimeToLocalDosDateTime(int64_t fileTime);

}  // namespace qb
