#pragma once

#include <functional>

#include "model/BackupBase.h"

namespace qb {

// A job's schedule as the job and the manager see it; TScheduler (scheduler/) is
// the one implementation. Used on the main thread only.
class TCustomScheduler : public TCustomBackupBase {
 public:
  using TNotifyEvent = std::function<void()>;

  bool Enabled() const { return m_enabled; }
  // Writing Enabled goes through SetEnabled.
  void SetEnabledProperty(bool value) { SetEnabled(value); }

  TNotifyEvent OnExecute;

  virtual void SetEnabled(bool value) = 0;
  virtual void Reset() = 0;
  virtual bool IsDue() = 0;
  virtual void Execute() = 0;

 protected:
  bool m_enabled = false;
};

}  // namespace qb
