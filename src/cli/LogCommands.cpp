// log [--clear]: print or empty log.txt. Needs no config.dat.

#include <fstream>
#include <iostream>

#include "cli/Commands.h"
#include "model/BackupManager.h"

namespace qb::cli {

namespace {

int ShowLog(const GlobalOptions& global) {
  TManagerOptions options;
  // An empty --data-dir leaves the manager's own default folder.
  if (!global.dataDir.empty()) options.DataDir = global.dataDir;
  TBackupManager manager(options);
  std::error_code ec;
  // An existing log that cannot be opened fails the command instead of printing nothing; a missing
  // log is not an error here.
  if (std::filesystem::exists(manager.LogFileName, ec) && !std::ifstream(manager.LogFileName))
    throw CommandError("Cannot read " + manager.LogFileName.string() + ".");
  std::vector<std::string> lines;
  manager.LoadLog(lines);
  for (const auto& line : lines) std::cout << line << "\n";
  return kOk;
}

int ClearLog(const GlobalOptions& global) {
  TManagerOptions options;
  if (!global.dataDir.empty()) options.DataDir = global.dataDir;
  TBackupManager manager(options);
  manager.ClearLog();
  // ClearLog keeps quiet about failures; a command must not.
  std::error_code ec;
  // Cleared means gone or zero bytes. With an error code, exists and file_size do not throw, and a
  // failed file_size returns static_cast<uintmax_t>(-1), which also counts as not cleared.
  if (std::filesystem::exists(manager.LogFileName, ec) && std::filesystem::file_size(manager.LogFileName, ec) != 0)
    throw CommandError("Cannot clear " + manager.LogFileName.string() + ".");
  return kOk;
}

}  // namespace

void AddLogCommands(CLI::App& app, const GlobalOptions& global, int& exitCode) {
  auto* log = app.add_subcommand("log", "Print the run reports of log.txt");
  // The flag lives in a shared_ptr because the callback runs after this function returns, when a
  // local bool would be gone.
  auto clear = std::make_shared<bool>(false);
  log->add_flag("--clear", *clear, "Empty log.txt instead");
  log->callback([&global, &exitCode, clear] {
    exitCode = RunCommand([&] { return *clear ? ClearLog(global) : ShowLog(global); });
  });
}

}  // namespace qb::cli
