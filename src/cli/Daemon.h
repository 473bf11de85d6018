#pragma once

// The scheduler loop of `quillbay-cli daemon`: the thread that runs it owns the
// model, ticks the schedules once a second, carries out the work engine threads
// hand to it, and keeps config.dat up to date with what the runs change.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "engine/RunHost.h"
#include "model/BackupManager.h"

namespace qb::cli {

// Work that engine threads hand to the thread owning the model objects.
// Thread-safe.
class TMainThreadQueue {
 public:
  // The calling thread becomes the owner.
  TMainThreadQueue();

  // Runs `work` on the owner thread and returns when it has run, passing on its
  // exception. Called on the owner thread itself, it runs at once.
  // REQUIRES: the owner keeps calling RunPending until the caller returns.
  void RunAndWait(const std::function<void()>& work);
  // Queues `work` for the owner thread without waiting.
  void Post(std::function<void()> work);
  // Owner thread: runs everything queued; waits up to `timeout` when nothing is.
  void RunPending(std::chrono::milliseconds timeout);

 private:
  std::thread::id m_owner;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_work;
};

// The host of the daemon's silent runs: no progress display, errors on the error
// stream, every prompt answered "cancel" (nobody is there to answer it), model
// work carried over to the daemon's thread.
class TDaemonRunHost : public IRunHost {
 public:
  TDaemonRunHost(TMainThreadQueue& queue, std::ostream& err) : m_queue(queue), m_err(err) {}

  void StartProgress(const TRunInfo& run) override { (void)run; }
  void FinishProgress(const TRunInfo& run, const std::vector<std::string>& report, bool showSummary) override {
    (void)report, (void)showSummary;
    if (run.Result.Cancelled) m_cancelledRuns.fetch_add(1);
  }
  void ShowError(const std::string& text) override;
  void ShowNotice(const std::string& text) override { ShowError(text); }
  bool AskOverwriteMedia(std::string& fileName) override;
  bool AskInsertMedia(std::string& fileName) override;
  bool AskMediaPassword(std::string& fileName, std::string& md5Text) override;
  // Nobody is there to burn a CD/DVD job's media file: the run says so in its
  // report and does not end as done.
  TBurnOutcome ShowBurning(const TRunInfo& run, const std::string& mediaFile, bool dvd) override;
  void RunOnMainThread(const std::function<void()>& work) override { m_queue.RunAndWait(work); }

  // Runs that have ended cancelled so far. Thread-safe.
  int CancelledRuns() const { return m_cancelledRuns.load(); }

 private:
  TMainThreadQueue& m_queue;
  std::ostream& m_err;
  std::mutex m_mutex;
  std::atomic<int> m_cancelledRuns{0};
};

struct TDaemonOptions {
  // Makes a manager and loads config.dat into it; throws when the file cannot be
  // read completely (the manager is then dropped, never saved).
  std::function<std::unique_ptr<TBackupManager>()> LoadManager;
  // One tick, then wait for the runs it started.
  bool Once = false;
  std::chrono::milliseconds TickInterval{1000};
  // Set (by a signal handler or a test) to stop: running runs are cancelled and
  // waited for. Checked at least every 100 ms.
  const std::atomic<bool>* Stop = nullptr;
  // The host of the runs: when one of the runs going on at the stop ends
  // cancelled, RunDaemon returns kCancelled instead of kOk.
  const TDaemonRunHost* Host = nullptr;
  std::ostream* Out = nullptr;  // one line per run started and ended
  std::ostream* Err = nullptr;  // problems
};

// REQUIRES: called on the thread that created `queue`; the engine factory routes
// the runs' model work through `queue`.
//
// config.dat handling: loaded at start (a failure ends the daemon with kFailed
// before anything runs); reloaded when its bytes change while no run is going;
// after a tick that moved a schedule's last run and after each run, the file is
// read again and only what the daemon changed is written into it (schedules'
// last runs, sessions added or removed by its runs), so edits made meanwhile by
// other commands are kept. A file that no longer loads is left alone.
int RunDaemon(TMainThreadQueue& queue, const TDaemonOptions& options);

}  // namespace qb::cli
