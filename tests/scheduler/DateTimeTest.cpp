/*
 * Tests the TDateTime helpers. These cover the day-number calendar, decoding to parts, strict and
 * lenient text reading and writing, Unix-time conversion under a chosen TZ, and the system clock.
 * Most checks use Decode to split a value into calendar and clock parts, so a test can compare
 * fields instead of raw doubles. Text reading is table-driven through kReadCases plus a list of
 * texts that must be rejected. A seeded generator feeds a round-trip test across years 1 to 9999.
 * Unix tests set TZ through ScopedTimeZone so the local-time results do not depend on the machine
 * running them.
 */
#include "model/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace qb {
namespace {

// Calendar and clock fields of one TDateTime, filled by Decode; msec is 0 to 999.
struct Parts {
  int year, month, day, hour, minute, second, msec;
};

// Splits a value with the library's own DecodeDate and DecodeTime, so any test built on it checks
// those two against each other and against the encoders.
Parts Decode(TDateTime v) {
  Parts p{};
  DecodeDate(v, p.year, p.month, p.day);
  DecodeTime(v, p.hour, p.minute, p.second, p.msec);
  return p;
}

// Formats a value for failure messages: the decoded parts plus the raw day number to nine
// decimals, so a rounding slip shows even when the parts agree. snprintf truncates rather than
// overruns if the text exceeds the buffer.
std::string Describe(TDateTime v) {
  Parts p = Decode(v);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d (%.9f)", p.year, p.month, p.day, p.hour, p.minute,
                p.second, p.msec, v);
  return buf;
}

// Sets TZ for the lifetime of the object and restores it afterwards.
class ScopedTimeZone {
 public:
  // Keeps the previous TZ before overwriting it. tzset makes the C library re-read TZ, so later
  // local-time conversions see the new zone at once.
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) m_old = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Restores the saved TZ, or removes TZ if none was set, then calls tzset again so later tests
  // get the machine's zone back.
  ~ScopedTimeZone() {
    if (m_old)
      setenv("TZ", m_old->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was unset on entry, which tells the destructor to unset it rather than set it to
  // an empty string.
  std::optional<std::string> m_old;
};

TEST(DateTimeCalendar, KnownDayNumbersAndWeekdays) {
  // Day 0 is 1899-12-30 and whole numbers count days from it, so 1900-01-01 is day 2 and earlier
  // dates are negative.
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
  EXPECT_EQ(EncodeDate(2026, 12, 1), 46357.0);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1.0);
  // DayOfTheWeek numbers Monday as 1 through Sunday as 7, as the next lines show.
  EXPECT_EQ(DayOfTheWeek(0), 6);                         // Saturday
  EXPECT_EQ(DayOfTheWeek(EncodeDate(1900, 1, 1)), 1);    // Monday
  EXPECT_EQ(DayOfTheWeek(EncodeDate(2026, 12, 1)), 2);   // Tuesday
  EXPECT_EQ(DayOfTheWeek(EncodeDate(1899, 12, 24)), 7);  // Sunday, before day 0
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  EXPECT_EQ(DaysInMonth(2026, 4), 30);
  // An out-of-range month yields 0 days rather than throwing.
  EXPECT_EQ(DaysInMonth(2026, 13), 0);
}

// Every day from 1600 to 2400 decodes to the day after its predecessor, and the
// weekday advances by one.
TEST(DateTimeCalendar, ConsecutiveDaysDecodeConsecutively) {
  int y = 1600, m = 1, d = 1;
  TDateTime v = EncodeDate(y, m, d);
  int weekday = DayOfTheWeek(v);
  // Walks one day at a time through 800 years, which covers leap years, the skipped leap years
  // 1700, 1800, 1900 and 2100, and the kept one in 2000. It stops when y reaches 2400.
  for (; y < 2400; v += 1) {
    int dy, dm, dd;
    DecodeDate(v, dy, dm, dd);
    ASSERT_EQ(dy, y) << v;
    ASSERT_EQ(dm, m) << v;
    ASSERT_EQ(dd, d) << v;
    ASSERT_EQ(EncodeDate(y, m, d), v);
    ASSERT_EQ(DayOfTheWeek(v), weekday);
    // Wraps 7 back to 1: Sunday (7) % 7 + 1 = 1, Monday.
    weekday = weekday % 7 + 1;
    if (++d > DaysInMonth(y, m)) {
      d = 1;
      if (++m > 12) {
        m = 1;
        ++y;
      }
    }
  }
}

