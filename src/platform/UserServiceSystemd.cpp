/*
 * Writes the daemon's systemd user unit and enables, starts, stops or removes it. Installation
 * writes the unit atomically, then uses a successful `systemctl --user daemon-reload` as the test
 * that the manager answers: if it does, systemctl enables and restarts the unit; if not,
 * LinkWanted makes the default.target.wants link by hand. Removal uses the same test before it
 * disables and deletes the files. Systemctl runs the command through posix_spawnp with its output
 * gathered through a pipe, and TSystemctlOutcome turns the exit status and output into a reason
 * for the result messages.
 */
#include "platform/UserService.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/Platform.h"

// Passed to posix_spawnp, so systemctl inherits this process's environment.
extern char** environ;

namespace qb::platform {

namespace {

constexpr const char* kWantedByTarget = "default.target";

// For example <unitDir>/default.target.wants/quillbay-daemon.service.
std::filesystem::path WantsLink(const std::filesystem::path& unitDir) {
  return unitDir / (std::string(kWantedByTarget) + ".wants") / kUserServiceName;
}

struct TSystemctlOutcome {
  // False when spawning failed, the child was killed by a signal, or it exited with 127.
  bool ran = false;  // the program was found and ended normally
  int exitCode = -1;
  std::string output;  // stdout and stderr, trimmed

