#pragma once

// Date-times as the model keeps them: days since 1899-12-30 00:00 in local time,
// the fraction being the time of day. Text forms: we write YYYY-MM-DD HH:MM:SS
// (the date alone when the time is exactly midnight, HH:MM:SS for a time alone);
// reading also accepts the locale forms existing files hold:
//   M/D/YYYY h:mm:ss AM/PM, D/M/YYYY HH:MM:SS, D.M.YYYY H:MM:SS, a date alone,
//   a time alone.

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

// Calendar helpers. Months 1-12, days 1-31, weekdays 1 = Monday ... 7 = Sunday.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec = 0);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
int DayOfTheWeek(TDateTime value);
int DaysInMonth(int year, int month);
TDateTime DateOf(TDateTime value);  // midnight of the same day
TDateTime TimeOf(TDateTime value);  // time of day only (fraction)

// Text forms written to config.dat and session documents.
std::string DateTimeToText(TDateTime value);  // "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DD"
std::string DateToText(TDateTime value);      // "YYYY-MM-DD"
std::string TimeToText(TDateTime value);      // "HH:MM:SS"

// Reads any of the accepted forms; nullopt when the text is none of them or names
// an impossible date or time.
std::optional<TDateTime> TextToDateTime(std::string_view text);
// Reads a time of day alone ("HH:MM:SS", "H:MM", "h:mm:ss AM/PM").
std::optional<TDateTime> TextToTime(std::string_view text);

// Seconds since the Unix epoch (UTC) to a local model date-time, and back.
TDateTime UnixToDateTime(int64_t unixSeconds, int32_t nanoseconds = 0);
int64_t DateTimeToUnix(TDateTime value);

}  // namespace qb
