#pragma once

// Date-times as the model keeps them: days since 1899-12-30 00:00 in local time,
// the fraction being the time of day. Text forms: we write YYYY-MM-DD HH:MM:SS
// (the date alone when the time is exactly midnight, HH:MM:SS for a time alone);
// reading also accepts the locale forms existing files hold:
//   M/D/YYYY h:mm:ss AM/PM, D/M/YYYY HH:MM:SS, D.M.YYYY H:MM:SS, a date alone,
//   a time alone.
//
// Reading rules (TextToDateTime):
//   - a date is three numbers joined by one separator, "/", "." or "-". A first
//     number of 4 digits is the year (Y-M-D, also with "/"); otherwise the year is
//     the last number and has 4 digits. Two-digit years are not accepted.
//   - "." and "-" with the year last: day first (D.M.YYYY, D-M-YYYY).
//   - "/" with the year last: when only one of M/D and D/M is a real date, that one.
//     When both are: with AM/PM, M/D (the US form); with a 24-hour time, D/M (the
//     day-first locales write 24-hour times); with no time at all, D/M when a number
//     carries a leading zero (day-first locales pad to dd/MM), else M/D (the US form
//     never pads). A date alone can't be told apart otherwise.
//   - the time (after blanks, or "T" after a Y-M-D date): H:MM, H:MM:SS or
//     H:MM:SS.fff, optionally followed by AM or PM (any case, blank optional);
//     with AM/PM the hour is 0-12, 12 AM being midnight and 12 PM noon.
//   - a time alone gives that time on day 0 (1899-12-30).
//   - surrounding blanks are ignored; anything else, or an impossible date or time
//     (31 April, 29 February of a common year, 24:00, 13 PM), gives nullopt.
//
// Values before day 0 follow the usual convention of this representation: the
// integral part is the day (toward zero) and the absolute fraction the time of day.
// All decoding rounds to the millisecond first, so 23:59:59.9999 decodes as the
// next midnight, never as second 60.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

using TDateTime = double;

// Source of "now"; the scheduler and the job take one so tests can set the time.
class IClock {
 public:
  virtual ~IClock() = default;
  virtual TDateTime Now() const = 0;
};

// The system clock in local time. Thread-safe.
const IClock& SystemClock();
TDateTime Now();

// Calendar helpers. Years 1-9999, months 1-12, days 1-31, weekdays 1 = Monday ...
// 7 = Sunday. The Encode functions throw std::out_of_range for an impossible date
// or time; the Try forms return nullopt instead.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec = 0);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second);
std::optional<TDateTime> TryEncodeDate(int year, int month, int day);
std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int msec = 0);
bool IsLeapYear(int year);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
int DayOfTheWeek(TDateTime value);
int DaysInMonth(int year, int month);  // 0 for a month outside 1-12
TDateTime DateOf(TDateTime value);     // midnight of the same day
TDateTime TimeOf(TDateTime value);     // time of day only (fraction)

// Text forms written to config.dat and session documents. Whole seconds: the
// milliseconds are dropped (truncated), so reading the text back never gives a
// later moment than the value written.
std::string DateTimeToText(TDateTime value);  // "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DD"
std::string DateToText(TDateTime value);      // "YYYY-MM-DD"
std::string TimeToText(TDateTime value);      // "HH:MM:SS"

// Reads any of the accepted forms; nullopt when the text is none of them or names
// an impossible date or time.
std::optional<TDateTime> TextToDateTime(std::string_view text);
// Reads a time of day alone ("HH:MM:SS", "H:MM", "h:mm:ss AM/PM").
std::optional<TDateTime> TextToTime(std::string_view text);

// Seconds since the Unix epoch (UTC) to a local model date-time, and back (the
// local time zone of the process, daylight saving included; a local time that
// occurs twice or not at all is resolved as mktime does). Thread-safe.
TDateTime UnixToDateTime(int64_t unixSeconds, int32_t nanoseconds = 0);
int64_t DateTimeToUnix(TDateTime value);

}  // namespace qb
