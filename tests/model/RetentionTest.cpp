#include "model/Retention.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// Sessions at these moments (oldest first, "YYYY-MM-DD HH"), which a policy keeps.
TDateTime At(int y, int m, int d, int h = 12) { return EncodeDate(y, m, d) + h / 24.0; }

std::string Kept(const std::vector<TDateTime>& dates, const TRetentionPolicy& policy) {
  const std::vector<std::string> reasons = KeepReasons(dates, policy);
  std::string kept;
  for (size_t i = 0; i < reasons.size(); ++i)
    if (!reasons[i].empty()) kept += std::to_string(i) + " ";
  return kept;
}

TEST(Retention, KeepSetsByRule) {
  // 0: Mon 2026-11-02 09h, 1: Mon 11-02 18h, 2: Sun 11-08, 3: Mon 11-09, 4: Tue 12-01,
  // 5: Tue 12-01 (later), 6: Thu 12-31, 7: Fri 2027-01-01.
  const std::vector<TDateTime> dates = {At(2026, 11, 2, 9), At(2026, 11, 2, 18), At(2026, 11, 8),  At(2026, 11, 9),
                                        At(2026, 12, 1, 8), At(2026, 12, 1, 20), At(2026, 12, 31), At(2027, 1, 1)};
  const struct {
    TRetentionPolicy policy;
    const char* kept;
  } cases[] = {
      {{.KeepLast = 3}, "5 6 7 "},
      {{.KeepDaily = 4}, "3 5 6 7 "},       // the newest of each of the last 4 days with sessions
      {{.KeepDaily = 10}, "1 2 3 5 6 7 "},  // one a day: 0 loses to 1 on Nov 2
      {{.KeepWeekly = 3}, "3 5 7 "},        // weeks of Dec 28 (7 over 6), Nov 30 (5), Nov 9 (3)
      {{.KeepMonthly = 3}, "3 6 7 "},       // Jan 2027, Dec, Nov
      {{.KeepYearly = 5}, "6 7 "},
      {{.KeepLast = 1, .KeepMonthly = 2}, "6 7 "},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Kept(dates, c.policy), c.kept) << c.kept;
}

TEST(Retention, EqualTimesCountTheLaterSessionAsNewer) {
  const std::vector<TDateTime> same = {At(2026, 5, 5), At(2026, 5, 5), At(2026, 5, 5)};
  EXPECT_EQ(Kept(same, {.KeepLast = 1}), "2 ");
  EXPECT_EQ(Kept(same, {.KeepDaily = 1}), "2 ");
  EXPECT_EQ(KeepReasons({At(2026, 1, 1)}, {.KeepLast = 1, .KeepYearly = 1})[0], "last, yearly");
}

}  // namespace
}  // namespace qb