  bool Succeeded() const { return ran && exitCode == 0; }
  std::string Reason() const {
    // The printed output is preferred; a generic text only stands in when systemctl printed
    // nothing.
    if (!ran) return output.empty() ? std::string("systemctl could not be run") : output;
    return output.empty() ? "systemctl ended with code " + std::to_string(exitCode) : output;
  }
};

// Runs `systemctl --user <args>` without a shell, standard input from /dev/null,
// and collects what it prints.
TSystemctlOutcome Systemctl(const std::vector<std::string>& args) {
  TSystemctlOutcome outcome;
  std::vector<std::string> argv{"systemctl", "--user"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  // cargs point into the strings of argv, which must stay alive until the spawn.
  for (auto& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  int fds[2];
  // Both pipe ends are close-on-exec; dup2 in the child clears that flag on descriptors 1 and 2,
  // so only those reach systemctl.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    outcome.output = "cannot make a pipe: " + LastErrorText();
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null, so systemctl never reads the caller's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    // posix_spawnp returns the error number instead of setting errno.
    outcome.output = std::string("systemctl could not be run: ") + std::strerror(rc);
    return outcome;
  }
  char buffer[4096];
  // Reads until end of file; EINTR is retried, and any other error ends the loop.
  for (;;) {
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got > 0) {
      outcome.output.append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Only trailing newlines and spaces are trimmed.
  while (!outcome.output.empty() && (outcome.output.back() == '\n' || outcome.output.back() == ' '))
    outcome.output.pop_back();
  if (WIFEXITED(status)) {
    outcome.exitCode = WEXITSTATUS(status);
    // 127: posix_spawnp found no systemctl on PATH.
    outcome.ran = outcome.exitCode != 127;
    if (!outcome.ran) outcome.output = "systemctl was not found";
  } else {
    // Killed by a signal: ran stays false and exitCode stays -1.
    outcome.output = "systemctl was ended by a signal";
  }
  return outcome;
}

// Enables the unit as `systemctl enable` does: a link to the unit file in the
// wants folder of its WantedBy target.
void LinkWanted(const std::filesystem::path& unitFile, const std::filesystem::path& link) {
  std::error_code ec;
  // Makes the wants folder, removes an old link (a missing one is no error) and links to the unit
  // file's path.
  std::filesystem::create_directories(link.parent_path(), ec);
  if (ec) throw std::runtime_error("Cannot create " + link.parent_path().string() + ": " + ec.message());
  std::filesystem::remove(link, ec);
  if (ec) throw std::runtime_error("Cannot replace " + link.string() + ": " + ec.message());
  std::filesystem::create_symlink(unitFile, link, ec);
  if (ec) throw std::runtime_error("Cannot create " + link.string() + ": " + ec.message());
}

}  // namespace

std::string QuoteServiceArgument(const std::string& arg, bool isProgram) {
  std::string quoted = "\"";
  // Bytes are unsigned, so those of 0x80 and above are neither taken as control characters nor
  // changed.
  for (unsigned char c : arg) {
    switch (c) {
      case '\\': quoted += "\\\\"; break;
      case '"': quoted += "\\\""; break;
      case '\n': quoted += "\\n"; break;
      case '\t': quoted += "\\t"; break;
      case '\r': quoted += "\\r"; break;
      case '%': quoted += "%%"; break;
      // For example the argument "$HOME%" becomes "$$HOME%%" in quotes, while a program path keeps
      // "$" single.
      case '$': quoted += isProgram ? "$" : "$$"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[5];
          // For example byte 0x01 becomes \x01; the buffer has room for four characters and the
          // terminator.
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          quoted += hex;
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  return quoted + "\"";
}

std::filesystem::path UserUnitDir() {
  const std::filesystem::path config = UserConfigDir();
  return config.empty() ? config : config / "systemd" / "user";
}

std::string UserServiceUnitText(const std::filesystem::path& cli, const std::filesystem::path& dataDir) {
  // The subcommand "daemon" is written unquoted.
  std::string exec = QuoteServiceArgument(cli.string(), /*isProgram=*/true) + " daemon";
  if (!dataDir.empty()) exec += " --data-dir " + QuoteServiceArgument(dataDir.string());
  return "[Unit]\n"
         "Description=Quillbay scheduled backups\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" +
         exec +
         "\n"
         // A stop request cancels the runs going on and waits for their end; the
         // daemon then exits with 4, which is no failure to restart for.
         "SuccessExitStatus=4\n"
         "Restart=on-failure\n"
         "RestartSec=30\n"
         "\n"
         "[Install]\n"
         "WantedBy=" +
         std::string(kWantedByTarget) + "\n";
}

bool UserServiceInstalled() {
  const std::filesystem::path dir = UserUnitDir();
  if (dir.empty()) return false;
  std::error_code ec;
  // Both the unit file and the link must be present; an error in either check gives false.
  return std::filesystem::is_regular_file(dir / kUserServiceName, ec) &&
         std::filesystem::is_symlink(std::filesystem::symlink_status(WantsLink(dir), ec));
}

TUserServiceResult InstallUserService(const std::filesystem::path& cli, const std::filesystem::path& dataDir) {
  TUserServiceResult result;
  const std::filesystem::path dir = UserUnitDir();
  if (dir.empty()) {
    result.message = "Cannot install the user service: neither XDG_CONFIG_HOME nor HOME names a folder.";
    return result;
  }
  // systemd takes no quote, apostrophe, backslash or control character in the path
  // of the program it runs, however they are escaped; a unit naming one would not load.
  const std::string program = cli.string();
  // Checked before anything is written, so a refused path leaves the disk unchanged.
  if (std::any_of(program.begin(), program.end(),
                  [](unsigned char c) { return c == '"' || c == '\'' || c == '\\' || c < 0x20 || c == 0x7f; })) {
    result.message =
        "The user service was not installed: systemd cannot run a program whose path holds a "
        "quote, an apostrophe, a backslash or a control character (" +
        program + "); install quillbay-cli in another folder.";
    return result;
  }
  const std::filesystem::path unitFile = dir / kUserServiceName;
  try {
    std::error_code ec;
    // The folder is made first, because WriteFileAtomically creates its temporary file there.
    std::filesystem::create_directories(dir, ec);
    if (ec) throw std::runtime_error("Cannot create " + dir.string() + ": " + ec.message());
    WriteFileAtomically(unitFile, UserServiceUnitText(cli, dataDir), /*ownerOnly=*/false);
  } catch (const std::exception& e) {
    result.message = std::string("The user service was not installed: ") + e.what();
    return result;
  }

  // A manager that answers reads the new file, enables and (re)starts the service.
  const TSystemctlOutcome reload = Systemctl({"daemon-reload"});
  if (reload.Succeeded()) {
    const TSystemctlOutcome enable = Systemctl({"enable", kUserServiceName});
    if (!enable.Succeeded()) {
      result.message = unitFile.string() + " was written, but enabling it failed: " + enable.Reason();
      return result;
    }
    // restart starts a stopped service and restarts a running one, so a rewritten unit takes
    // effect.
    const TSystemctlOutcome start = Systemctl({"restart", kUserServiceName});
    if (!start.Succeeded()) {
      result.message = unitFile.string() + " was written and enabled, but starting it failed: " + start.Reason() +
                       "\nSee: systemctl --user status " + kUserServiceName;
      return result;
    }
    result.ok = result.running = true;
    result.message = "The user service " + std::string(kUserServiceName) + " is installed (" + unitFile.string() +
                     "), enabled and running.";
    return result;
  }

  try {
    // Enables without a manager; a link left from an earlier install is replaced.
    LinkWanted(unitFile, WantsLink(dir));
  } catch (const std::exception& e) {
    result.message = unitFile.string() + " was written, but enabling it failed: " + e.what();
    return result;
  }
  result.ok = true;
  result.message = "The user service " + std::string(kUserServiceName) + " is installed (" + unitFile.string() +
                   ") and enabled. The user's service manager did not answer (" + reload.Reason() +
                   "), so it was not started now: it starts at the next log-in.";
  return result;
}

TUserServiceResult RemoveUserService() {
  TUserServiceResult result;
  const std::filesystem::path dir = UserUnitDir();
  if (dir.empty()) {
    result.message = "Cannot remove the user service: neither XDG_CONFIG_HOME nor HOME names a folder.";
    return result;
  }
  const std::filesystem::path unitFile = dir / kUserServiceName;
  const std::filesystem::path link = WantsLink(dir);
  std::error_code ec;
  // symlink_status makes a dangling link or unit file count as present.
  const bool hadFile = std::filesystem::exists(std::filesystem::symlink_status(unitFile, ec));
  const bool hadLink = std::filesystem::exists(std::filesystem::symlink_status(link, ec));
  if (!hadFile && !hadLink) {
    result.ok = true;
    result.message = "The user service is not installed.";
    return result;
  }

  std::string failures;
  // A manager that answers stops the service before its file goes.
  const bool managed = Systemctl({"daemon-reload"}).Succeeded();
  // disable --now runs only when the unit file exists; a leftover link alone is just deleted.
  if (managed && hadFile) {
    const TSystemctlOutcome disable = Systemctl({"disable", "--now", kUserServiceName});
    if (!disable.Succeeded()) failures += "stopping and disabling it failed: " + disable.Reason() + "\n";
  }
  // The link goes before the unit file; remove reports no error for a path already missing.
  for (const auto& path : {link, unitFile}) {
    std::filesystem::remove(path, ec);
    if (ec) failures += "cannot delete " + path.string() + ": " + ec.message() + "\n";
  }
  // Reloads so the manager forgets the deleted unit; its outcome is not checked.
  if (managed) Systemctl({"daemon-reload"});
  if (!failures.empty()) {
    // Drops the newline after the last failure.
    failures.pop_back();
    result.message = "The user service was not removed completely: " + failures;
    return result;
  }
  result.ok = true;
  result.message = "The user service " + std::string(kUserServiceName) + " is stopped and removed.";
  // Without a manager nothing was stopped, so the message leaves that out.
  if (!managed) result.message = "The user service " + std::string(kUserServiceName) + " is removed.";
  return result;
}

}  // namespace qb::platform
