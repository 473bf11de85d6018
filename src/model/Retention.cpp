#include "model/Retention.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

namespace qb {

namespace {

int64_t DayOf(TDateTime t) { return static_cast<int64_t>(std::floor(t)); }
// Day 0 (1899-12-30) was a Saturday: weeks start on Mondays.
int64_t WeekOf(TDateTime t) {
  const int64_t day = DayOf(t) + 5;
  return day >= 0 ? day / 7 : -((-day + 6) / 7);
}
int64_t MonthOf(TDateTime t) {
  int y = 0, m = 0, d = 0;
  DecodeDate(t, y, m, d);
  return static_cast<int64_t>(y) * 12 + m;
}
int64_t YearOf(TDateTime t) {
  int y = 0, m = 0, d = 0;
  DecodeDate(t, y, m, d);
  return y;
}

}  // namespace

std::vector<std::string> KeepReasons(const std::vector<TDateTime>& dates, const TRetentionPolicy& policy) {
  std::vector<std::string> reasons(dates.size());
  std::vector<size_t> newest(dates.size());
  std::iota(newest.begin(), newest.end(), 0);
  // Of two sessions of the same time, the later one in the list is the newer.
  std::sort(newest.begin(), newest.end(),
            [&](size_t a, size_t b) { return dates[a] != dates[b] ? dates[a] > dates[b] : a > b; });
  auto add = [&](size_t i, const char* rule) {
    if (!reasons[i].empty()) reasons[i] += ", ";
    reasons[i] += rule;
  };
  for (size_t k = 0; k < newest.size() && static_cast<int64_t>(k) < policy.KeepLast; ++k) add(newest[k], "last");
  // The newest session of each period, for as many periods as the rule counts.
  auto byPeriod = [&](int32_t count, const std::function<int64_t(TDateTime)>& period, const char* rule) {
    int32_t kept = 0;
    bool any = false;
    int64_t last = 0;
    for (size_t i : newest) {
      if (kept >= count) break;
      const int64_t p = period(dates[i]);
      if (any && p == last) continue;
      any = true;
      last = p;
      add(i, rule);
      ++kept;
    }
  };
  byPeriod(policy.KeepDaily, DayOf, "daily");
  byPeriod(policy.KeepWeekly, WeekOf, "weekly");
  byPeriod(policy.KeepMonthly, MonthOf, "monthly");
  byPeriod(policy.KeepYearly, YearOf, "yearly");
  return reasons;
}

}  // namespace qb