// The Try forms report failure through their return value, while the plain encoders throw
// std::out_of_range for the same input.
TEST(DateTimeCalendar, ImpossibleValuesAreRejected) {
  EXPECT_FALSE(TryEncodeDate(2026, 2, 29));
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29));
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29));
  EXPECT_FALSE(TryEncodeDate(2026, 4, 31));
  EXPECT_FALSE(TryEncodeDate(2026, 13, 1));
  EXPECT_FALSE(TryEncodeDate(2026, 0, 1));
  EXPECT_FALSE(TryEncodeDate(2026, 1, 0));
  // Years must lie in 1 to 9999, so both 0 and 10000 fail.
  EXPECT_FALSE(TryEncodeDate(0, 1, 1));
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0));
  EXPECT_FALSE(TryEncodeTime(0, 0, 60));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000));
  EXPECT_THROW(EncodeDate(2026, 2, 30), std::out_of_range);
  EXPECT_THROW(EncodeTime(-1, 0, 0), std::out_of_range);
}

TEST(DateTimeCalendar, DecodeRoundsToTheMillisecond) {
  const TDateTime v = EncodeDateTime(2026, 12, 1, 22, 15, 30);
  Parts p = Decode(v);
  EXPECT_EQ(p.hour, 22);
  EXPECT_EQ(p.minute, 15);
  EXPECT_EQ(p.second, 30);
  EXPECT_EQ(p.msec, 0);
  // A hair before midnight is the next midnight, never second 60 or hour 24.
  const TDateTime almost = EncodeDate(2026, 12, 1) + (86400.0 - 0.0001) / 86400.0;
  p = Decode(almost);
  EXPECT_EQ(p.day, 2);
  EXPECT_EQ(p.hour, 0);
  EXPECT_EQ(DateOf(almost), EncodeDate(2026, 12, 2));
  // The rounding also carries into DateOf and TimeOf: the value's time of day reads as exactly 0,
  // not 23:59:59.999.
  EXPECT_EQ(TimeOf(almost), 0.0);
  EXPECT_EQ(DayOfTheWeek(almost), 3);
  // Before day 0 the integral part is the day and the fraction's magnitude the time.
  p = Decode(-1.25);
  EXPECT_EQ(p.year, 1899);
  EXPECT_EQ(p.month, 12);
  EXPECT_EQ(p.day, 29);
  EXPECT_EQ(p.hour, 6);
  // Encoding a date before day 0 subtracts the time: day -1 minus 0.25 gives -1.25, the mirror of
  // Decode.
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0), -1.25);
  EXPECT_EQ(DateOf(-1.25), -1.0);
  EXPECT_EQ(TimeOf(-1.25), 0.25);
}

