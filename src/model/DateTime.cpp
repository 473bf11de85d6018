/*
 * Converts the model's date-time value (whole days since 1899-12-30, the time of day as the
 * fraction) to and from calendar fields, text and Unix seconds, and reads the system clock.
 * Readers of a value mostly go through SplitValue, which clamps it and splits it into a whole day
 * and milliseconds; calendar work uses DaysFromCivil and CivilFromDays on days counted from
 * 1970-01-01. Text is read with a Cursor: a time alone, or a date in one of three separator styles
 * with an optional time. Unix conversions go through the C library's local time, so they depend on
 * the process's time zone.
 */
#include "model/DateTime.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace qb {

namespace {

constexpr int64_t kMsPerDay = 86'400'000;
// Day 0 of the model (1899-12-30) counted from 1970-01-01.
constexpr int64_t kModelDayOfUnixEpoch = 25'569;
// Values are kept well inside the range where int64 day arithmetic cannot overflow.
constexpr double kLargestMagnitude = 1e9;

// Days since 1970-01-01 of a proleptic Gregorian date. The year is shifted to
// start in March so the leap day is the last day of the shifted year; 400-year
// cycles of 146097 days keep every division non-negative.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // January and February count as the end of the previous shifted year. Example 2000-03-01:
  // shiftedYear 2000, cycle 5, yearOfCycle 0, dayOfYear 0, result 5 * 146097 - 719468 = 11017.
  const int64_t shiftedYear = month <= 2 ? year - 1 : year;
  // Subtracting 399 before dividing makes the division round down for negative years, so
  // yearOfCycle stays in 0..399.
  const int64_t cycle = (shiftedYear >= 0 ? shiftedYear : shiftedYear - 399) / 400;
  const int64_t yearOfCycle = shiftedYear - cycle * 400;                                           // 0..399
  const int shiftedMonth = month > 2 ? month - 3 : month + 9;                                      // March = 0
  // (153 * m + 2) / 5 is the number of days of the months before shifted month m, e.g. April (m =
  // 1) gives 155 / 5 = 31.
  const int64_t dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;                                // 0..365
  const int64_t dayOfCycle = yearOfCycle * 365 + yearOfCycle / 4 - yearOfCycle / 100 + dayOfYear;  // 0..146096
  // Year 0, March 1 gives dayOfCycle 0 and so -719468: the constant moves the origin from that day
  // to 1970-01-01.
  return cycle * 146'097 + dayOfCycle - 719'468;
}

void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  const int64_t shifted = days + 719'468;
  // Same round-down trick as in DaysFromCivil, this time on days, so dayOfCycle stays in
  // 0..146096.
  const int64_t cycle = (shifted >= 0 ? shifted : shifted - 146'096) / 146'097;
  const int64_t dayOfCycle = shifted - cycle * 146'097;
  // The subtractions cancel the leap days so far so that dividing by 365 gives 0..399; the cycle's
  // last day 146096 gives 145999 / 365 = 399, not 400.
  const int64_t yearOfCycle = (dayOfCycle - dayOfCycle / 1460 + dayOfCycle / 36'524 - dayOfCycle / 146'096) / 365;
  const int64_t dayOfYear = dayOfCycle - (365 * yearOfCycle + yearOfCycle / 4 - yearOfCycle / 100);
  const int shiftedMonth = static_cast<int>((5 * dayOfYear + 2) / 153);
  day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  // Shifted months 10 and 11 are January and February of the next civil year.
  year = yearOfCycle + cycle * 400 + (month <= 2 ? 1 : 0);
}

// A value as whole model day (toward zero) and milliseconds of the time of day.
struct Split {
  int64_t day;
  int64_t ms;  // 0 .. kMsPerDay - 1
};

Split SplitValue(TDateTime value) {
  // NaN and infinities read as day 0, and magnitudes above 1e9 are clamped.
  if (!std::isfinite(value)) value = 0;
  if (value > kLargestMagnitude) value = kLargestMagnitude;
  if (value < -kLargestMagnitude) value = -kLargestMagnitude;
  const double whole = std::trunc(value);
  // The time is taken from the absolute fraction: 0.5 gives day 0, 43200000 ms; -1.25 gives day
  // -1, 21600000 ms.
  Split s{static_cast<int64_t>(whole), std::llround(std::fabs(value - whole) * kMsPerDay)};
  // E.g. 0.9999999999 rounds to 86400000 ms, which becomes day 1 at 0 ms.
  if (s.ms >= kMsPerDay) {  // rounding reached the next midnight
    s.ms -= kMsPerDay;
    s.day += 1;
  }
  return s;
}

