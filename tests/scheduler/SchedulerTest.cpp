/*
 * Tests TScheduler's due-time rules, its XML persistence, and the week-of-the-month rule it builds
 * on. FakeClock drives TScheduler through the IClock it is constructed with. Runs plays a host's
 * polling loop that calls IsDue and then Execute, and returns when runs happened. The
 * parameterised ScheduleRuns cases each configure a scheduler after SetEnabled(true) and compare
 * run moments as text. XML tests parse an `<Item>` job holding one Scheduler element, then load
 * it, save it, or corrupt one attribute to check errors and that a failed load changes nothing.
 * SampleConfig loads stored configuration files in two locales.
 */
#include "scheduler/Scheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "model/DateTime.h"
#include "model/Xml.h"

namespace qb {
namespace {

// A settable clock: tests assign now directly, and the scheduler reads it whenever it asks the
// clock.
class FakeClock : public IClock {
 public:
  TDateTime now = 0;
  TDateTime Now() const override { return now; }
};

// Whole-second moment on the day-number scale; time parts default to midnight.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return EncodeDateTime(y, mo, d, h, mi, s); }

// One second and one minute as fractions of a day, since TDateTime counts days.
constexpr double kSecond = 1.0 / 86400;
constexpr double kMinute = 1.0 / 1440;

// Plays the host's tick from `from` to `to` (inclusive) every `step` days: each
// tick asks IsDue and runs Execute when due. Returns the moments of the runs.
std::vector<TDateTime> Runs(TScheduler& s, FakeClock& clock, TDateTime from, TDateTime to, double step) {
  std::vector<TDateTime> runs;
  // The tick count is rounded, not truncated, so floating error in (to - from) / step cannot drop
  // the last tick. For example, 10:00:01 to 10:50:00 at kSecond gives 2999, so there are 3000
  // ticks.
  const long ticks = std::lround((to - from) / step);
  for (long i = 0; i <= ticks; ++i) {
    clock.now = from + i * step;
    // The Enabled check mirrors the host: a disabled scheduler is never asked. A tick that is due
    // runs and is recorded at that tick's moment.
    if (s.Enabled() && s.IsDue()) {
      s.Execute();
      runs.push_back(clock.now);
    }
  }
  return runs;
}

// Moments are compared as text so a mismatch prints readable dates, at whole-second precision.
std::vector<std::string> Texts(const std::vector<TDateTime>& values) {
  std::vector<std::string> out;
  for (TDateTime v : values) out.push_back(DateTimeToText(v));
  return out;
}

// ---- week of the month -------------------------------------------------------

// Independent statement of the rule: a date's week is the week of its Thursday,
// counted within the Thursday's month.
int WeekByThursday(TDateTime date) {
  // DayOfTheWeek is 1 for Monday to 7 for Sunday, so adding 4 - dow reaches that week's Thursday.
  // For Monday 2026-08-31 that is 3 September, day 3, so (3 - 1) / 7 + 1 = 1.
  const TDateTime thursday = DateOf(date) + (4 - DayOfTheWeek(date));
  int y, m, d;
  DecodeDate(thursday, y, m, d);
  return (d - 1) / 7 + 1;
}

// Compares every day of 42 years, and the same day at 18:00 too, so a time of day must not change
// the week.
TEST(WeekOfTheMonth, MatchesTheThursdayRuleEveryDay) {
  for (TDateTime d = At(1999, 1, 1); d < At(2041, 1, 1); d += 1) {
    ASSERT_EQ(WeekOfTheMonth(d), WeekByThursday(d)) << DateTimeToText(d);
    ASSERT_EQ(WeekOfTheMonth(d + 0.75), WeekByThursday(d)) << DateTimeToText(d);
  }
}

TEST(WeekOfTheMonth, MonthBoundaries) {
  struct Case {
    TDateTime date;
    int week;
  } cases[] = {
      {At(2026, 8, 31), 1},  // Monday; September starts on a Tuesday
      {At(2026, 9, 1), 1},  {At(2026, 9, 6), 1},
      {At(2026, 9, 7), 2},  {At(2026, 9, 28), 1},  // September ends on a Wednesday: October's week 1
      {At(2026, 9, 27), 4}, {At(2026, 8, 1), 5},   // Saturday; August starts late: July's last week
      {At(2026, 8, 3), 1},  {At(2026, 7, 27), 5},
      {At(2027, 1, 3), 5},  // Sunday; 2027 starts on a Friday: December's fifth week
      {At(2027, 1, 4), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(WeekOfTheMonth(c.date), c.week) << DateTimeToText(c.date);
}

// ---- lifecycle -----------------------------------------------------------------

TEST(Scheduler, NewAndResetValues) {
  FakeClock clock;
  clock.now = At(2026, 3, 2, 10, 20, 30);
  TScheduler s(clock);
  EXPECT_FALSE(s.Enabled());
  EXPECT_EQ(s.Interval, TScheduleInterval::siOnce);
  EXPECT_EQ(s.LastRun, 0.0);
  EXPECT_EQ(s.OnceDate, At(2026, 3, 2));
  EXPECT_EQ(s.EveryMinutes, 15);
  EXPECT_EQ(s.HourlyHours, 1);
  EXPECT_EQ(s.HourlyMinutes, 0);
  EXPECT_EQ(s.DailyDays, 1);
  EXPECT_EQ(s.DailyHour, 0.0);
  EXPECT_EQ(s.WeeklyWeeks, 1);
  EXPECT_EQ(s.WeeklyHour, 0.0);
  EXPECT_EQ(s.MonthlyHour, 0.0);
  EXPECT_EQ(s.WeeklyDays, (std::array<bool, 7>{}));
  EXPECT_TRUE(s.MonthlyAtDay);
  EXPECT_EQ(s.MonthlyDay, 1);
  EXPECT_EQ(s.MonthlyDayIndexOf, 1);
  EXPECT_EQ(s.MonthlyDayOf, 1);
  EXPECT_EQ(s.MonthlyMonths, (std::array<bool, 12>{}));

  // Change everything, then Reset: the hours become the current time of day.
  s.SetEnabled(true);
  s.Interval = TScheduleInterval::siMonthly;
  s.LastRun = At(2026, 1, 1);
  s.OnceDate = At(2020, 1, 1);
  // Chained assignment sets all five counts to 7, so Reset must restore each one.
  s.EveryMinutes = s.HourlyHours = s.HourlyMinutes = s.DailyDays = s.WeeklyWeeks = 7;
  s.MonthlyDay = s.MonthlyDayIndexOf = s.MonthlyDayOf = 3;
  s.WeeklyDays.fill(true);
  s.MonthlyMonths.fill(true);
  s.MonthlyAtDay = false;
  clock.now = At(2026, 3, 5, 8, 45, 0);
  bool executed = false;
  s.OnExecute = [&] { executed = true; };
  // Reset also disables, clears LastRun and empties both flag arrays, but keeps OnExecute.
  s.Reset();
  EXPECT_FALSE(s.Enabled());
  EXPECT_EQ(s.Interval, TScheduleInterval::siOnce);
  EXPECT_EQ(s.LastRun, 0.0);
  EXPECT_EQ(s.OnceDate, At(2026, 3, 5));
  EXPECT_EQ(s.EveryMinutes, 15);
  EXPECT_EQ(s.HourlyHours, 1);
  EXPECT_EQ(s.HourlyMinutes, 0);
  EXPECT_EQ(s.DailyDays, 1);
  EXPECT_EQ(s.WeeklyWeeks, 1);
  EXPECT_EQ(TimeToText(s.DailyHour), "08:45:00");
  EXPECT_EQ(TimeToText(s.WeeklyHour), "08:45:00");
  EXPECT_EQ(TimeToText(s.MonthlyHour), "08:45:00");
  EXPECT_EQ(s.WeeklyDays, (std::array<bool, 7>{}));
  EXPECT_EQ(s.MonthlyMonths, (std::array<bool, 12>{}));
  EXPECT_TRUE(s.MonthlyAtDay);
  EXPECT_EQ(s.MonthlyDay, 1);
  EXPECT_EQ(s.MonthlyDayIndexOf, 1);
  EXPECT_EQ(s.MonthlyDayOf, 1);
  ASSERT_TRUE(s.OnExecute);  // the binding survives a reset
  s.Execute();
  EXPECT_TRUE(executed);
  // Execute stamps LastRun with the clock's now even straight after a reset.
  EXPECT_EQ(s.LastRun, clock.now);
}

// LastRun is cleared whenever SetEnabled is called while disabled, whether it enables or not.
// Calls made while enabled keep LastRun.
TEST(Scheduler, SetEnabledRestartsCountingOnlyFromDisabled) {
  FakeClock clock;
  TScheduler s(clock);
  s.LastRun = At(2026, 1, 1);
  s.SetEnabled(false);  // confirming disabled clears too
  EXPECT_EQ(s.LastRun, 0.0);
  s.LastRun = At(2026, 1, 1);
  s.SetEnabled(true);
  EXPECT_TRUE(s.Enabled());
  EXPECT_EQ(s.LastRun, 0.0);
  s.LastRun = At(2026, 1, 2);
  // SetEnabledProperty with an unchanged value also keeps the stored run time.
  s.SetEnabledProperty(true);  // confirming enabled keeps LastRun
  EXPECT_EQ(s.LastRun, At(2026, 1, 2));
  s.SetEnabled(false);
  EXPECT_EQ(s.LastRun, At(2026, 1, 2));
  EXPECT_FALSE(s.Enabled());
}

// A first IsDue with LastRun 0 only starts the count: it stores now as LastRun and reports not
// due, so the first run waits a whole interval.
TEST(Scheduler, FirstCheckStartsTheCountAndExecuteRecordsTheRun) {
  FakeClock clock;
  TScheduler s(clock);
  s.Interval = TScheduleInterval::siEvery;
  s.SetEnabled(true);
  clock.now = At(2026, 3, 2, 10, 0, 1);
  EXPECT_FALSE(s.IsDue());
  EXPECT_EQ(s.LastRun, clock.now);
  clock.now += 20 * kMinute;
  int calls = 0;
  EXPECT_TRUE(s.IsDue());
  // Execute still records the run when no callback is bound.
  s.Execute();  // unbound OnExecute: nothing to call
  EXPECT_EQ(s.LastRun, clock.now);
  s.OnExecute = [&] { ++calls; };
  clock.now += 20 * kMinute;
  s.Execute();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(s.LastRun, clock.now);
}

// OnceDate is compared strictly, so the exact moment is not due and one second later is. After
// Execute, LastRun blocks a second run.
TEST(Scheduler, OnceIsDueStrictlyAfterItsDateAndOnlyOnce) {
  FakeClock clock;
  clock.now = At(2026, 3, 2, 10, 0, 0);
  TScheduler s(clock);
  s.OnceDate = At(2026, 3, 2, 15, 0, 0);
  s.SetEnabled(true);
  EXPECT_FALSE(s.IsDue());
  clock.now = s.OnceDate;
  EXPECT_FALSE(s.IsDue());
  clock.now = s.OnceDate + kSecond;
  EXPECT_TRUE(s.IsDue());
  s.Execute();
  clock.now += kMinute;
  EXPECT_FALSE(s.IsDue());
}

// ---- due-now rules, on a fake clock --------------------------------------------

struct ScheduleCase {
  const char* name;
  // Runs after SetEnabled(true), so values set here, LastRun among them, are not cleared by
  // enabling.
  std::function<void(TScheduler&)> configure;  // runs after SetEnabled(true)
  TDateTime from, to;
  double step;
  std::vector<TDateTime> expectedRuns;
};

// Lets gtest print a case by its name instead of dumping the whole struct.
void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

class ScheduleRuns : public testing::TestWithParam<ScheduleCase> {};

// Each case starts with the clock at its first tick, so the scheduler's first check happens at
// `from`.
TEST_P(ScheduleRuns, RunAtTheExpectedMoments) {
  const ScheduleCase& c = GetParam();
  FakeClock clock;
  clock.now = c.from;
  TScheduler s(clock);
  s.SetEnabled(true);
  c.configure(s);
  EXPECT_EQ(Texts(Runs(s, clock, c.from, c.to, c.step)), Texts(c.expectedRuns));
}

std::vector<ScheduleCase> ScheduleCases() {
  using I = TScheduleInterval;
  std::vector<ScheduleCase> cases;

  // Enabled at 10:00 with the hour at 22:00: one whole day must pass first.
  cases.push_back({"DailyFirstRunNextDay",
                   [](TScheduler& s) {
                     s.Interval = I::siDaily;
                     s.DailyHour = EncodeTime(22, 0, 0);
                   },
                   At(2026, 3, 2, 10, 0, 1),
                   At(2026, 3, 5, 12, 0, 1),
                   kMinute,
                   {At(2026, 3, 3, 22, 0, 1), At(2026, 3, 4, 22, 0, 1)}});
  // Every 15 minutes, ticking each second; the first check is one second late.
  cases.push_back({"Every15Minutes",
                   [](TScheduler& s) {
                     s.Interval = I::siEvery;
                     s.EveryMinutes = 15;
                   },
                   At(2026, 3, 2, 10, 0, 1),
                   At(2026, 3, 2, 10, 50, 0),
                   kSecond,
                   {At(2026, 3, 2, 10, 15, 1), At(2026, 3, 2, 10, 30, 1), At(2026, 3, 2, 10, 45, 1)}});
  // 2 h 30 min after a run at 09:10 is 11:40, whatever the minute of the hour.
  cases.push_back({"Hourly2h30FromLastRun",
                   [](TScheduler& s) {
                     s.Interval = I::siHourly;
                     s.HourlyHours = 2;
                     s.HourlyMinutes = 30;
                     // LastRun is set directly, so the first check at 09:11 already counts from
                     // 09:10.
                     s.LastRun = At(2026, 3, 2, 9, 10, 0);
                   },
                   At(2026, 3, 2, 9, 11, 0),
                   At(2026, 3, 2, 15, 0, 0),
                   kMinute,
                   {At(2026, 3, 2, 11, 40, 0), At(2026, 3, 2, 14, 10, 0)}});
  cases.push_back({"OnceInThePastNeverRuns",
                   [](TScheduler& s) {
                     s.Interval = I::siOnce;
                     // The date lies before the first tick, so no later tick is after it for the
                     // first time.
                     s.OnceDate = At(2026, 3, 1, 12, 0, 0);
                   },
                   At(2026, 3, 2, 10, 0, 1),
                   At(2026, 3, 4),
                   kMinute,
                   {}});
  cases.push_back({"OnceInTheFutureRunsOnce",
                   [](TScheduler& s) {
                     s.Interval = I::siOnce;
                     s.OnceDate = At(2026, 3, 2, 15, 0, 0);
                   },
                   At(2026, 3, 2, 10, 0, 30),
                   At(2026, 3, 4),
                   kMinute,
                   {At(2026, 3, 2, 15, 0, 30)}});
  // Monday and Thursday, every week, from 08:00; enabled Monday 2 March 09:00.
  // Seven days must pass, so each run lands on the next Monday at 09:00.
  cases.push_back({"WeeklyMondayThursday",
                   [](TScheduler& s) {
                     s.Interval = I::siWeekly;
                     s.WeeklyWeeks = 1;
                     s.WeeklyHour = EncodeTime(8, 0, 0);
                     // Array order is Monday first: index 0 Monday, index 3 Thursday.
                     s.WeeklyDays = {true, false, false, true, false, false, false};
                   },
                   At(2026, 3, 2, 9, 0, 0),
                   At(2026, 3, 24),
                   30 * kMinute,
                   {At(2026, 3, 9, 9, 0, 0), At(2026, 3, 16, 9, 0, 0), At(2026, 3, 23, 9, 0, 0)}});
  // Zero intervals run at every tick while the time-of-day condition holds.
  {
    // Expected runs: each hourly tick from 20:00 to 23:00 on Monday and Thursday, four a day.
    std::vector<TDateTime> runs;
    for (TDateTime day : {At(2026, 3, 2), At(2026, 3, 5)})  // Monday, Thursday
      for (int h = 20; h < 24; ++h) runs.push_back(day + EncodeTime(h, 0, 0));
    cases.push_back({"WeeklyZeroWeeks",
                     [](TScheduler& s) {
                       s.Interval = I::siWeekly;
                       s.WeeklyWeeks = 0;
                       s.WeeklyHour = EncodeTime(20, 0, 0);
                       s.WeeklyDays = {true, false, false, true, false, false, false};
                     },
                     At(2026, 3, 2, 0, 0, 0), At(2026, 3, 8, 23, 0, 0), 1.0 / 24, runs});
  }
  {
    std::vector<TDateTime> runs;
    for (int d = 2; d <= 3; ++d)
      for (int m = 0; m < 60; m += 10) runs.push_back(At(2026, 3, d, 23, m, 0));
    cases.push_back({"DailyZeroDays",
                     [](TScheduler& s) {
                       s.Interval = I::siDaily;
                       s.DailyDays = 0;
                       s.DailyHour = EncodeTime(23, 0, 0);
                     },
                     At(2026, 3, 2, 10, 0, 0), At(2026, 3, 3, 23, 59, 0), 10 * kMinute, runs});
  }
  {
    std::vector<TDateTime> runs;
    // Expected runs include the very first tick at 10:00, so a zero interval makes even the first
    // check due.
    for (int i = 0; i <= 5; ++i) runs.push_back(At(2026, 3, 2, 10, i, 0));
    cases.push_back({"EveryZeroMinutes",
                     [](TScheduler& s) {
                       s.Interval = I::siEvery;
                       s.EveryMinutes = 0;
                     },
                     At(2026, 3, 2, 10, 0, 0), At(2026, 3, 2, 10, 5, 0), kMinute, runs});
  }
  // Day 15, last run 15 January 10:00: 15 February; 15 March is only 28 days later.
  // A month is a fixed 30.4375 days, so after 15 April 10:00 the May run waits
  // until 15 May 20:30.
  cases.push_back({"MonthlyDay15SkipsMarch",
                   [](TScheduler& s) {
                     s.Interval = I::siMonthly;
                     s.MonthlyAtDay = true;
                     s.MonthlyDay = 15;
                     s.MonthlyHour = EncodeTime(10, 0, 0);
                     s.MonthlyMonths.fill(false);  // not consulted for the day form
                     s.LastRun = At(2026, 1, 15, 10, 0, 0);
                   },
                   At(2026, 1, 15, 10, 30, 0),
                   At(2026, 6, 1),
                   30 * kMinute,
                   {At(2026, 2, 15, 10, 0, 0), At(2026, 4, 15, 10, 0, 0), At(2026, 5, 15, 20, 30, 0)}});
  cases.push_back({"MonthlyDay31OnlyInLongMonths",
                   [](TScheduler& s) {
                     s.Interval = I::siMonthly;
                     s.MonthlyDay = 31;
                     s.MonthlyHour = 0;
                     s.LastRun = At(2025, 12, 31);
                   },
                   At(2026, 1, 1),
                   At(2026, 12, 31, 12, 0, 0),
                   1.0 / 24,
                   {At(2026, 1, 31), At(2026, 3, 31), At(2026, 5, 31), At(2026, 7, 31), At(2026, 8, 31),
                    At(2026, 10, 31), At(2026, 12, 31)}});
  // First Monday with August ticked: September 2026 starts on a Tuesday, so its
  // first Monday is 31 August, and August's flag is the one checked.
  cases.push_back({"FirstMondayAtMonthBoundaryUsesPreviousMonthsFlag",
                   [](TScheduler& s) {
                     s.Interval = I::siMonthly;
                     s.MonthlyAtDay = false;
                     s.MonthlyDayIndexOf = 1;
                     s.MonthlyDayOf = 1;
                     // MonthlyMonths is zero-based, so index 7 is August.
                     s.MonthlyMonths[7] = true;  // August
                     s.MonthlyHour = EncodeTime(9, 0, 0);
                     s.LastRun = At(2026, 7, 15);
                   },
                   At(2026, 7, 15, 1, 0, 0),
                   At(2026, 10, 31),
                   1.0 / 24,
                   {At(2026, 8, 31, 9, 0, 0)}});
  // Only September ticked: 31 August does not count, and 28 September (a Monday
  // in October's first week) is September's only first-week Monday.
  cases.push_back({"FirstMondayWithTheNextMonthsFlag",
                   [](TScheduler& s) {
                     s.Interval = I::siMonthly;
                     s.MonthlyAtDay = false;
                     s.MonthlyDayIndexOf = 1;
                     s.MonthlyDayOf = 1;
                     s.MonthlyMonths[8] = true;  // September
                     s.MonthlyHour = EncodeTime(9, 0, 0);
                     s.LastRun = At(2026, 7, 15);
                   },
                   At(2026, 7, 15, 1, 0, 0),
                   At(2026, 10, 31),
                   1.0 / 24,
                   {At(2026, 9, 28, 9, 0, 0)}});
  // "Last" (5) Sunday of every month in 2026: only months with a fifth week.
  {
    std::vector<TDateTime> runs;
    // The expected moments come from WeekByThursday itself, at noon to match the daily noon ticks.
    for (TDateTime d = At(2026, 1, 1); d <= At(2026, 12, 31); d += 1)
      if (DayOfTheWeek(d) == 7 && WeekByThursday(d) == 5) runs.push_back(d + 0.5);
    cases.push_back({"LastSundayOnlyInFifthWeeks",
                     [](TScheduler& s) {
                       s.Interval = I::siMonthly;
                       s.MonthlyAtDay = false;
                       s.MonthlyDayIndexOf = 5;
                       s.MonthlyDayOf = 7;
                       s.MonthlyMonths.fill(true);
                       s.LastRun = At(2025, 11, 1);
                     },
                     At(2026, 1, 1, 12, 0, 0), At(2026, 12, 31, 12, 0, 0), 1.0, runs});
  }
  // An interval number outside the known kinds is never due.
  cases.push_back({"UnknownIntervalNeverDue",
                   [](TScheduler& s) {
                     // Every and Daily are zeroed, so if the unknown kind fell back to one of them
                     // it would be due at every tick and the case would fail.
                     s.Interval = static_cast<TScheduleInterval>(9);
                     s.EveryMinutes = 0;
                     s.DailyDays = 0;
                   },
                   At(2026, 3, 2),
                   At(2026, 3, 3),
                   kMinute,
                   {}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ScheduleRuns, testing::ValuesIn(ScheduleCases()),
                         [](const testing::TestParamInfo<ScheduleCase>& info) { return std::string(info.param.name); });

TEST(Scheduler, LastSundayCaseIsNotEmpty) {
  // Guards the generated expectation above: 2026 has fifth-week Sundays.
  int count = 0;
  for (TDateTime d = At(2026, 1, 1); d <= At(2026, 12, 31); d += 1)
    if (DayOfTheWeek(d) == 7 && WeekByThursday(d) == 5) ++count;
  EXPECT_GE(count, 3);
}

// ---- XML -----------------------------------------------------------------------

// The job element of a small document holding `schedulerXml` as its child.
struct JobDoc {
  // The parsed document travels with the element taken from it, so callers get both together.
  std::unique_ptr<TXmlDocument> doc;
  TXmlElement job;
};

JobDoc ParseJob(const std::string& schedulerXml) {
  // The scheduler text is wrapped in an Item root, which stands for the job element that
  // LoadFromXML reads.
  JobDoc d{TXmlDocument::Parse("<Item>" + schedulerXml + "</Item>"), {}};
  d.job = d.doc->DocumentElement();
  return d;
}

// Every attribute holds a value that differs from the defaults, so a field that is not saved or
// not loaded shows up as a mismatch. "Inverval" is the attribute name the loader uses; 4 is
// siWeekly.
const char* const kFullScheduler =
    R"(<Scheduler Enabled="True" Inverval="4" LastRun="2026-12-01 22:15:30">)"
    R"(<Once Date="2026-11-28"/>)"
    R"(<Every Minutes="17"/>)"
    R"(<Hourly Hours="2" Minutes="30"/>)"
    R"(<Daily Days="3" Hour="22:00:00"/>)"
    R"(<Weekly Weeks="2" Hour="07:30:00" Monday="True" Tuesday="False" Wednesday="True")"
    R"( Thursday="False" Friday="True" Saturday="False" Sunday="True"/>)"
    R"(<Monthly Hour="23:45:00" AtDay="False" Day="31" DayIndexOf="5" DayOf="7" Jan="True")"
    R"( Feb="False" Mar="True" Apr="False" May="False" Jun="True" Jul="False" Aug="False")"
    R"( Sep="True" Oct="False" Nov="False" Dec="True"/>)"
    R"(</Scheduler>)";

TEST(SchedulerXml, SaveWritesEveryElementAndAttributeInOrder) {
  FakeClock clock;
  clock.now = At(2026, 3, 2, 10, 0, 0);
  TScheduler s(clock);
  s.SetEnabled(true);
  s.Interval = TScheduleInterval::siWeekly;
  s.LastRun = At(2026, 12, 1, 22, 15, 30);
  s.OnceDate = At(2026, 11, 28);
  s.EveryMinutes = 17;
  s.HourlyHours = 2;
  s.HourlyMinutes = 30;
  s.DailyDays = 3;
  s.DailyHour = EncodeTime(22, 0, 0);
  s.WeeklyWeeks = 2;
  // The date part is set on purpose: the saved text must still be "07:30:00".
  s.WeeklyHour = At(2026, 1, 1, 7, 30, 0);  // only the time of day is written
  s.WeeklyDays = {true, false, true, false, true, false, true};
  s.MonthlyHour = EncodeTime(23, 45, 0);
  s.MonthlyAtDay = false;
  s.MonthlyDay = 31;
  s.MonthlyDayIndexOf = 5;
  s.MonthlyDayOf = 7;
  s.MonthlyMonths = {true, false, true, false, false, true, false, false, true, false, false, true};

  TXmlDocument doc;
  s.SaveToXML(doc.AddDocumentElement("Item"));
  auto expected = TXmlDocument::Parse(std::string("<Item>") + kFullScheduler + "</Item>");
  // Both sides are serialised by the same writer, so this compares element order, attribute order
  // and value formatting.
  EXPECT_EQ(doc.SaveToString(), expected->SaveToString());
}

TEST(SchedulerXml, RoundTripOfEveryField) {
  FakeClock clock;
  clock.now = At(2026, 3, 2, 10, 0, 0);
  JobDoc d = ParseJob(kFullScheduler);
  TScheduler s(clock);
  // Loading also sets Enabled from the stored "True".
  s.LoadFromXML(d.job);
  TXmlDocument out;
  s.SaveToXML(out.AddDocumentElement("Item"));
  // Save after load must reproduce the input byte for byte.
  EXPECT_EQ(out.SaveToString(), d.doc->SaveToString());

  TScheduler back(clock);
  back.LoadFromXML(out.DocumentElement());
  EXPECT_TRUE(back.Enabled());
  EXPECT_EQ(back.Interval, TScheduleInterval::siWeekly);
  EXPECT_EQ(back.LastRun, At(2026, 12, 1, 22, 15, 30));
  EXPECT_EQ(back.OnceDate, At(2026, 11, 28));
  EXPECT_EQ(back.EveryMinutes, 17);
  EXPECT_EQ(back.HourlyHours, 2);
  EXPECT_EQ(back.HourlyMinutes, 30);
  EXPECT_EQ(back.DailyDays, 3);
  EXPECT_EQ(back.DailyHour, EncodeTime(22, 0, 0));
  EXPECT_EQ(back.WeeklyWeeks, 2);
  EXPECT_EQ(back.WeeklyHour, EncodeTime(7, 30, 0));
  EXPECT_EQ(back.WeeklyDays, (std::array<bool, 7>{true, false, true, false, true, false, true}));
  EXPECT_EQ(back.MonthlyHour, EncodeTime(23, 45, 0));
  EXPECT_FALSE(back.MonthlyAtDay);
  EXPECT_EQ(back.MonthlyDay, 31);
  EXPECT_EQ(back.MonthlyDayIndexOf, 5);
  EXPECT_EQ(back.MonthlyDayOf, 7);
  EXPECT_EQ(back.MonthlyMonths,
            (std::array<bool, 12>{true, false, true, false, false, true, false, false, true, false, false, true}));
  // Negative and out-of-range numbers survive unchanged too.
  back.EveryMinutes = -5;
  back.MonthlyDay = 40;
  back.Interval = static_cast<TScheduleInterval>(7);
  TXmlDocument again;
  back.SaveToXML(again.AddDocumentElement("Item"));
  TScheduler third(clock);
  third.LoadFromXML(again.DocumentElement());
  EXPECT_EQ(third.EveryMinutes, -5);
  EXPECT_EQ(third.MonthlyDay, 40);
  EXPECT_EQ(static_cast<int>(third.Interval), 7);
}

// A stored LastRun is restored and enabled directly: a daily schedule last run
// three days ago runs at the first tick at or after its hour after start-up.
TEST(SchedulerXml, LoadRestoresLastRun) {
  FakeClock clock;
  clock.now = At(2026, 12, 4, 9, 0, 0);
  JobDoc d = ParseJob(kFullScheduler);
  TXmlElement e = FindChild(d.job, "Scheduler");
  // Turns the full sample into a daily schedule every day, with Interval 3 as siDaily.
  SetAttribute(e, "Inverval", 3);
  SetAttribute(FindChild(e, "Daily"), "Days", 1);
  SetAttribute(e, "LastRun", "2026-12-01 22:15:30");
  TScheduler s(clock);
  s.LoadFromXML(d.job);
  ASSERT_TRUE(s.Enabled());
  EXPECT_EQ(s.LastRun, At(2026, 12, 1, 22, 15, 30));
  // Loading keeps the stored LastRun even though it enables, unlike SetEnabled from disabled.
  // Three days have passed, so the first tick at or after 22:00 runs.
  EXPECT_EQ(Texts(Runs(s, clock, At(2026, 12, 4, 9, 0, 0), At(2026, 12, 4, 23, 0, 0), kMinute)),
            Texts({At(2026, 12, 4, 22, 0, 0)}));
}

TEST(SchedulerXml, NoSchedulerElementKeepsEverything) {
  FakeClock clock;
  clock.now = At(2026, 3, 2, 10, 0, 0);
  TScheduler s(clock);
  s.SetEnabled(true);
  s.LastRun = At(2026, 3, 1);
  s.EveryMinutes = 99;
  // The job has no Scheduler child, so the load leaves every field as it was.
  JobDoc d = ParseJob("<Other/>");
  s.LoadFromXML(d.job);
  EXPECT_TRUE(s.Enabled());
  EXPECT_EQ(s.LastRun, At(2026, 3, 1));
  EXPECT_EQ(s.EveryMinutes, 99);
}

TEST(SchedulerXml, OptionalDateTextsKeepTheValueWhenAbsentOrBad) {
  FakeClock clock;
  clock.now = At(2026, 3, 2, 10, 0, 0);
  // LastRun variants: empty, not a date, an impossible date, and absent altogether.
  const std::string variants[] = {R"(LastRun="" )", R"(LastRun="soon" )", R"(LastRun="2026-02-30" )", R"()"};
  for (const std::string& lastRun : variants) {
    SCOPED_TRACE(lastRun);
    std::string xml = kFullScheduler;
    // 29 is the length of the LastRun attribute text; the variant replaces it, and its trailing
    // space keeps the tag well formed.
    xml.replace(xml.find(R"(LastRun="2026-12-01 22:15:30")"), 29, lastRun);
    // 25 is the length of the Once element. With the absent variant the element is removed;
    // otherwise its date becomes an impossible day 32.
    xml.replace(xml.find(R"(<Once Date="2026-11-28"/>)"), 25, lastRun.empty() ? "" : R"(<Once Date="32.1.2026"/>)");
    // find returns the first match, so this edits the Daily hour and leaves Monthly's "23:45:00"
    // alone.
    xml.replace(xml.find(R"(Hour="22:00:00")"), 15, R"(Hour="25:00:00")");
    // Removes the Weekly hour, leading space included, so that attribute is absent.
    xml.replace(xml.find(R"( Hour="07:30:00")"), 16, "");
    xml.replace(xml.find(R"(Hour="23:45:00")"), 15, R"(Hour="late")");
    JobDoc d = ParseJob(xml);
    TScheduler s(clock);
    s.LastRun = At(2026, 1, 1, 1, 1, 1);
    s.OnceDate = At(2026, 2, 2);
    s.DailyHour = EncodeTime(1, 0, 0);
    s.WeeklyHour = EncodeTime(2, 0, 0);
    s.MonthlyHour = EncodeTime(3, 0, 0);
    s.LoadFromXML(d.job);
    EXPECT_EQ(s.LastRun, At(2026, 1, 1, 1, 1, 1));
    EXPECT_EQ(s.OnceDate, At(2026, 2, 2));
    EXPECT_EQ(s.DailyHour, EncodeTime(1, 0, 0));
    EXPECT_EQ(s.WeeklyHour, EncodeTime(2, 0, 0));
    EXPECT_EQ(s.MonthlyHour, EncodeTime(3, 0, 0));
    // A bad optional value is skipped without aborting, so the required fields after it still
    // load.
    EXPECT_EQ(s.EveryMinutes, 17);  // the rest still loads
  }
}

TEST(SchedulerXml, MissingOrBadRequiredValuesFailNamingThem) {
  struct Case {
    const char* element;
    // Each case is tried with the attribute removed and with it set to "x1", which is not a number
    // or a boolean. Element cases only remove.
    const char* attribute;  // nullptr: remove the element itself
  } cases[] = {
      {"Scheduler", "Enabled"}, {"Scheduler", "Inverval"}, {"Every", "Minutes"}, {"Hourly", "Hours"},
      {"Hourly", "Minutes"},    {"Daily", "Days"},         {"Weekly", "Weeks"},  {"Weekly", "Monday"},
      {"Weekly", "Sunday"},     {"Monthly", "AtDay"},      {"Monthly", "Day"},   {"Monthly", "DayIndexOf"},
      {"Monthly", "DayOf"},     {"Monthly", "Jan"},        {"Monthly", "Dec"},   {"Every", nullptr},
      {"Hourly", nullptr},      {"Daily", nullptr},        {"Weekly", nullptr},  {"Monthly", nullptr},
  };
  FakeClock clock;
  clock.now = At(2026, 3, 2, 10, 0, 0);
  for (const Case& c : cases) {
    for (const char* badValue : {static_cast<const char*>(nullptr), "x1"}) {
      // A removed element has no value to corrupt, so the "x1" pass is skipped.
      if (!c.attribute && badValue) continue;
      SCOPED_TRACE(std::string(c.element) + "/" + (c.attribute ? c.attribute : "") + " " +
                   (badValue ? badValue : "(absent)"));
      JobDoc d = ParseJob(kFullScheduler);
      TXmlElement sched = FindChild(d.job, "Scheduler");
      TXmlElement target = std::string(c.element) == "Scheduler" ? sched : FindChild(sched, c.element);
      ASSERT_TRUE(target);
      if (!c.attribute)
        sched.remove_child(target);
      else if (badValue)
        SetAttribute(target, c.attribute, badValue);
      else
        target.remove_attribute(c.attribute);

      TScheduler s(clock);
      s.EveryMinutes = 99;
      s.LastRun = At(2026, 1, 1);
      try {
        s.LoadFromXML(d.job);
        // Reached only if LoadFromXML returned normally, which would be wrong for every case here.
        ADD_FAILURE() << "load succeeded";
      } catch (const EConvertError& e) {
        const std::string message = e.what();
        // The message must quote the element name, and the attribute when there is one, in double
        // quotes.
        EXPECT_NE(message.find(std::string("\"") + c.element + "\""), std::string::npos) << message;
        if (c.attribute) {
          EXPECT_NE(message.find(std::string("\"") + c.attribute + "\""), std::string::npos) << message;
        }
      }
      // A failed load changes nothing.
      EXPECT_EQ(s.EveryMinutes, 99);
      EXPECT_EQ(s.LastRun, At(2026, 1, 1));
      // Enabled stays false, so Enabled="True" was not applied before the failure.
      EXPECT_FALSE(s.Enabled());
    }
  }
}

TEST(SchedulerXml, MissingOnceElementKeepsOnceDate) {
  std::string xml = kFullScheduler;
  xml.replace(xml.find(R"(<Once Date="2026-11-28"/>)"), 25, "");
  JobDoc d = ParseJob(xml);
  FakeClock clock;
  clock.now = At(2026, 3, 2, 10, 0, 0);
  TScheduler s(clock);
  s.LoadFromXML(d.job);
  // Without the Once element OnceDate stays at the constructor's value, the clock's date.
  EXPECT_EQ(s.OnceDate, At(2026, 3, 2));
  EXPECT_EQ(s.EveryMinutes, 17);
}

// ---- the stored samples --------------------------------------------------------

struct SampleJob {
  bool enabled;
  int interval;
  TDateTime lastRun, onceDate;
  int everyMinutes, hourlyHours, hourlyMinutes, dailyDays;
  const char* dailyHour;
  int weeklyWeeks;
  const char* weeklyHour;
  std::array<bool, 7> weeklyDays;
  const char* monthlyHour;
  bool monthlyAtDay;
  int monthlyDay, monthlyDayIndexOf, monthlyDayOf;
  std::array<bool, 12> monthlyMonths;
};

// LastRun and OnceDate are compared as text and the hours as time text, so only whole seconds
// count.
void ExpectSample(const TScheduler& s, const SampleJob& e) {
  EXPECT_EQ(s.Enabled(), e.enabled);
  EXPECT_EQ(static_cast<int>(s.Interval), e.interval);
  EXPECT_EQ(DateTimeToText(s.LastRun), DateTimeToText(e.lastRun));
  EXPECT_EQ(DateTimeToText(s.OnceDate), DateTimeToText(e.onceDate));
  EXPECT_EQ(s.EveryMinutes, e.everyMinutes);
  EXPECT_EQ(s.HourlyHours, e.hourlyHours);
  EXPECT_EQ(s.HourlyMinutes, e.hourlyMinutes);
  EXPECT_EQ(s.DailyDays, e.dailyDays);
  EXPECT_EQ(TimeToText(s.DailyHour), e.dailyHour);
  EXPECT_EQ(s.WeeklyWeeks, e.weeklyWeeks);
  EXPECT_EQ(TimeToText(s.WeeklyHour), e.weeklyHour);
  EXPECT_EQ(s.WeeklyDays, e.weeklyDays);
  EXPECT_EQ(TimeToText(s.MonthlyHour), e.monthlyHour);
  EXPECT_EQ(s.MonthlyAtDay, e.monthlyAtDay);
  EXPECT_EQ(s.MonthlyDay, e.monthlyDay);
  EXPECT_EQ(s.MonthlyDayIndexOf, e.monthlyDayIndexOf);
  EXPECT_EQ(s.MonthlyDayOf, e.monthlyDayOf);
  EXPECT_EQ(s.MonthlyMonths, e.monthlyMonths);
}

std::string ReadSample(const char* name) {
  // QB_SHARED_FIXTURES is supplied at build time; the files sit in its config folder.
  const std::string path = std::string(QB_SHARED_FIXTURES) + "/config/" + name;
  // Opened in binary mode so the bytes reach the XML parser unchanged.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot open " + path);
  std::string bytes;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  std::fclose(f);
  return bytes;
}

class SampleConfig : public testing::TestWithParam<const char*> {};

TEST_P(SampleConfig, SchedulersLoadToTheDocumentedValues) {
  auto doc = TXmlDocument::Parse(ReadSample(GetParam()));
  TXmlElement jobs = FindChild(doc->DocumentElement(), "Jobs");
  std::vector<TXmlElement> items;
  for (TXmlElement item = FindChild(jobs, "Item"); item; item = item.next_sibling("Item")) items.push_back(item);
  // The sample files hold exactly three jobs, in the order checked below.
  ASSERT_EQ(items.size(), 3u);

  // Field order follows SampleJob: enabled, interval, lastRun, onceDate, the counts, then hours
  // and flags.
  const SampleJob documents{true,
                            3,
                            At(2026, 12, 1, 22, 15, 30),
                            At(2026, 11, 28),
                            15,
                            1,
                            0,
                            1,
                            "22:00:00",
                            1,
                            "00:00:00",
                            {true, false, false, true, false, false, false},
                            "00:00:00",
                            false,
                            15,
                            5,
                            7,
                            {true, false, false, false, false, false, false, false, false, false, false, true}};
  // Empty braces make all twelve month flags false.
  const SampleJob photos{false,      5,    0,          At(2026, 12, 12),
                         15,         2,    30,         1,
                         "00:00:00", 0,    "07:30:00", {false, false, false, false, false, true, true},
                         "23:45:00", true, 31,         1,
                         1,          {}};

  FakeClock clock;
  clock.now = At(2026, 12, 13, 8, 0, 0);
  {
    SCOPED_TRACE("Documents");
    TScheduler s(clock);
    s.LoadFromXML(items[0]);
    ExpectSample(s, documents);
  }
  {
    SCOPED_TRACE("Photos to NAS");
    TScheduler s(clock);
    s.LastRun = At(2026, 1, 1);  // the stored "never" replaces it
    // The stored value for this job means never, so loading replaces the preset LastRun with 0.
    s.LoadFromXML(items[1]);
    ExpectSample(s, photos);
    EXPECT_EQ(s.LastRun, 0.0);
  }
  {
    SCOPED_TRACE("Untitled");
    // The third job's stored values keep the constructor defaults: disabled, siOnce, hours at 0,
    // and OnceDate the clock's date.
    TScheduler s(clock);
    s.LoadFromXML(items[2]);
    EXPECT_FALSE(s.Enabled());
    EXPECT_EQ(s.Interval, TScheduleInterval::siOnce);
    EXPECT_EQ(s.OnceDate, At(2026, 12, 13));
    EXPECT_EQ(s.DailyHour, 0.0);
  }
}

// Both locale files must load to the same values, so date and time text in either form has to read
// the same.
INSTANTIATE_TEST_SUITE_P(Locales, SampleConfig, testing::Values("config-en-US.dat", "config-de-DE.dat"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           // "config-en-US.dat": characters 7 and 8 are "en", and 10 and 11 are
                           // "US", giving "enUS".
                           return name.substr(7, 2) + name.substr(10, 2);  // enUS, deDE
                         });

}  // namespace
}  // namespace qb