TEST(DateTimeText, Writing) {
  EXPECT_EQ(DateTimeToText(EncodeDateTime(2026, 12, 1, 22, 15, 30)), "2026-12-01 22:15:30");
  EXPECT_EQ(DateTimeToText(EncodeDate(2026, 11, 28)), "2026-11-28");
  // A value with no time of day is written as the date alone.
  EXPECT_EQ(DateTimeToText(0), "1899-12-30");
  EXPECT_EQ(DateTimeToText(-1.25), "1899-12-29 06:00:00");
  EXPECT_EQ(DateTimeToText(EncodeDate(1, 1, 1)), "0001-01-01");
  EXPECT_EQ(DateTimeToText(EncodeDateTime(9999, 12, 31, 23, 59, 59)), "9999-12-31 23:59:59");
  EXPECT_EQ(DateTimeToText(EncodeDateTime(2026, 1, 2, 0, 0, 1)), "2026-01-02 00:00:01");
  // Milliseconds are dropped, never rounded up into the next second.
  EXPECT_EQ(DateTimeToText(EncodeDate(2026, 1, 2) + EncodeTime(9, 5, 7, 999)), "2026-01-02 09:05:07");
  // 500 ms after midnight truncates to 00:00:00, and a zero time is left out, so only the date
  // remains.
  EXPECT_EQ(DateTimeToText(EncodeDate(2026, 1, 2) + EncodeTime(0, 0, 0, 500)), "2026-01-02");
  EXPECT_EQ(DateToText(EncodeDateTime(2026, 12, 1, 22, 15, 30)), "2026-12-01");
  EXPECT_EQ(TimeToText(EncodeDateTime(2026, 12, 1, 22, 15, 30)), "22:15:30");
  EXPECT_EQ(TimeToText(0), "00:00:00");
  EXPECT_EQ(TimeToText(0.5), "12:00:00");
  EXPECT_EQ(TimeToText(EncodeTime(7, 30, 0)), "07:30:00");
}

// One accepted text and the parts it must decode to; year 1899-12-30 marks a text that held a time
// alone.
struct ReadCase {
  const char* text;
  int year, month, day, hour, minute, second, msec;
};

