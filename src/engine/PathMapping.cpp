/*
 * Converts between disk paths and the backslash-separated entry paths a media file stores.
 * BackupFolderFor and ItemForDiskPath build entry paths from a session id and a disk path.
 * ParseStoredPath splits a stored entry after its session's "}\" into an optional Windows drive or
 * share plus checked name parts. OriginalPlaceOf and AlternatePlaceOf turn those parts back into
 * restore destinations.
 */
#include "engine/PathMapping.h"

#include "model/FileTable.h"
#include "platform/Utf8.h"

#include <cstdint>
#include <stdexcept>

namespace qb {

namespace {

// Empty parts are kept: two backslashes in a row give an empty part, which ParseStoredPath
// rejects. A string with no backslash gives one part.
std::vector<std::string> SplitBackslash(std::string_view s) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = s.find('\\', start);
    parts.emplace_back(s.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

bool IsDriveLetter(std::string_view part) {
  return part.size() == 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

}  // namespace

std::string DiskFileName(std::string_view diskPath) {
  size_t slash = diskPath.rfind('/');
  return std::string(slash == std::string_view::npos ? diskPath : diskPath.substr(slash + 1));
}

std::string DiskFolderOf(std::string_view diskPath) {
  size_t slash = diskPath.rfind('/');
  // Keeps the trailing "/": "/a/b" gives "/a/"; no slash gives "".
  return slash == std::string_view::npos ? std::string() : std::string(diskPath.substr(0, slash + 1));
}

std::string EntryFileName(std::string_view entry) {
  size_t slash = entry.rfind('\\');
  return std::string(slash == std::string_view::npos ? entry : entry.substr(slash + 1));
}

std::string BackupFolderFor(std::string_view sessionId, std::string_view diskFile) {
  // The backslash separates entry path parts, so a disk name holding one could not be stored.
  if (diskFile.find('\\') != std::string_view::npos)
    throw std::runtime_error("The file name contains a backslash (\\), which a media file cannot store.");
  // Drive part: empty here. The folder below the drive loses its leading "/".
  std::string folder = DiskFolderOf(diskFile);
  size_t first = folder.find_first_not_of('/');
  folder = first == std::string::npos ? std::string() : folder.substr(first);
  for (char& c : folder)
    if (c == '/') c = '\\';
  // Repeated "/" in a disk path name no folder; they must not make empty container names.
  std::string collapsed;
  collapsed.reserve(folder.size());
  for (char c : folder)
    if (!(c == '\\' && !collapsed.empty() && collapsed.back() == '\\')) collapsed += c;
  std::string result(sessionId);
  result += '\\';
  result += collapsed;
  return result;
}

TStoredPath ParseStoredPath(std::string_view entry) {
  const std::string text(entry);
  size_t brace = entry.find('}');
  // Needs a "}" followed by "\" and something after it; the rest is the path inside the session.
  if (brace == std::string_view::npos || brace + 1 >= entry.size() || entry[brace + 1] != '\\')
    throw std::runtime_error("\"" + text + "\" is not a path inside a session.");
  std::string_view rest = entry.substr(brace + 2);
  TStoredPath out;
  std::vector<std::string> parts;
  if (rest.size() >= 2 && rest[0] == '\\' && rest[1] == '\\') {
    // Network path written on Windows: \\server\share\dirs\name.
    parts = SplitBackslash(rest.substr(2));
    // A share path needs server, share and at least one name part.
    if (parts.size() < 3) throw std::runtime_error("\"" + text + "\" is not a path of a file.");
    out.From = TStoredPath::Origin::WindowsShare;
    out.Drive = "\\\\" + parts[0] + "\\" + parts[1];
    parts.erase(parts.begin(), parts.begin() + 2);
  } else {
    parts = SplitBackslash(rest);
    // A first part such as "C:" is a Windows drive and is moved out of the parts.
    if (!parts.empty() && IsDriveLetter(parts[0])) {
      out.From = TStoredPath::Origin::WindowsDrive;
      out.Drive = parts[0];
      parts.erase(parts.begin());
    }
  }
  if (parts.empty()) throw std::runtime_error("\"" + text + "\" is not a path of a file.");
  for (auto& part : parts) {
    // Rejects empty, ".", "..", and parts holding "/" or NUL, so no part can climb out of or split
    // within the folder it is joined to.
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos ||
        part.find('\0') != std::string::npos)
      throw std::runtime_error(text + ": invalid name");
    part = platform::StoredNameAsUtf8(part);
  }
  out.Parts = std::move(parts);
  return out;
}

std::filesystem::path OriginalPlaceOf(std::string_view entry) {
  TStoredPath stored = ParseStoredPath(entry);
  // A Windows entry has no place on this disk; the message shows its path as it was written.
  if (stored.From != TStoredPath::Origin::Posix) {
    std::string shown = stored.Drive;
    for (const auto& part : stored.Parts) shown += "\\" + part;
    throw std::runtime_error("Cannot restore \"" + shown +
                             "\" to its original place: it was backed up on Windows and " + stored.Drive +
                             " does not exist here. Restore it to an alternate location.");
  }
  // Posix entries are rebuilt below "/": parts home, u, f give "/home/u/f".
  std::filesystem::path path = "/";
  for (const auto& part : stored.Parts) path /= part;
  return path;
}

std::filesystem::path AlternatePlaceOf(std::string_view entry, const std::filesystem::path& folder,
                                       bool keepFolderStructure) {
  TStoredPath stored = ParseStoredPath(entry);
  // ParseStoredPath never returns empty parts, so back() is valid; only the file name goes into
  // `folder`.
  if (!keepFolderStructure) return folder / stored.Parts.back();
  std::filesystem::path path = folder;
  for (const auto& part : stored.Parts) path /= part;
  return path;
}

std::string ItemForDiskPath(std::string_view sessionId, std::string_view diskPath, bool folder) {
  while (!diskPath.empty() && diskPath.back() == '/') diskPath.remove_suffix(1);
  std::string item = TableItemPath(sessionId, diskPath);
  if (folder && item.back() != '\\') item += '\\';
  return item;
}

}  // namespace qb
