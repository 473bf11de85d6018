#pragma once

#include <functional>

#include "model/BackupBase.h"
#include "model/DateTime.h"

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
  // The start of the last scheduled run (0: not checked since enabling).
  virtual TDateTime LastRunTime() const = 0;
  // Takes over a later run that another program on the same data folder started.
  virtual void SetLastRunTime(TDateTime value) = 0;

 protected:
  bool m_enabled = false;
};

}  // namespace qb