// Dates with year 1899-12-30 and a time are times alone.
const ReadCase kReadCases[] = {
    // Our own form.
    {"2026-12-01 22:15:30", 2026, 12, 1, 22, 15, 30, 0},
    {"2026-12-01", 2026, 12, 1, 0, 0, 0, 0},
    {"2026-12-01T22:15:30", 2026, 12, 1, 22, 15, 30, 0},
    {"  2026-12-01 22:15  ", 2026, 12, 1, 22, 15, 0, 0},
    {"2026-12-01 22:15:30.25", 2026, 12, 1, 22, 15, 30, 250},
    {"1899-12-30", 1899, 12, 30, 0, 0, 0, 0},
    {"1899-12-29 06:00:00", 1899, 12, 29, 6, 0, 0, 0},
    {"0001-01-01", 1, 1, 1, 0, 0, 0, 0},
    {"9999-12-31 23:59:59", 9999, 12, 31, 23, 59, 59, 0},
    {"2024-02-29", 2024, 2, 29, 0, 0, 0, 0},
    // United States sample.
    {"11/30/2026 9:05:12 PM", 2026, 11, 30, 21, 5, 12, 0},
    {"12/1/2026 10:15:30 PM", 2026, 12, 1, 22, 15, 30, 0},
    {"11/28/2026", 2026, 11, 28, 0, 0, 0, 0},
    {"12/12/2026", 2026, 12, 12, 0, 0, 0, 0},
    {"12/30/1899", 1899, 12, 30, 0, 0, 0, 0},
    {"10:00:00 PM", 1899, 12, 30, 22, 0, 0, 0},
    {"7:30:00 AM", 1899, 12, 30, 7, 30, 0, 0},
    {"11:45:00 PM", 1899, 12, 30, 23, 45, 0, 0},
    // The 12 o'clock hours.
    {"12:00:00 AM", 1899, 12, 30, 0, 0, 0, 0},
    {"12:30:15 AM", 1899, 12, 30, 0, 30, 15, 0},
    {"12:00:00 PM", 1899, 12, 30, 12, 0, 0, 0},
    {"12:59:59 PM", 1899, 12, 30, 12, 59, 59, 0},
    {"1:00:00 AM", 1899, 12, 30, 1, 0, 0, 0},
    {"11:59:59 PM", 1899, 12, 30, 23, 59, 59, 0},
    {"12:00 pm", 1899, 12, 30, 12, 0, 0, 0},
    {"9:05:12PM", 1899, 12, 30, 21, 5, 12, 0},
    {"1/1/2027 12:00:01 AM", 2027, 1, 1, 0, 0, 1, 0},
    {"1/1/2027 12:00:00 PM", 2027, 1, 1, 12, 0, 0, 0},
    // German sample.
    {"30.11.2026 21:05:12", 2026, 11, 30, 21, 5, 12, 0},
    {"01.12.2026 22:15:30", 2026, 12, 1, 22, 15, 30, 0},
    {"28.11.2026", 2026, 11, 28, 0, 0, 0, 0},
    {"30.12.1899", 1899, 12, 30, 0, 0, 0, 0},
    {"22:00:00", 1899, 12, 30, 22, 0, 0, 0},
    {"00:00:00", 1899, 12, 30, 0, 0, 0, 0},
    {"07:30:00", 1899, 12, 30, 7, 30, 0, 0},
    {"1.2.2026 9:05:00", 2026, 2, 1, 9, 5, 0, 0},
    {"5-3-2026", 2026, 3, 5, 0, 0, 0, 0},
    {"2026/3/5", 2026, 3, 5, 0, 0, 0, 0},
    // "/" with both orders possible: AM/PM -> M/D; 24-hour time -> D/M; date alone
    // -> D/M when padded, M/D when not.
    {"1/2/2026 1:00:00 PM", 2026, 1, 2, 13, 0, 0, 0},
    {"1/2/2026 13:00:00", 2026, 2, 1, 13, 0, 0, 0},
    {"01/02/2026 00:30:00", 2026, 2, 1, 0, 30, 0, 0},
    {"01/02/2026", 2026, 2, 1, 0, 0, 0, 0},
    {"1/02/2026", 2026, 2, 1, 0, 0, 0, 0},
    {"1/2/2026", 2026, 1, 2, 0, 0, 0, 0},
    {"12/1/2026", 2026, 12, 1, 0, 0, 0, 0},
    // "/" with only one order possible.
    {"13/1/2026 10:00:00", 2026, 1, 13, 10, 0, 0, 0},
    {"1/13/2026 10:00:00", 2026, 1, 13, 10, 0, 0, 0},
    {"1/13/2026 1:00:00 PM", 2026, 1, 13, 13, 0, 0, 0},
    {"13/1/2026 1:00:00 PM", 2026, 1, 13, 13, 0, 0, 0},
    {"31/12/2026", 2026, 12, 31, 0, 0, 0, 0},
};

// Checks every table entry part by part, then checks three texts for exact day numbers, so day 0
// and noon stay exact.
TEST(DateTimeText, ReadingAcceptedForms) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.text);
    auto v = TextToDateTime(c.text);
    ASSERT_TRUE(v.has_value());
    Parts p = Decode(*v);
    EXPECT_EQ(p.year, c.year);
    EXPECT_EQ(p.month, c.month);
    EXPECT_EQ(p.day, c.day);
    EXPECT_EQ(p.hour, c.hour);
    EXPECT_EQ(p.minute, c.minute);
    EXPECT_EQ(p.second, c.second);
    EXPECT_EQ(p.msec, c.msec);
  }
  EXPECT_EQ(*TextToDateTime("12/30/1899"), 0.0);
  EXPECT_EQ(*TextToDateTime("30.12.1899"), 0.0);
  EXPECT_EQ(*TextToDateTime("12:00:00 PM"), 0.5);
}

