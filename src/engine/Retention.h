#pragma once

// Forgetting sessions by a job's retention policy.

#include <string>
#include <vector>

#include "model/BackupJob.h"
#include "model/BackupMedia.h"
#include "model/Retention.h"

namespace qb {

struct TRetentionDecision {
  std::string ID;
  TDateTime Date = 0;
  bool Keep = false;
  std::string Why;  // the rules that keep it, or the session that needs it
};

// Which of `sessions` (a job's sessions held in `media`) the policy keeps, oldest
// first. A session a kept session builds on (it holds some of that session's
// files) is kept as well, whatever the policy says of it.
std::vector<TRetentionDecision> DecideRetention(TCustomBackupMedia& media, TCustomBackupMedia::Owner owner,
                                                std::vector<TSessionSnapshot> sessions, const TRetentionPolicy& policy);

}  // namespace qb
