#pragma once

// Which sessions of a job a retention policy keeps.

#include <cstdint>
#include <string>
#include <vector>

#include "model/DateTime.h"

namespace qb {

// Counts of sessions to keep; 0 leaves a rule out. Counted back from the newest
// session: the newest N sessions, and the newest session of each of the last D
// days, W weeks (Monday to Sunday), M months and Y years that have sessions.
struct TRetentionPolicy {
  int32_t KeepLast = 0;
  int32_t KeepDaily = 0;
  int32_t KeepWeekly = 0;
  int32_t KeepMonthly = 0;
  int32_t KeepYearly = 0;

  bool Empty() const {
    return KeepLast <= 0 && KeepDaily <= 0 && KeepWeekly <= 0 && KeepMonthly <= 0 && KeepYearly <= 0;
  }
  bool operator==(const TRetentionPolicy&) const = default;
};

// For sessions dated `dates` (any order; of equal dates the later one is the
// newer): the rules that keep each one, e.g. "last, daily"; empty for a session
// the policy does not keep.
std::vector<std::string> KeepReasons(const std::vector<TDateTime>& dates, const TRetentionPolicy& policy);

}  // namespace qb
