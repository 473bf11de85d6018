#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "plugins/kit/PluginKit.h"
#include "plugins/kit/XdgFolders.h"
#include "plugins/mailbay/MailStores.h"

namespace qb::plugins {

namespace {

namespace fs = std::filesystem;

// Deeper nesting than any mail client makes; guards against odd trees.
constexpr int kMaxFolderDepth = 32;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Profile folders listed in a Thunderbird profiles.ini, in the order of their
// "[Profile...]" sections; a Path is relative to the file's folder when IsRelative
// is 1. Sections without a Path are left out; a folder listed twice is returned
// twice.
std::vector<fs::path> ThunderbirdProfiles(const fs::path& iniFile) {
  struct Section {
    bool isProfile = false;
    std::string path;
    std::optional<bool> relative;
  };
  std::vector<Section> sections;
  std::ifstream in(iniFile);
  std::string line;
  while (std::getline(in, line)) {
    std::string_view view = Trim(line);
    if (view.empty() || view.front() == ';' || view.front() == '#') continue;
    if (view.front() == '[') {
      const std::string_view name = view.substr(1, view.find(']') - 1);
      sections.push_back({name.starts_with("Profile"), {}, std::nullopt});
      continue;
    }
    if (sections.empty()) continue;
    const size_t eq = view.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = Trim(view.substr(0, eq));
    const std::string_view value = Trim(view.substr(eq + 1));
    if (key == "Path") sections.back().path = std::string(value);
    if (key == "IsRelative") sections.back().relative = value == "1";
  }
  std::vector<fs::path> profiles;
  for (const Section& s : sections) {
    if (!s.isProfile || s.path.empty()) continue;
    // Without IsRelative the form of the path decides.
    const bool relative = s.relative.value_or(!fs::path(s.path).is_absolute());
    profiles.push_back(relative ? iniFile.parent_path() / s.path : fs::path(s.path));
  }
  return profiles;
}

bool StartsLikeMbox(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[5] = {};
  return in.read(head, sizeof head) && std::string_view(head, sizeof head) == "From ";
}

// A file of a mail folder tree is a store when it is an mbox file: it has its
// summary file (name + ".msf") beside it, or, without one, its content starts
// like an mbox. Summary files and the client's other files (filter rules, logs,
// state files) are not stores.
bool IsMboxStore(const fs::path& file, const std::vector<std::string>& siblings) {
  const std::string name = file.filename().string();
  if (name.ends_with(".msf")) return false;
  if (std::binary_search(siblings.begin(), siblings.end(), name + ".msf")) return true;
  return StartsLikeMbox(file);
}

// Adds the stores below `dir` depth first, entries in byte order of their names,
// so "Inbox" comes before the folders nested in "Inbox.sbd".
void AddMboxStores(TCustomVirtualFolder& folder, const fs::path& dir, int depth) {
  if (depth > kMaxFolderDepth) return;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const fs::path path = dir / name;
    std::error_code typeEc;
    const fs::file_status own = fs::symlink_status(path, typeEc);
    if (fs::is_directory(own)) {
      AddMboxStores(folder, path, depth + 1);  // linked folders are not followed
    } else if (fs::is_regular_file(path, typeEc) && IsMboxStore(path, names)) {
      folder.AddFile(PathText(path));
    }
  }
}

}  // namespace

void FindMailStores(TCustomVirtualFolder& folder) {
  const fs::path home = HomeFolder();
  if (!home.empty()) {
    for (const fs::path& profile : ThunderbirdProfiles(home / ".thunderbird" / "profiles.ini")) {
      AddMboxStores(folder, profile / "Mail", 0);
      AddMboxStores(folder, profile / "ImapMail", 0);
    }
  }
  // Evolution keeps its local mail ("On This Computer") as a maildir tree.
  const fs::path data = DataHome();
  if (!data.empty()) AddExistingFolder(folder, data / "evolution" / "mail" / "local");
}

}  // namespace qb::plugins
