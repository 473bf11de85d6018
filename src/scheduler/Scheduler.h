#pragma once

// A job's schedule. The host's one-second tick asks each enabled scheduler IsDue()
// and calls Execute() when it is; Execute records the run and raises OnExecute,
// which the job binds to start a silent backup. No next-run time is computed: each
// kind measures its interval from LastRun (the previous scheduled run, or the first
// check after enabling).
//
// Used on the main thread only; nothing here locks.

#include <array>
#include <cstdint>

#include "model/CustomScheduler.h"
#include "model/DateTime.h"

namespace qb {

enum class TScheduleInterval : uint8_t {
  siOnce = 0,     // once, after OnceDate
  siEvery = 1,    // every EveryMinutes minutes
  siHourly = 2,   // every HourlyHours hours and HourlyMinutes minutes
  siDaily = 3,    // every DailyDays days, at or after DailyHour
  siWeekly = 4,   // every WeeklyWeeks weeks on the ticked weekdays, at or after WeeklyHour
  siMonthly = 5,  // once a month at or after MonthlyHour, on a day or an nth weekday
};

// The schedule's values, apart from Enabled. Hours use only their time of day.
// Numbers are not range-checked: out-of-range values make a condition always or
// never hold.
struct TScheduleFields {
  TScheduleInterval Interval = TScheduleInterval::siOnce;
  TDateTime LastRun = 0;  // 0 = not yet checked since enabling
  TDateTime OnceDate = 0;
  int32_t EveryMinutes = 15;
  int32_t HourlyHours = 1;
  int32_t HourlyMinutes = 0;
  int32_t DailyDays = 1;
  TDateTime DailyHour = 0;
  int32_t WeeklyWeeks = 1;
  TDateTime WeeklyHour = 0;
  std::array<bool, 7> WeeklyDays{};  // Monday first
  TDateTime MonthlyHour = 0;
  bool MonthlyAtDay = true;              // true: MonthlyDay; false: nth weekday
  int32_t MonthlyDay = 1;                // 1-31
  int32_t MonthlyDayIndexOf = 1;         // week of the month 1-5 (5 = "last")
  int32_t MonthlyDayOf = 1;              // weekday 1 = Monday ... 7 = Sunday
  std::array<bool, 12> MonthlyMonths{};  // January first; nth-weekday form only
};

class TScheduler final : public TCustomScheduler, public TScheduleFields {
 public:
  // REQUIRES: clock outlives the scheduler. A new scheduler is disabled, siOnce,
  // OnceDate today at 00:00 and the three hours 00:00.
  explicit TScheduler(const IClock& clock = SystemClock());
  TScheduler(const TScheduler&) = delete;
  TScheduler& operator=(const TScheduler&) = delete;

  // Coming from disabled, clears LastRun so the counting restarts at the next
  // check; confirming an enabled state keeps LastRun.
  void SetEnabled(bool value) override;
  // Disables and sets the default values; the hours become the current time of day.
  void Reset() override;
  // Whether a run is due now. Sets LastRun to now when it is 0.
  bool IsDue() override;
  // LastRun := now, then OnExecute when bound.
  void Execute() override;
  TDateTime LastRunTime() const override { return LastRun; }
  void SetLastRunTime(TDateTime value) override { LastRun = value; }

  // Reads the "Scheduler" child of a job element; without one, nothing changes.
  // Throws EConvertError naming the element and attribute when a required value is
  // absent or does not convert, or naming a missing required element; the
  // scheduler is then left unchanged. Enabled is restored directly, so a stored
  // LastRun survives.
  void LoadFromXML(TXmlElement job) override;
  // Adds the "Scheduler" child to a job element, with every element and attribute.
  void SaveToXML(TXmlElement job) const override;
  using TCustomBackupBase::SaveToXML;

 private:
  const IClock& m_clock;
};

// Week of the month (1-5) of a date: weeks run Monday to Sunday and belong to the
// month that holds their Thursday, so the first days of a month may be in the
// previous month's last week and the last days in the next month's week 1.
int WeekOfTheMonth(TDateTime date);

}  // namespace qb
