#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>

namespace qb::cli {

// Exit codes of every command.
enum ExitCode : int { kOk = 0, kFailed = 1, kUsage = 2 };

// What every command shares: the global options, parsed before the command runs.
struct GlobalOptions {
  std::string dataDir;
};

// Each command group adds its subcommands to the app; the callback it registers
// stores the command's exit code in `exitCode`.
void AddJobsCommands(CLI::App& app, const GlobalOptions& global, int& exitCode);
void AddBackupCommands(CLI::App& app, const GlobalOptions& global, int& exitCode);
void AddBurnCommands(CLI::App& app, const GlobalOptions& global, int& exitCode);

}  // namespace qb::cli
