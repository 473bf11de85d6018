/*
 * Converts between Unix seconds and FILETIME ticks, and packs a FILETIME as a local DOS date-time.
 */
#include "container/SFSTime.h"

#include <ctime>

namespace qb {

namespace {
constexpr int64_t kUnixEpochInFileTime = 11644473600LL;  // seconds from 1601 to 1970
constexpr int64_t kTicksPerSecond = 10000000LL;
}  // namespace

int64_t UnixToFileTime(int64_t unixSeconds) { return (unixSeconds + kUnixEpochInFileTime) * kTicksPerSecond; }

int64_t FileTimeToUnix(int64_t fileTime) {
  int64_t seconds = fileTime / kTicksPerSecond;
  // Makes the division round down for negative ticks: -1 truncates to 0 seconds, and the negative
  // remainder turns it into -1.
  if (fileTime % kTicksPerSecond < 0) --seconds;
  return seconds - kUnixEpochInFileTime;
}

int64_t NowFileTime() {
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  // Clears the low bit so the seconds are even, as DOS times store them: 1001 becomes 1000.
  now -= now & 1;
  return UnixToFileTime(now);
}

uint32_t FileTimeToLocalDosDateTime(int64_t fileTime) {
  const std::time_t t = static_cast<std::time_t>(FileTimeToUnix(fileTime));
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  const int year = tm.tm_year + 1900;
  if (year < 1980 || year > 2107) return 0;
  // Year minus 1980 sits above bit 9, month (1..12) in bits 5-8 and day in bits 0-4. The time word
  // stores seconds halved.
  const uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) | (static_cast<uint32_t>(tm.tm_mon + 1) << 5) |
                        static_cast<uint32_t>(tm.tm_mday);
  const uint32_t time = (static_cast<uint32_t>(tm.tm_hour) << 11) | (static_cast<uint32_t>(tm.tm_min) << 5) |
                        static_cast<uint32_t>(tm.tm_sec / 2);
  return (date << 16) | time;
}

}  // namespace qb
