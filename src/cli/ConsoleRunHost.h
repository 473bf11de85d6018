#pragma once

// The run host of the command-line tool.
//
// The thread that constructs the host is its main thread: it owns the model
// objects and must pump the host (PumpUntil / PumpFor) while runs are going on.
// Engine threads hand their main-thread work (session creation, prompts, the end
// of a run) to a queue the pump empties, and wait for it. The pump also draws a
// progress line on the progress stream, sampling the runs' counters about ten
// times a second, and turns a request to stop (SIGINT, SIGTERM, SIGHUP) into a
// cancel of every run.
//
// Prompts read the terminal only when the host is interactive; otherwise they are
// answered "cancel" at once, so a run never blocks on a closed or redirected stdin.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/RunHost.h"
#include "model/NoticeHost.h"

namespace qb {

class TConsoleRunHost : public IRunHost {
 public:
  struct Options {
    bool ShowProgress = false;  // draw the progress line (callers: stderr is a terminal)
    bool Interactive = false;   // prompts may ask on the terminal (stdin is a terminal)
    std::FILE* Out = stderr;    // progress, errors and prompts
    std::FILE* In = stdin;      // answers to prompts
  };

  // A run that has ended, as FinishProgress handed it over.
  struct TFinishedRun {
    TCustomBackupJob* Job = nullptr;
    uint8_t RunKind = 0;
    TRunResult Result;
    std::vector<std::string> Report;
  };

  explicit TConsoleRunHost(Options options);
  ~TConsoleRunHost() override;
  TConsoleRunHost(const TConsoleRunHost&) = delete;
  TConsoleRunHost& operator=(const TConsoleRunHost&) = delete;

  // IRunHost; every call may come from any thread.
  void StartProgress(const TRunInfo& run) override;
  void FinishProgress(const TRunInfo& run, const std::vector<std::string>& report, bool showSummary) override;
  void ShowError(const std::string& text) override;
  // Printed like an error: a line on the progress stream.
  void ShowNotice(const std::string& text) override { ShowError(text); }
  bool AskOverwriteMedia(std::string& fileName) override;
  bool AskInsertMedia(std::string& fileName) override;
  bool AskMediaPassword(std::string& fileName, std::string& md5Text) override;
  // On the main thread: runs `work` at once. Elsewhere: queues it and waits until
  // the pump has run it; an exception it raises is raised here again.
  void RunOnMainThread(const std::function<void()>& work) override;
  // There is no burning dialog on the console: tells the user how to burn the file.
  TBurnOutcome ShowBurning(const TRunInfo& run, const std::string& mediaFile, bool dvd) override;

  // REQUIRES: main thread. Runs queued work and draws progress until `done()`
  // (checked on this thread after every piece of work and every tick) holds.
  void PumpUntil(const std::function<bool()>& done);
  // REQUIRES: main thread. The same for about `time`.
  void PumpFor(std::chrono::milliseconds time);

  // Asks every run in progress to stop.
  void CancelAll();
  // Runs that ended since the last call, in the order they ended.
  std::vector<TFinishedRun> TakeFinishedRuns();
  size_t ActiveRuns() const;

  // The progress line as it would be drawn now for `run` (the first run when
  // several are going on). Exposed for tests.
  static std::string ProgressLine(const TRunProgress& progress, double elapsedSeconds, int width);

  // The first request to stop (SIGINT, SIGTERM or SIGHUP; see TStopSignals) asks
  // the pumps to cancel every run; a second one ends the process at once, as that
  // signal does by default. REQUIRES: main thread, before runs start.
  static void InstallInterruptHandler();
  static bool InterruptRequested();

 private:
  struct Work {
    std::function<void()> fn;
    std::exception_ptr error;
    bool done = false;
  };
  struct ActiveRun {
    const TRunInfo* Run;
    std::chrono::steady_clock::time_point Started;
  };

  bool OnMainThread() const { return std::this_thread::get_id() == m_mainThread; }
  void RunQueued(std::unique_lock<std::mutex>& lock);
  void Tick();
  void ClearProgressLine();
  bool ReadAnswer(std::string& answer);

  Options m_options;
  std::thread::id m_mainThread;

  mutable std::mutex m_mutex;
  std::condition_variable m_workReady;
  std::condition_variable m_workDone;
  std::deque<Work*> m_queue;
  std::vector<ActiveRun> m_runs;
  std::vector<TFinishedRun> m_finished;

  // Main thread only.
  bool m_lineShown = false;
  std::chrono::steady_clock::time_point m_lastDraw{};
};

// The model's notices on the console: errors and notes on stderr; the job password
// is answered from `password` once (as read by --password-stdin), and cancelled
// after that or when none was given.
class TConsoleNoticeHost : public INoticeHost {
 public:
  explicit TConsoleNoticeHost(std::FILE* out = stderr) : m_out(out) {}
  void SetPassword(std::string password) {
    m_password = std::move(password);
    m_havePassword = true;
  }
  // True when the job asked for a password and none was given.
  bool PasswordMissing() const { return m_passwordMissing; }
  // True after the model showed "Invalid password.".
  bool PasswordRejected() const { return m_passwordRejected; }

  void ShowError(const std::string& text) override;
  void ShowInfo(const std::string& text) override;
  bool AskPassword(const std::string& mediaFileName, std::string& password) override;

 private:
  std::FILE* m_out;
  std::string m_password;
  bool m_havePassword = false;
  bool m_passwordMissing = false;
  bool m_passwordRejected = false;
};

}  // namespace qb
