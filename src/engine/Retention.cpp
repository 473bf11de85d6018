#include "engine/Retention.h"

#include <algorithm>
#include <map>

namespace qb {

std::vector<TRetentionDecision> DecideRetention(TCustomBackupMedia& media, TCustomBackupMedia::Owner owner,
                                                std::vector<TSessionSnapshot> sessions,
                                                const TRetentionPolicy& policy) {
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const TSessionSnapshot& a, const TSessionSnapshot& b) { return a.Date < b.Date; });
  std::vector<TDateTime> dates;
  for (const TSessionSnapshot& s : sessions) dates.push_back(s.Date);
  const std::vector<std::string> reasons = KeepReasons(dates, policy);
  std::vector<TRetentionDecision> decisions;
  std::map<std::string, size_t> byId;
  for (size_t i = 0; i < sessions.size(); ++i) {
    decisions.push_back({sessions[i].ID, sessions[i].Date, !reasons[i].empty(), reasons[i]});
    byId[sessions[i].ID] = i;
  }
  // The sessions each one builds on, from its file table.
  auto holdersOf = [&](const std::string& id) {
    std::vector<std::string> holders;
    try {
      media.ReadFileTable(owner, id, [&](const TFileRecord&, const std::vector<std::string>& h) {
        holders = h;
        return false;
      });
    } catch (const EFileTableError&) {
      // A damaged table needs nothing that can be read.
    }
    return holders;
  };
  // Newest first, so that a session kept for another is looked at after it.
  for (size_t k = decisions.size(); k-- > 0;) {
    if (!decisions[k].Keep) continue;
    for (const std::string& holder : holdersOf(decisions[k].ID)) {
      auto it = byId.find(holder);
      if (it == byId.end() || decisions[it->second].Keep) continue;
      decisions[it->second].Keep = true;
      decisions[it->second].Why = "session " + decisions[k].ID + " builds on it";
    }
  }
  return decisions;
}

}  // namespace qb