TEST(DateTimeText, ReadingRejectsImpossibleOrForeignText) {
  // Each text must fail: blank, impossible calendar or clock values, trailing or glued junk,
  // two-digit years, a lone number, half a time, a sign, and unknown AM/PM markers.
  const char* bad[] = {
      "",
      "   ",
      "abc",
      "2026-02-29",
      "1900-02-29",
      "2026-04-31",
      "31.04.2026",
      "2026-13-01",
      "2026-00-10",
      "2026-12-00",
      "0/1/2026",
      "13/13/2026",
      "30/2/2026",
      "0000-01-01",
      "24:00:00",
      "12:60:00",
      "12:00:60",
      "13:00:00 PM",
      "25:00",
      "2026-12-01 22:15:30 XY",
      "2026-12-01x",
      "2026-12-0122:15",
      "1/2/26",
      "1/2/226",
      "12:00:00 AM PM",
      "30.12.1899 12",
      "2026-12-01T",
      "30.12.1899T10:00:00",
      "1/2-2026",
      "1.2.2026.5",
      "10000-01-01",
      "2026-1-1-1",
      "12",
      "12:",
      ":30",
      "22:15:30.",
      "-2026-12-01",
      "2026-12-01 -1:00:00",
      "1/2/2026 10:00:00 ZM",
  };
  for (const char* text : bad) {
    // The streamed message is built only when the expectation fails, and that happens only when
    // the optional holds a value, so the dereference reads a present value.
    EXPECT_FALSE(TextToDateTime(text).has_value()) << "'" << text << "' read as " << Describe(*TextToDateTime(text));
  }
}

TEST(DateTimeText, TimeAlone) {
  // TextToTime takes the same time forms as TextToDateTime and trims surrounding blanks, so "
  // 06:00 " is a quarter day.
  EXPECT_EQ(*TextToTime("12:00:00 PM"), 0.5);
  EXPECT_EQ(*TextToTime(" 06:00 "), 0.25);
  EXPECT_EQ(TimeToText(*TextToTime("10:00:00 PM")), "22:00:00");
  EXPECT_EQ(TimeToText(*TextToTime("23:45:00")), "23:45:00");
  // Text carrying a date is refused here, even though TextToDateTime accepts it.
  EXPECT_FALSE(TextToTime("2026-12-01 22:00:00"));
  EXPECT_FALSE(TextToTime("24:00:00"));
  EXPECT_FALSE(TextToTime("0:00:00 XM"));
  EXPECT_FALSE(TextToTime(""));
}

// Every written text reads back as the same second, across the whole range and
// at awkward times of day.
TEST(DateTimeText, RoundTrips) {
  // A fixed seed makes the "random" values the same on every run, so a failure can be reproduced.
  // next() returns the high bits of the 64-bit state.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  // Fixed edge values first: day 0, a negative time before day 0, day 1, and both ends of the year
  // range.
  std::vector<TDateTime> values = {0.0, -1.25, 1.0, EncodeDate(1, 1, 1), EncodeDateTime(9999, 12, 31, 23, 59, 59)};
  const TDateTime low = EncodeDate(1, 1, 1), high = EncodeDate(9999, 12, 31);
  for (int i = 0; i < 5000; ++i) {
    // Picks a whole day uniformly in [low, high]; the modulo takes the count of days, so high
    // itself is included.
    const double day = low + static_cast<double>(next() % static_cast<uint64_t>(high - low + 1));
    const int seconds = static_cast<int>(next() % 86400);
    const int msec = static_cast<int>(next() % 1000);
    const double time = (seconds * 1000.0 + msec) / 86'400'000.0;
    // Before day 0 the time is subtracted, as with -1.25, so the generated value decodes to the
    // intended time of day.
    values.push_back(day < 0 ? day - time : day + time);
    values.push_back(day);
  }
  for (TDateTime v : values) {
    const std::string text = DateTimeToText(v);
    auto back = TextToDateTime(text);
    ASSERT_TRUE(back.has_value()) << text;
    Parts a = Decode(v), b = Decode(*back);
    ASSERT_EQ(a.year, b.year) << text;
    ASSERT_EQ(a.month, b.month) << text;
    ASSERT_EQ(a.day, b.day) << text;
    ASSERT_EQ(a.hour, b.hour) << text;
    ASSERT_EQ(a.minute, b.minute) << text;
    ASSERT_EQ(a.second, b.second) << text;
    // The text holds no milliseconds, so the value read back must land exactly on the second.
    ASSERT_EQ(b.msec, 0) << text;
    // Magnitudes are compared because, before day 0, a time further into the day makes the value
    // more negative. The 1e-9 covers floating-point noise.
    ASSERT_LE(std::fabs(*back), std::fabs(v) + 1e-9) << text;  // never a later moment
    ASSERT_EQ(DateTimeToText(*back), text);

    // The time-only text must also read back to itself.
    const std::string timeText = TimeToText(v);
    auto time = TextToTime(timeText);
    ASSERT_TRUE(time.has_value()) << timeText;
    ASSERT_EQ(TimeToText(*time), timeText);
  }
}

