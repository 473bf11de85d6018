/*
 * Finds the per-user POSIX folders. The home folder comes from $HOME or the password database. The
 * config and data homes come from their XDG variables, falling back to defaults under home. The
 * documents folder comes from the XDG_DOCUMENTS_DIR line of user-dirs.dirs in the config home.
 * Each function returns an empty path when it cannot name an absolute folder, and callers treat
 * empty as none.
 */
#include "plugins/kit/XdgFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qb::plugins {

namespace {

std::filesystem::path AbsoluteFromEnv(const char* name) {
  const char* value = std::getenv(name);
  // Unset, empty and relative values are all ignored, so the caller falls back to its default.
  if (!value || value[0] != '/') return {};
  return std::filesystem::path(value);
}

// One user-dirs.dirs value: the text between the double quotes, with backslash
// escapes resolved, "$HOME" at the start replaced. nullopt when the line is not
// in the supported form.
std::optional<std::filesystem::path> ParseUserDirValue(std::string_view value, const std::filesystem::path& home) {
  if (value.empty() || value.front() != '"') return std::nullopt;
  std::string text;
  size_t i = 1;
  for (; i < value.size() && value[i] != '"'; ++i) {
    // A backslash makes the next character literal. A backslash that ends the value is kept as
    // written.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    text.push_back(value[i]);
  }
  if (i >= value.size()) return std::nullopt;  // no closing quote
  constexpr std::string_view kHome = "$HOME";
  if (text.starts_with(kHome)) {
    std::string_view rest = std::string_view(text).substr(kHome.size());
    // Accepts "$HOME" alone or followed by '/'; "$HOMEX" is rejected.
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    if (home.empty()) return std::nullopt;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    // Leading slashes are stripped so the join stays under home. "$HOME//Docs" gives home/Docs,
    // and "$HOME/" gives home itself.
    return rest.empty() ? home : home / std::string(rest);
  }
  // Any other value counts only if it is absolute.
  if (text.starts_with('/')) return std::filesystem::path(text);
  return std::nullopt;
}

}  // namespace

std::filesystem::path HomeFolder() {
  std::filesystem::path home = AbsoluteFromEnv("HOME");
  if (!home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to report, in which case a 16384-byte buffer is used
  // instead.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with found left null when the user has no entry, and that case falls
  // through to the empty result.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return std::filesystem::path(found->pw_dir);
  return {};
}

std::filesystem::path ConfigHome() {
  std::filesystem::path dir = AbsoluteFromEnv("XDG_CONFIG_HOME");
  if (!dir.empty()) return dir;
  const std::filesystem::path home = HomeFolder();
  return home.empty() ? home : home / ".config";
}

std::filesystem::path DataHome() {
  std::filesystem::path dir = AbsoluteFromEnv("XDG_DATA_HOME");
  if (!dir.empty()) return dir;
  const std::filesystem::path home = HomeFolder();
  return home.empty() ? home : home / ".local" / "share";
}

std::filesystem::path DocumentsFolder() {
  const std::filesystem::path home = HomeFolder();
  std::optional<std::filesystem::path> chosen;
  const std::filesystem::path config = ConfigHome();
  if (!config.empty()) {
    // A missing file simply makes getline fail at once, leaving chosen empty.
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
      std::string_view view = line;
      while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
      if (!view.starts_with(kKey)) continue;
      // Later valid lines override earlier ones, and an unparsable line keeps the previous choice.
      if (auto value = ParseUserDirValue(view.substr(kKey.size()), home)) chosen = std::move(value);
    }
  }
  // When no usable line exists, the result is home/Documents, or empty if home is unknown.
  if (!chosen) return home.empty() ? home : home / "Documents";
  // Pointing a user folder at the home folder switches it off.
  if (chosen->lexically_normal() == home.lexically_normal()) return {};
  return *chosen;
}

}  // namespace qb::plugins
