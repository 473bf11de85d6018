// daemon [--once]: the scheduler loop without a window.
// daemon --install-user-service / --remove-user-service: the loop as a systemd user
// service of this user.

#include <atomic>
#include <iostream>

#include "cli/Commands.h"
#include "cli/Daemon.h"
#include "engine/BackupEngine.h"
#include "platform/Platform.h"
#include "platform/StopSignals.h"
#include "platform/UserService.h"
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

// The unit runs this very program on the data folder given with --data-dir (none:
// the daemon finds the default folder as every command does).
int InstallService(const GlobalOptions& global) {
  const std::filesystem::path cli = platform::ProgramFile();
  if (cli.empty()) throw CommandError("Cannot tell where this program is: the user service was not installed.");
  std::filesystem::path dataDir;
  if (!global.dataDir.empty()) dataDir = std::filesystem::absolute(global.dataDir).lexically_normal();
  const platform::TUserServiceResult result = platform::InstallUserService(cli, dataDir);
  if (!result.ok) throw CommandError(result.message);
  std::cout << result.message << "\n";
  return kOk;
}

int RemoveService() {
  const platform::TUserServiceResult result = platform::RemoveUserService();
  if (!result.ok) throw CommandError(result.message);
  std::cout << result.message << "\n";
  return kOk;
}

}  // namespace

void AddDaemonCommands(CLI::App& app, const GlobalOptions& global, int& exitCode) {
  auto* daemon = app.add_subcommand("daemon", "Run the jobs' schedules (silent backups)");
  auto once = std::make_shared<bool>(false);
  auto install = std::make_shared<bool>(false);
  auto remove = std::make_shared<bool>(false);
  auto* onceFlag = daemon->add_flag("--once", *once, "Check the schedules once, wait for the runs started, and exit");
  auto* installFlag = daemon->add_flag(
      "--install-user-service", *install,
      "Write, enable and start a systemd user service that runs this daemon (on --data-dir when given)");
  auto* removeFlag = daemon->add_flag("--remove-user-service", *remove, "Stop, disable and delete the user service");
  installFlag->excludes(onceFlag)->excludes(removeFlag);
  removeFlag->excludes(onceFlag);
  daemon->callback([&global, &exitCode, once, install, remove] {
    exitCode = RunCommand([&] {
      if (*install) return InstallService(global);
      if (*remove) return RemoveService();
      return Daemon(global, *once);
    });
  });
}

}  // namespace qb::cli
