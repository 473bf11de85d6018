// daemon [--once]: the scheduler loop without a window.

#include <atomic>
#include <iostream>

#include "cli/Commands.h"
#include "cli/Daemon.h"
#include "engine/BackupEngine.h"
#include "platform/StopSignals.h"
#ifdef QB_CLI_HAVE_MEDIA
#include "engine/media/BackupMedia.h"
#endif

namespace qb::cli {

namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void OnStopSignal(int) { g_stop.store(true); }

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
  platform::TStopSignals signals(OnStopSignal);
  TMainThreadQueue queue;
  TDaemonRunHost host(queue, std::cerr);
  EngineScope engine(host);
  TDaemonOptions options;
  options.LoadManager = [&global] { return OpenManager(global); };
  options.Once = once;
  options.Stop = &g_stop;
  options.Host = &host;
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