TEST(DateTimeUnix, UtcZone) {
  // A POSIX TZ string for UTC with no daylight saving, so local time equals UTC.
  ScopedTimeZone tz("UTC0");
  // Unix time 0 is the day number of 1970-01-01 00:00.
  EXPECT_EQ(UnixToDateTime(0), 25569.0);
  EXPECT_EQ(DateTimeToUnix(25569.0), 0);
  EXPECT_EQ(DateTimeToText(UnixToDateTime(1782907200)), "2026-07-01 12:00:00");
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2026, 7, 1, 12, 0, 0)), 1782907200);
  // The second argument is nanoseconds: 250'000'000 ns decodes as 250 ms on the same second.
  Parts p = Decode(UnixToDateTime(1782907200, 250'000'000));
  EXPECT_EQ(p.second, 0);
  EXPECT_EQ(p.msec, 250);
}

TEST(DateTimeUnix, LocalZoneWithDaylightSaving) {
  // POSIX rule: standard offset one hour east of UTC, with summer time from the last Sunday of
  // March to the last Sunday of October at 03:00.
  ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  // Summer: UTC+2; winter: UTC+1.
  EXPECT_EQ(DateTimeToText(UnixToDateTime(1782907200)), "2026-07-01 14:00:00");
  EXPECT_EQ(DateTimeToText(UnixToDateTime(1768478400)), "2026-01-15 13:00:00");
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2026, 7, 1, 14, 0, 0)), 1782907200);
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2026, 1, 15, 13, 0, 0)), 1768478400);
  // Any second of a year comes back unchanged (ambiguous hours excluded).
  for (int64_t t = 1767225600; t < 1767225600 + 365LL * 86400; t += 86400 / 3 + 7) {
    const TDateTime v = UnixToDateTime(t);
    Parts p = Decode(v);
    // Late October at hour 2 includes the hour repeated when clocks go back; that local time maps
    // to two Unix times, so it cannot round-trip.
    if (p.month == 10 && p.day >= 25 && p.hour == 2) continue;
    ASSERT_EQ(DateTimeToUnix(v), t) << DateTimeToText(v);
  }
}

TEST(DateTimeClock, SystemClockIsNow) {
  // time() may read a coarser clock than the one Now() reads (and sandboxes
  // keep the two apart by more than a tick), so allow a few seconds either
  // way: enough to catch a wrong zone or epoch, which are hours or days off.
  constexpr double kSlack = 3.0 / 86400;
  // The bracket is taken before and after the call to Now, each read through UnixToDateTime, so
  // both sides use the same zone and epoch as the code under test.
  const TDateTime before = UnixToDateTime(std::time(nullptr));
  const TDateTime now = SystemClock().Now();
  // +1 covers the fraction of a second that time() drops.
  const TDateTime after = UnixToDateTime(std::time(nullptr) + 1);
  EXPECT_GE(now, before - kSlack);
  EXPECT_LE(now, after + kSlack);
  // The free Now() is compared with SystemClock within five seconds.
  EXPECT_NEAR(Now(), now, 5.0 / 86400);
}

}  // namespace
}  // namespace qb
