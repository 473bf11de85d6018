// daemon [--once]: the scheduler loop without a window.

#include <pthread.h>

#include <csignal>
#include <iostream>

#include "cli/Commands.h"
#include "cli/Daemon.h"
#include "engine/BackupEngine.h"
#ifdef QB_CLI_HAVE_MEDIA
#include "engine/media/BackupMedia.h"
#endif

namespace qb::cli {

namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void OnStopSignal(int) { g_stop.store(true); }

// Routes SIGINT and SIGTERM to the stop flag while it lives.
class StopSignals {
 public:
  StopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &m_oldInt);
    sigaction(SIGTERM, &action, &m_oldTerm);
    // A parent may have blocked them (a signal sent before the handler was in
    // place then waits for this moment instead of being lost).
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &stopSignals, &m_oldMask);
  }
  ~StopSignals() {
    pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
    sigaction(SIGINT, &m_oldInt, nullptr);
    sigaction(SIGTERM, &m_oldTerm, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction m_oldInt {};
  struct sigaction m_oldTerm {};
  sigset_t m_oldMask{};
};

// Holds the process-wide hooks of the daemon's runs while it lives.
class EngineScope {
 public:
  explicit EngineScope(IRunHost& host) {
    InstallBackupEngine(host);
#ifdef QB_CLI_HAVE_MEDIA
    InstallBackupMediaFactory();
#endif
  }
  ~EngineScope() {
    // RunDaemon waited for every run's end; their threads may still be leaving.
    TBackupEngine::WaitForAllRuns();
    SetEngineFactory(nullptr);
  }
  EngineScope(const EngineScope&) = delete;
  EngineScope& operator=(const EngineScope&) = delete;
};

int Daemon(const GlobalOptions& global, bool once) {
  StopSignals signals;
  TMainThreadQueue queue;
  TDaemonRunHost host(queue, std::cerr);
  EngineScope engine(host);
  TDaemonOptions options;
  options.LoadManager = [&global] { return OpenManager(global); };
  options.Once = once;
  options.Stop = &g_stop;
  return RunDaemon(queue, options);
}

}  // namespace

void AddDaemonCommands(CLI::App& app, const GlobalOptions& global, int& exitCode) {
  auto* daemon = app.add_subcommand("daemon", "Run the jobs' schedules (silent backups)");
  auto once = std::make_shared<bool>(false);
  daemon->add_flag("--once", *once, "Check the schedules once, wait for the runs started, and exit");
  daemon->callback([&global, &exitCode, once] {
    exitCode = RunCommand([&] { return Daemon(global, *once); });
  });
}

}  // namespace qb::cli
