#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "model/BackupManager.h"

namespace qb::cli {

// Exit codes of every command (listed in --help and README.md):
//   kOk              the command did what it was asked;
//   kFailed          it failed (the message is on stderr), or found damage
//                    (container ls, extract, check);
//   kUsage           the command line is wrong: an unknown command or option, a
//                    missing or bad argument;
//   kSomeFilesFailed backup or restore: the run completed, but some files were
//                    not backed up or not restored, or the upload of the media
//                    file failed (the report says which);
//   kCancelled       backup, restore, daemon: a request to stop (SIGINT, SIGTERM,
//                    SIGHUP) cancelled a run that was going on.
enum ExitCode : int { kOk = 0, kFailed = 1, kUsage = 2, kSomeFilesFailed = 3, kCancelled = 4 };

// The exit codes as --help and README.md list them.
inline constexpr const char* kExitCodesHelp =
    "Exit codes:\n"
    "  0  done\n"
    "  1  failed (the message is on stderr); container ls/extract/check: damage found\n"
    "  2  usage: unknown command or option, missing or bad argument\n"
    "  3  backup, restore: some files were not backed up or not restored, or the upload failed;\n"
    "     fetch: the off-site copy could not be fetched\n"
    "  4  backup, restore, daemon, fetch: a stop request (SIGINT, SIGTERM, SIGHUP) cancelled a run\n";

// What every command shares: the global options, parsed before the command runs.
struct GlobalOptions {
  std::string dataDir;
  bool noWait = false;  // fail instead of waiting for a media file another run holds
};

// A command that cannot go on: main-level handlers print the message on stderr
// and end with `code`.
class CommandError : public std::runtime_error {
 public:
  CommandError(const std::string& message, int code = kFailed) : std::runtime_error(message), m_code(code) {}
  int code() const { return m_code; }

 private:
  int m_code;
};

// Calls `attempt` again every quarter second while it raises EMediaInUse (a backup
// or restore of another program holds the media file), saying once on stderr that
// it waits. With global.noWait the first EMediaInUse ends the command instead
// (CommandError, kFailed, with its message).
void WaitWhileMediaInUse(const GlobalOptions& global, const std::function<void()>& attempt);

// One line of standard input, without its line end: a password given with a
// --...-stdin option (an empty line means none). CommandError naming `option`
// when standard input has ended.
std::string ReadSecretLine(const char* option);

// A progress callback that shows "<what> 42%" on standard error while it is a
// terminal (none otherwise); it never stops the work.
std::function<bool(int64_t done, int64_t total)> TerminalProgress(const char* what);

// The manager of the data folder with config.dat loaded and the plug-ins
// discovered. Throws CommandError (kFailed) with the load error when config.dat
// cannot be read completely: nothing may then save it.
std::unique_ptr<TBackupManager> OpenManager(const GlobalOptions& global);

// The lock of the data folder's config.dat (TConfigFileLock), for the commands
// that read config.dat, change it and write it back.
class ConfigFileLock : public TConfigFileLock {
 public:
  explicit ConfigFileLock(const GlobalOptions& global);
};

// The job named by `nameOrId`: the job whose ID equals it exactly, else the one
// job whose name equals it exactly (case and blanks count). Throws CommandError
// when no job matches or when several jobs carry that name (listing their IDs).
TCustomBackupJob& ResolveJob(TBackupManager& manager, const std::string& nameOrId);

// job show: the job's settings, one "name: value" line each in the words job add
// and job set take, or (json) the object `jobs --json` prints for it.
int ShowJob(const GlobalOptions& global, const std::string& nameOrId, bool json);

// Runs a command body: returns its exit code, or prints a CommandError (or any
// other exception) on stderr and returns its code (kFailed for the others).
int RunCommand(const std::function<int()>& body);

// Each command group adds its subcommands to the app; the callback it registers
// stores the command's exit code in `exitCode`.
void AddJobsCommands(CLI::App& app, const GlobalOptions& global, int& exitCode);
void AddBurnCommands(CLI::App& app, const GlobalOptions& global, int& exitCode);
void AddBackupCommands(CLI::App& app, const GlobalOptions& global, int& exitCode);
void AddJobCommands(CLI::App& app, const GlobalOptions& global, int& exitCode);
void AddDaemonCommands(CLI::App& app, const GlobalOptions& global, int& exitCode);
void AddLogCommands(CLI::App& app, const GlobalOptions& global, int& exitCode);
void AddMediaCommands(CLI::App& app, const GlobalOptions& global, int& exitCode);
void AddForgetCommands(CLI::App& app, const GlobalOptions& global, int& exitCode);
void AddContainerCommands(CLI::App& app, const GlobalOptions& global, int& exitCode);
void AddSettingsCommands(CLI::App& app, const GlobalOptions& global, int& exitCode);
void AddFtpCommands(CLI::App& app, const GlobalOptions& global, int& exitCode);
void AddFetchCommands(CLI::App& app, const GlobalOptions& global, int& exitCode);

}  // namespace qb::cli