// Joins a day and a time of day (a fraction in [0, 1)); before day 0 the time is
// subtracted, so the integral part stays the day.
TDateTime Combine(double day, double time) { return day < 0 ? day - time : day + time; }

bool ValidTime(int hour, int minute, int second, int msec) {
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 && msec >= 0 && msec < 1000;
}

std::string FormatDate(int64_t year, int month, int day) {
  char buf[40];
  // The buffer is large enough for any 64-bit year.
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(year), month, day);
  return buf;
}

std::string FormatTime(int64_t ms) {
  const int64_t seconds = ms / 1000;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return buf;
}

// ---- reading ---------------------------------------------------------------

struct Number {
  // Kept from the first digit read; a slash date prefers day-first when one of its numbers starts
  // with 0.
  int value = 0;
  int digits = 0;
  bool leadingZero = false;
};

class Cursor {
 public:
  explicit Cursor(std::string_view text) : m_text(text) {}

  bool AtEnd() const { return m_pos >= m_text.size(); }
  char Peek() const { return AtEnd() ? '\0' : m_text[m_pos]; }
  void Skip() { ++m_pos; }
  bool Accept(char c) {
    if (Peek() != c) return false;
    ++m_pos;
    return true;
  }
  int SkipBlanks() {
    int n = 0;
    while (Peek() == ' ' || Peek() == '\t') {
      ++m_pos;
      ++n;
    }
    return n;
  }
  // 1..maxDigits decimal digits.
  std::optional<Number> ReadNumber(int maxDigits) {
    Number n;
    while (n.digits < maxDigits && Peek() >= '0' && Peek() <= '9') {
      if (n.digits == 0) n.leadingZero = Peek() == '0';
      n.value = n.value * 10 + (Peek() - '0');
      ++n.digits;
      ++m_pos;
    }
    // More digits than maxDigits fail the read instead of being left over, so "12345" with a limit
    // of 4 is rejected.
    if (n.digits == 0 || (Peek() >= '0' && Peek() <= '9')) return std::nullopt;
    return n;
  }
  // Case-insensitive match of a two-letter designator such as "AM".
  bool AcceptWord(const char* word) {
    // The word must be given in upper case; only the text's lower-case letters are folded.
    if (m_pos + 2 > m_text.size()) return false;
    for (int i = 0; i < 2; ++i) {
      char c = m_text[m_pos + i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (c != word[i]) return false;
    }
    m_pos += 2;
    return true;
  }

 private:
  std::string_view m_text;
  size_t m_pos = 0;
};

enum class Meridiem { kNone, kAm, kPm };

struct ParsedTime {
  TDateTime value = 0;
  Meridiem meridiem = Meridiem::kNone;
};

// H:MM[:SS[.fff]] [AM|PM] up to the end of the text.
std::optional<ParsedTime> ReadTime(Cursor& c) {
  auto hour = c.ReadNumber(2);
  // The hour must be followed by a colon: "9:05" reads, "9" alone does not.
  if (!hour || !c.Accept(':')) return std::nullopt;
  auto minute = c.ReadNumber(2);
  if (!minute) return std::nullopt;
  int second = 0, msec = 0;
  if (c.Accept(':')) {
    auto s = c.ReadNumber(2);
    if (!s) return std::nullopt;
    second = s->value;
    if (c.Accept('.')) {
      int scale = 100, digits = 0;
      while (c.Peek() >= '0' && c.Peek() <= '9') {
        // ".5" gives 500 ms and ".123456" gives 123.
        msec += (c.Peek() - '0') * scale;  // digits beyond the third add nothing
        scale /= 10;
        ++digits;
        c.Skip();
      }
      if (digits == 0) return std::nullopt;
    }
  }
  ParsedTime result;
  c.SkipBlanks();
  if (c.AcceptWord("AM"))
    result.meridiem = Meridiem::kAm;
  else if (c.AcceptWord("PM"))
    result.meridiem = Meridiem::kPm;
  c.SkipBlanks();
  // Anything left after the optional designator and blanks rejects the whole time.
  if (!c.AtEnd()) return std::nullopt;

  int h = hour->value;
  if (result.meridiem != Meridiem::kNone) {
    // 12-hour clock: 12 AM gives hour 0, 12 PM gives 12, 1 PM gives 13; an hour above 12 with a
    // designator is rejected.
    if (h > 12) return std::nullopt;
    if (h == 12) h = 0;
    if (result.meridiem == Meridiem::kPm) h += 12;
  }
  // Range checks (minute below 60 and so on) are left to TryEncodeTime.
  auto t = TryEncodeTime(h, minute->value, second, msec);
  if (!t) return std::nullopt;
  result.value = *t;
  return result;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// ---- clock -----------------------------------------------------------------

namespace {
class TSystemClock final : public IClock {
 public:
  TDateTime Now() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The clock's seconds are turned into local wall time by UnixToDateTime.
    return UnixToDateTime(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec));
  }
};
}  // namespace

