#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qb {

class TCustomBackupJob;
struct TJobSnapshot;

// The worker of one run. The engine layer implements it; the model only starts it
// and learns when it ends.
class TCustomBackupEngine {
 public:
  virtual ~TCustomBackupEngine() = default;

  TCustomBackupJob* Job = nullptr;
  uint8_t RunKind = 0;  // kRunBackup, kRunRestore or kRunDryBackup
  std::vector<std::string> ReportLines;

  // Starts the run on its own thread and returns at once. When the run ends, the
  // engine arranges for Job->EngineTerminated to be called on the main thread.
  virtual void Start() = 0;
  virtual void Cancel() = 0;
};

// Makes the engine of a run. `snapshot` holds the job's settings and lists as they
// were when the run started; the run must not read the job's own fields, which the
// user may change meanwhile.
using TEngineFactory = std::function<std::shared_ptr<TCustomBackupEngine>(
    TCustomBackupJob& job, uint8_t runKind, std::shared_ptr<const TJobSnapshot> snapshot)>;

// REQUIRES: called before any run starts (the engine layer installs its factory at
// start-up; tests install their own).
void SetEngineFactory(TEngineFactory factory);
const TEngineFactory& EngineFactory();

}  // namespace qb
