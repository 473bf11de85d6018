#pragma once

// The daemon as a systemd user service: the unit file of one user, written below
// $XDG_CONFIG_HOME/systemd/user (~/.config/systemd/user), enabled and started through
// `systemctl --user` when the user's service manager answers. Without one (no
// systemctl, no session bus: a login over ssh, a container, a test) the unit is
// enabled as `systemctl enable` would do it, by the link in default.target.wants/,
// and the manager starts it at the next log-in.
//
// Shared by `quillbay-cli daemon --install-user-service` and the desktop program's
// Options page, so both write the same unit. Not thread-safe: call from one thread.

#include <filesystem>
#include <string>

namespace qb::platform {

// The unit's file name, the same for the installed unit and the user's own.
inline constexpr const char* kUserServiceName = "quillbay-daemon.service";

// One word of an ExecStart= line, quoted so that systemd hands it over byte for
// byte: always in double quotes; backslash and double quote take a backslash,
// control characters become C escapes; "%" (specifiers) is doubled. "$" is doubled
// in the arguments, where systemd expands environment variables, but not in the
// program's path (`isProgram`), which it takes literally.
std::string QuoteServiceArgument(const std::string& arg, bool isProgram = false);

// The folder of the user's own units: $XDG_CONFIG_HOME/systemd/user when that is an
// absolute path, else $HOME/.config/systemd/user; empty when neither is known.
std::filesystem::path UserUnitDir();

// The unit text that runs `cli daemon`, with `--data-dir dataDir` when dataDir is
// not empty. REQUIRES: cli is an absolute path.
std::string UserServiceUnitText(const std::filesystem::path& cli, const std::filesystem::path& dataDir);

// What an install or a removal did. `ok` is false when any step failed; `message`
// says what happened in a sentence or two (the failure with its reason).
struct TUserServiceResult {
  bool ok = false;
  bool running = false;  // started (or still running) through the service manager
  std::string message;
};

// Whether the user's unit file is there and enabled (its default.target.wants link).
bool UserServiceInstalled();

// Writes the unit (replacing an older one), enables it and, when the user's service
// manager answers, starts it (restarts it, so a changed unit takes effect). Refused
// when `cli` holds a character systemd does not take in a program's path (a quote,
// an apostrophe, a backslash, a control character).
TUserServiceResult InstallUserService(const std::filesystem::path& cli, const std::filesystem::path& dataDir);

// Stops and disables the service when the manager answers, then removes the link
// and the unit file. A service that was never installed is no failure.
TUserServiceResult RemoveUserService();

}  // namespace qb::platform