const IClock& SystemClock() {
  // A function-local static: built once, on the first call.
  static const TSystemClock clock;
  return clock;
}

TDateTime Now() { return SystemClock().Now(); }

// ---- calendar --------------------------------------------------------------

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 0 for a bad month, so TryEncodeDate rejects any day then.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::optional<TDateTime> TryEncodeDate(int year, int month, int day) {
  // Years outside 1..9999 and days past the month's end give nullopt instead of wrapping into the
  // next month.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return std::nullopt;
  // E.g. 1970-01-01 is day 0 from DaysFromCivil, hence model value 25569.
  return static_cast<TDateTime>(DaysFromCivil(year, month, day) + kModelDayOfUnixEpoch);
}

std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int msec) {
  if (!ValidTime(hour, minute, second, msec)) return std::nullopt;
  // The fraction of a day, e.g. 12:00 gives 43200000 / 86400000 = 0.5; the largest count,
  // 86399999, fits an int.
  return static_cast<TDateTime>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / kMsPerDay;
}

TDateTime EncodeDate(int year, int month, int day) {
  auto v = TryEncodeDate(year, month, day);
  if (!v) throw std::out_of_range("EncodeDate - invalid date");
  return *v;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  auto v = TryEncodeTime(hour, minute, second, msec);
  if (!v) throw std::out_of_range("EncodeTime - invalid time");
  return *v;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second) {
  // Either part out of range throws std::out_of_range.
  return Combine(EncodeDate(year, month, day), EncodeTime(hour, minute, second));
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  int64_t y = 0;
  // Only the whole day is used; the time part is dropped.
  CivilFromDays(SplitValue(value).day - kModelDayOfUnixEpoch, y, month, day);
  year = static_cast<int>(y);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  const int64_t ms = SplitValue(value).ms;
  hour = static_cast<int>(ms / 3'600'000);
  minute = static_cast<int>(ms / 60'000 % 60);
  second = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);
}

int DayOfTheWeek(TDateTime value) {
  // Day 0 was a Saturday (6).
  const int64_t r = (SplitValue(value).day + 5) % 7;
  return static_cast<int>(r < 0 ? r + 7 : r) + 1;
}

// Truncation toward zero keeps the day that Combine put in the integral part, for negative values
// too.
TDateTime DateOf(TDateTime value) { return static_cast<TDateTime>(SplitValue(value).day); }

TDateTime TimeOf(TDateTime value) { return static_cast<TDateTime>(SplitValue(value).ms) / kMsPerDay; }

// ---- text ------------------------------------------------------------------

std::string DateToText(TDateTime value) {
  int64_t y = 0;
  int m = 0, d = 0;
  CivilFromDays(SplitValue(value).day - kModelDayOfUnixEpoch, y, m, d);
  return FormatDate(y, m, d);
}

std::string TimeToText(TDateTime value) { return FormatTime(SplitValue(value).ms); }

std::string DateTimeToText(TDateTime value) {
  const Split s = SplitValue(value);
  if (s.ms < 1000) return DateToText(value);  // prints as 00:00:00: left out
  return DateToText(value) + " " + FormatTime(s.ms);
}

std::optional<TDateTime> TextToTime(std::string_view text) {
  // Blank or empty text fails at the first ReadNumber.
  Cursor c(Trim(text));
  auto t = ReadTime(c);
  if (!t) return std::nullopt;
  return t->value;
}

