#pragma once

// Helpers of the desktop program's tests: answering modal windows from inside
// their event loops, a scripted engine on its own thread, and config.dat set-up.

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/RunHost.h"
#include "model/BackupEngine.h"
#include "model/BackupJob.h"

namespace qb::uitest {

// Answers windows in a fixed order as they come up. Each step names a top-level
// widget; once it is visible (and the topmost modal window, when it is modal) its
// action runs. Polls from the event loop, so it also works inside exec().
class ModalScript {
 public:
  using Action = std::function<void(QWidget*)>;
  ModalScript();
  ~ModalScript();

  ModalScript& Then(const QString& objectName, Action action);
  // Every step has been taken (its action has started).
  bool Done() const { return m_steps.empty() && m_pending == 0; }
  // What the steps saw, for checks after the fact (e.g. message box texts).
  std::vector<QString> Seen;

 private:
  void Poll();
  struct Step {
    QString name;
    Action action;
  };
  std::deque<Step> m_steps;
  int m_pending = 0;
  QTimer m_timer;
};

// Text of a message box, then presses one of its buttons.
ModalScript::Action PressMessageButton(int standardButton, std::vector<QString>* texts);
// Clicks the child button `name` of the window.
ModalScript::Action Click(const char* name);

// A run on its own std::thread that follows `script`, then ends like a real engine:
// the job's EngineTerminated on the main thread through the host.
class FakeEngine : public TCustomBackupEngine {
 public:
  using Script = std::function<void(FakeEngine&)>;
  FakeEngine(IRunHost& host, Script script);
  ~FakeEngine() override;

  void Start() override;
  void Cancel() override { Cancelled = true; }

  // REQUIRES: called on the engine thread. Waits until `flag` is set (or 10 s).
  static bool WaitFor(const std::atomic<bool>& flag);

  IRunHost& Host;
  TRunInfo Run;
  std::atomic<bool> Cancelled{false};
  std::atomic<bool> Finished{false};

 private:
  Script m_script;
  std::thread m_thread;
};

// Installs an engine factory that makes FakeEngines with `script` and keeps them.
class FakeEngineFactory {
 public:
  FakeEngineFactory(IRunHost& host, FakeEngine::Script script);
  ~FakeEngineFactory();  // waits for the runs (processing events), uninstalls
  std::vector<std::shared_ptr<FakeEngine>> Engines;
  std::vector<TCustomBackupJob*> Jobs;  // the job of each run, in order
};

// True when `file` exists.
bool Exists(const std::filesystem::path& file);
std::vector<std::filesystem::path> FilesStartingWith(const std::filesystem::path& dir, const std::string& prefix);

}  // namespace qb::uitest
