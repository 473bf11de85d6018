/*
 * Decides when a job's schedule is due and stores the schedule in the job's XML. IsDue reads the
 * injected clock, takes LastRun as the start of the interval (setting it on the first check),
 * turns the gap into whole milliseconds and tests the condition of the selected kind; Execute
 * moves LastRun to now. LoadFromXML reads into a copy of the fields and assigns it only once every
 * required value has converted, and SaveToXML writes the same element and attribute names.
 * WeekOfTheMonth supplies the week number that the monthly nth-weekday form compares.
 */
#include "scheduler/Scheduler.h"

#include <cmath>
#include <string>

namespace qb {

namespace {

// Interval tests divide whole milliseconds by these constants, so fractions are dropped: 89
// minutes 59 seconds counts as 89 minutes.
constexpr int64_t kMsPerMinute = 60'000;
constexpr int64_t kMsPerDay = 86'400'000;
// The fixed average month of 30.4375 days.
constexpr int64_t kMsPerMonth = 2'629'800'000;

// These are the XML attribute names, read and written by index. Entry i belongs to WeeklyDays[i]
// or MonthlyMonths[i], so renaming or reordering an entry changes what stored files mean.
constexpr const char* kWeekdayNames[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Milliseconds from `from` to `to`; counting whole milliseconds keeps "one day
// later" exactly one day despite the rounding of doubles.
int64_t MsBetween(TDateTime from, TDateTime to) { return std::llround((to - from) * kMsPerDay); }

// Only the time of day, in whole milliseconds: 14:30 gives 52,200,000.
int64_t MsOfDay(TDateTime value) { return std::llround(TimeOf(value) * kMsPerDay); }

// The date is ignored. With an hour of 14:30, 14:29:59 gives false and 14:30:00 gives true.
bool TimeOfDayReached(TDateTime now, TDateTime hour) { return MsOfDay(now) >= MsOfDay(hour); }

int DayOfMonth(TDateTime value) {
  int y, m, d;
  DecodeDate(value, y, m, d);
  return d;
}

// --- reading ---------------------------------------------------------------

TXmlElement RequireChild(TXmlElement parent, const char* name) {
  // Only for elements that every saved file contains; an optional element such as Once is looked
  // up with FindChild instead.
  TXmlElement child = FindChild(parent, name);
  if (!child)
    throw EConvertError("element \"" + std::string(parent.name()) + "\" lacks the required element \"" + name + "\"");
  return child;
}

// The model's Require* readers name the element only when the attribute is
// missing; a value that does not convert gets the element added here.
template <typename Read>
auto Required(TXmlElement element, const char* name, Read read) {
  // When the attribute is absent, the reader's own message is kept. When the attribute is present
  // but does not convert, the element's name is added in front of the message.
  try {
    return read(element, name);
  } catch (const EConvertError& e) {
    if (!GetAttribute(element, name)) throw;
    throw EConvertError("element \"" + std::string(element.name()) + "\", " + e.what());
  }
}

// Both readers throw EConvertError when the attribute is absent or does not convert; neither has a
// default.
int32_t Integer(TXmlElement element, const char* name) { return Required(element, name, RequireInteger); }
bool Boolean(TXmlElement element, const char* name) { return Required(element, name, RequireBoolean); }

// Optional date-time text: absent or unreadable keeps `value`.
void ReadDateTime(TXmlElement element, const char* name, TDateTime& value) {
  // Once is optional, so a null element simply keeps the current value.
  if (!element) return;
  if (auto text = GetAttribute(element, name))
    if (auto v = TextToDateTime(*text)) value = *v;
}

// Optional time text: absent or unreadable keeps `value`. A whole date-time is
// accepted too and gives its time of day.
void ReadTime(TXmlElement element, const char* name, TDateTime& value) {
  // Called only with required elements, which RequireChild has already checked, so no null check
  // is done here.
  auto text = GetAttribute(element, name);
  if (!text) return;
  if (auto v = TextToTime(*text))
    value = *v;
  else if (auto dt = TextToDateTime(*text))
    value = TimeOf(*dt);
}

}  // namespace

// Works from the weekday of the month's first day. Weeks start on Monday, and Monday is 1.
int WeekOfTheMonth(TDateTime date) {
  int year, month, day;
  DecodeDate(date, year, month, day);
  const TDateTime first = DateOf(date) - (day - 1);
  const int firstWeekday = DayOfTheWeek(first);
  // k is the day's position counted from the Monday of week 1. Example: the 1st is a Friday (5),
  // so days 1 to 3 give k of -2 to 0 and belong to the previous month, and day 4, a Monday, gives
  // k = 1. Second example: the 1st is a Wednesday (3), so day 1 gives k = 3 (week 1) and day 6, a
  // Monday, gives k = 8 (week 2).
  const int k = firstWeekday >= 5 ? day - (8 - firstWeekday) : day + firstWeekday - 1;
  // first - 1 is the last day of the previous month, so this recursion runs at most once.
  if (k <= 0) return WeekOfTheMonth(first - 1);  // the previous month's last week
  const int daysInMonth = DaysInMonth(year, month);
  const int lastWeekday = DayOfTheWeek(first + (daysInMonth - 1));
  // Example: a 30-day month ending on a Tuesday (2). Days 29 and 30 leave fewer than 2 days to the
  // month's end, so they fall into the next month's week 1. Day 28, a Sunday, does not.
  if (lastWeekday <= 3 && daysInMonth - day < lastWeekday) return 1;  // next month's week 1
  return (k + 6) / 7;
}

// Reset sets the hours to the current time of day, and the lines after it overwrite them with
// 00:00 and set OnceDate to today's date.
TScheduler::TScheduler(const IClock& clock) : m_clock(clock) {
  Reset();
  OnceDate = DateOf(m_clock.Now());
  DailyHour = 0;
  WeeklyHour = 0;
  MonthlyHour = 0;
}

// The test uses the state before the change. So disabling a scheduler that is already disabled
// also clears LastRun.
void TScheduler::SetEnabled(bool value) {
  if (!m_enabled) LastRun = 0;
  m_enabled = value;
}

// Goes through SetEnabled first, so a scheduler that was enabled is disabled before its fields are
// replaced.
void TScheduler::Reset() {
  SetEnabled(false);
  const TDateTime now = m_clock.Now();
  // Replaces only the TScheduleFields part of the object, so the state held in TCustomScheduler
  // stays as it was.
  static_cast<TScheduleFields&>(*this) = TScheduleFields{};
  OnceDate = DateOf(now);
  DailyHour = TimeOf(now);
  WeeklyHour = TimeOf(now);
  MonthlyHour = TimeOf(now);
}

// Compares against whole milliseconds rather than raw double differences. Each case only reads the
// fields; IsDue never advances LastRun beyond its first setting, which is Execute's job.
bool TScheduler::IsDue() {
  const TDateTime now = m_clock.Now();
  if (LastRun == 0) LastRun = now;
  const int64_t elapsed = MsBetween(LastRun, now);
  // Most kinds use the absolute gap, so a LastRun in the future counts the same way as one in the
  // past.
  const int64_t span = elapsed < 0 ? -elapsed : elapsed;

  switch (Interval) {
    // Fires once. Example: enabled at 10:00 with OnceDate 12:00, the first check sets LastRun to
    // 10:00 and a check at 12:00:01 is due. Execute then moves LastRun past OnceDate, so it never
    // fires again. A OnceDate already past when checking starts never fires.
    case TScheduleInterval::siOnce: return now > OnceDate && OnceDate > LastRun;
    // EveryMinutes 15 needs at least 900,000 ms since LastRun.
    case TScheduleInterval::siEvery: return span / kMsPerMinute >= EveryMinutes;
    case TScheduleInterval::siHourly:
      // The product is taken in 64 bits so that large values do not overflow; 1 hour 30 minutes
      // gives 90 × 60,000 = 5,400,000 ms. Unlike the other kinds, this one uses the signed gap.
      return elapsed >= (static_cast<int64_t>(HourlyHours) * 60 + HourlyMinutes) * kMsPerMinute;
    // Both conditions must hold: enough whole days since LastRun, and the hour reached today. With
    // DailyDays 1 and a run at 09:00 Monday, a 14:00 hour is due from 14:00 Tuesday.
    case TScheduleInterval::siDaily: return span / kMsPerDay >= DailyDays && TimeOfDayReached(now, DailyHour);
    case TScheduleInterval::siWeekly:
      // DayOfTheWeek gives 1 for Monday, and WeeklyDays starts with Monday, hence the subtraction
      // of 1.
      return span / (7 * kMsPerDay) >= WeeklyWeeks && TimeOfDayReached(now, WeeklyHour) &&
             WeeklyDays[DayOfTheWeek(now) - 1];
    case TScheduleInterval::siMonthly: {
      // Needs at least 30.4375 days since LastRun. Example: from January 15 at 10:00, February 14
      // at 10:00 (30 days) is too early, while February 15 (31 days) passes.
      if (span / kMsPerMonth < 1 || !TimeOfDayReached(now, MonthlyHour)) return false;
      // The day form ignores MonthlyMonths; only the nth-weekday form below checks it.
      if (MonthlyAtDay) return DayOfMonth(now) == MonthlyDay;
      int year, month, day;
      DecodeDate(now, year, month, day);
      return WeekOfTheMonth(now) == MonthlyDayIndexOf && DayOfTheWeek(now) == MonthlyDayOf && MonthlyMonths[month - 1];
    }
  }
  return false;  // a stored number outside the known kinds
}

// LastRun is recorded before the handler runs, so the next interval counts from this run even when
// OnExecute throws.
void TScheduler::Execute() {
  LastRun = m_clock.Now();
  if (OnExecute) OnExecute();
}

// Fields that are only optionally read, such as LastRun, the once date and the hours, keep their
// current values when they are absent or unreadable.
void TScheduler::LoadFromXML(TXmlElement job) {
  TXmlElement e = FindChild(job, "Scheduler");
  if (!e) return;

  // Everything is read into a copy first, so a failing load changes nothing.
  TScheduleFields f = *this;
  // The number is narrowed to 8 bits before the cast, so 261 reads as 5 (siMonthly). A value with
  // no matching kind makes IsDue return false.
  f.Interval = static_cast<TScheduleInterval>(static_cast<uint8_t>(Integer(e, "Inverval")));
  ReadDateTime(e, "LastRun", f.LastRun);
  // The date-time reader accepts a null element, so a missing Once element keeps the current
  // OnceDate.
  ReadDateTime(FindChild(e, "Once"), "Date", f.OnceDate);

  f.EveryMinutes = Integer(RequireChild(e, "Every"), "Minutes");
  TXmlElement hourly = RequireChild(e, "Hourly");
  f.HourlyHours = Integer(hourly, "Hours");
  f.HourlyMinutes = Integer(hourly, "Minutes");
  TXmlElement daily = RequireChild(e, "Daily");
  f.DailyDays = Integer(daily, "Days");
  ReadTime(daily, "Hour", f.DailyHour);

  TXmlElement weekly = RequireChild(e, "Weekly");
  f.WeeklyWeeks = Integer(weekly, "Weeks");
  ReadTime(weekly, "Hour", f.WeeklyHour);
  for (int i = 0; i < 7; ++i) f.WeeklyDays[i] = Boolean(weekly, kWeekdayNames[i]);

  TXmlElement monthly = RequireChild(e, "Monthly");
  ReadTime(monthly, "Hour", f.MonthlyHour);
  f.MonthlyAtDay = Boolean(monthly, "AtDay");
  f.MonthlyDay = Integer(monthly, "Day");
  f.MonthlyDayIndexOf = Integer(monthly, "DayIndexOf");
  f.MonthlyDayOf = Integer(monthly, "DayOf");
  for (int i = 0; i < 12; ++i) f.MonthlyMonths[i] = Boolean(monthly, kMonthNames[i]);

  // Read last and assigned only after all the fields, so a throw from any reader leaves both the
  // fields and m_enabled untouched.
  const bool enabled = Boolean(e, "Enabled");
  static_cast<TScheduleFields&>(*this) = f;
  m_enabled = enabled;
}

// The element and attribute names, including "Inverval", must stay the same as those LoadFromXML
// reads, or saved jobs stop loading.
void TScheduler::SaveToXML(TXmlElement job) const {
  TXmlElement e = AddChild(job, "Scheduler");
  SetAttribute(e, "Enabled", m_enabled);
  // Stored as a plain number, which LoadFromXML casts back to the enum.
  SetAttribute(e, "Inverval", static_cast<int>(Interval));
  SetDateTimeAttribute(e, "LastRun", LastRun);

  SetDateTimeAttribute(AddChild(e, "Once"), "Date", OnceDate);
  SetAttribute(AddChild(e, "Every"), "Minutes", EveryMinutes);
  TXmlElement hourly = AddChild(e, "Hourly");
  SetAttribute(hourly, "Hours", HourlyHours);
  SetAttribute(hourly, "Minutes", HourlyMinutes);
  TXmlElement daily = AddChild(e, "Daily");
  SetAttribute(daily, "Days", DailyDays);
  SetTimeAttribute(daily, "Hour", DailyHour);

  TXmlElement weekly = AddChild(e, "Weekly");
  SetAttribute(weekly, "Weeks", WeeklyWeeks);
  SetTimeAttribute(weekly, "Hour", WeeklyHour);
  for (int i = 0; i < 7; ++i) SetAttribute(weekly, kWeekdayNames[i], WeeklyDays[i]);

  TXmlElement monthly = AddChild(e, "Monthly");
  SetTimeAttribute(monthly, "Hour", MonthlyHour);
  SetAttribute(monthly, "AtDay", MonthlyAtDay);
  SetAttribute(monthly, "Day", MonthlyDay);
  SetAttribute(monthly, "DayIndexOf", MonthlyDayIndexOf);
  SetAttribute(monthly, "DayOf", MonthlyDayOf);
  for (int i = 0; i < 12; ++i) SetAttribute(monthly, kMonthNames[i], MonthlyMonths[i]);
}

}  // namespace qb