std::optional<TDateTime> TextToDateTime(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  // Text that is a time alone gives a value on day 0.
  if (auto t = TextToTime(text)) return t;

  Cursor c(text);
  auto first = c.ReadNumber(4);
  if (!first) return std::nullopt;
  const char sep = c.Peek();
  if (sep != '/' && sep != '.' && sep != '-') return std::nullopt;
  c.Skip();
  auto second = c.ReadNumber(2);
  // The second separator must match the first, so "2024-03/15" is rejected.
  if (!second || !c.Accept(sep)) return std::nullopt;
  auto third = c.ReadNumber(4);
  if (!third) return std::nullopt;

  // A four-digit first number means year-month-day with a day of up to two digits; otherwise the
  // year is last and must have four digits, so "15.03.24" is rejected.
  const bool yearFirst = first->digits == 4;
  if (yearFirst ? third->digits > 2 : (first->digits > 2 || third->digits != 4)) return std::nullopt;

  std::optional<ParsedTime> time;
  const int blanks = c.SkipBlanks();
  if (!c.AtEnd()) {
    // A time needs a blank before it, or a "T" right after a year-first dash date, as in
    // "2024-03-15T10:30".
    if (blanks == 0 && !(yearFirst && sep == '-' && (c.Accept('T') || c.Accept('t')))) return std::nullopt;
    time = ReadTime(c);
    if (!time) return std::nullopt;
  }

  std::optional<TDateTime> date;
  if (yearFirst) {
    date = TryEncodeDate(first->value, second->value, third->value);
  } else if (sep != '/') {
    date = TryEncodeDate(third->value, second->value, first->value);
  } else {
    auto dayFirst = TryEncodeDate(third->value, second->value, first->value);
    auto monthFirst = TryEncodeDate(third->value, first->value, second->value);
    // When both readings are valid: a 12-hour time picks month-first, a 24-hour time day-first,
    // and no time day-first only if a number has a leading zero; "03/04/2024" is 3 April,
    // "3/4/2024" is March 4.
    if (dayFirst && monthFirst) {
      bool preferDayFirst;
      if (time && time->meridiem != Meridiem::kNone)
        preferDayFirst = false;
      else if (time)
        preferDayFirst = true;
      else
        preferDayFirst = first->leadingZero || second->leadingZero;
      date = preferDayFirst ? dayFirst : monthFirst;
    } else {
      // Only one reading is valid, e.g. "13/04/2024" works only day-first.
      date = dayFirst ? dayFirst : monthFirst;
    }
  }
  if (!date) return std::nullopt;
  // A date alone lands at midnight.
  return Combine(*date, time ? time->value : 0.0);
}

// ---- Unix time ---------------------------------------------------------------

TDateTime UnixToDateTime(int64_t unixSeconds, int32_t nanoseconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  tm local{};
  // When the C library cannot convert the value, the time of day is worked out in UTC.
  if (!localtime_r(&t, &local)) {
    // Outside what the C library can convert: UTC arithmetic is the best we have.
    const int64_t days = (unixSeconds >= 0 ? unixSeconds : unixSeconds - 86'399) / 86'400;
    const double time = (static_cast<double>(unixSeconds - days * 86'400) + nanoseconds * 1e-9) / 86'400.0;
    return Combine(static_cast<double>(days + kModelDayOfUnixEpoch), time);
  }
  // Local calendar fields go back through DaysFromCivil, so the value shows local wall time;
  // tm_year counts years from 1900.
  const int64_t days = DaysFromCivil(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday) + kModelDayOfUnixEpoch;
  const double seconds = (local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec;
  return Combine(static_cast<double>(days), (seconds + nanoseconds * 1e-9) / 86'400.0);
}

// The inverse of UnixToDateTime through local time: milliseconds are dropped, and tm_isdst = -1
// lets mktime decide whether daylight saving applies.
int64_t DateTimeToUnix(TDateTime value) {
  const Split s = SplitValue(value);
  int64_t y = 0;
  int m = 0, d = 0;
  CivilFromDays(s.day - kModelDayOfUnixEpoch, y, m, d);
  const int64_t seconds = s.ms / 1000;
  tm local{};
  local.tm_year = static_cast<int>(y - 1900);
  local.tm_mon = m - 1;
  local.tm_mday = d;
  local.tm_hour = static_cast<int>(seconds / 3600);
  local.tm_min = static_cast<int>(seconds / 60 % 60);
  local.tm_sec = static_cast<int>(seconds % 60);
  local.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&local));
}

}  // namespace qb
