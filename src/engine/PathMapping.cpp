#include "engine/PathMapping.h"

#include "model/FileTable.h"

#include <cstdint>
#include <stdexcept>

namespace qb {

namespace {

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<uint8_t>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<uint8_t>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += len;
  }
  return true;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Windows-1252 bytes 0x80-0x9F; the undefined ones map to the C1 control of the
// same value, as the system's conversion does.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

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

std::string StoredNameAsUtf8(std::string_view name) {
  if (IsValidUtf8(name)) return std::string(name);
  std::string out;
  out.reserve(name.size() * 2);
  for (char ch : name) {
    const auto c = static_cast<uint8_t>(ch);
    if (c < 0x80)
      out += ch;
    else if (c < 0xA0)
      AppendUtf8(out, kCp1252High[c - 0x80]);
    else
      AppendUtf8(out, c);  // 0xA0-0xFF are Latin-1
  }
  return out;
}

std::string DiskFileName(std::string_view diskPath) {
  size_t slash = diskPath.rfind('/');
  return std::string(slash == std::string_view::npos ? diskPath : diskPath.substr(slash + 1));
}

std::string DiskFolderOf(std::string_view diskPath) {
  size_t slash = diskPath.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(diskPath.substr(0, slash + 1));
}

std::string EntryFileName(std::string_view entry) {
  size_t slash = entry.rfind('\\');
  return std::string(slash == std::string_view::npos ? entry : entry.substr(slash + 1));
}

std::string BackupFolderFor(std::string_view sessionId, std::string_view diskFile) {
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
  if (brace == std::string_view::npos || brace + 1 >= entry.size() || entry[brace + 1] != '\\')
    throw std::runtime_error("\"" + text + "\" is not a path inside a session.");
  std::string_view rest = entry.substr(brace + 2);
  TStoredPath out;
  std::vector<std::string> parts;
  if (rest.size() >= 2 && rest[0] == '\\' && rest[1] == '\\') {
    // Network path written on Windows: \\server\share\dirs\name.
    parts = SplitBackslash(rest.substr(2));
    if (parts.size() < 3) throw std::runtime_error("\"" + text + "\" is not a path of a file.");
    out.From = TStoredPath::Origin::WindowsShare;
    out.Drive = "\\\\" + parts[0] + "\\" + parts[1];
    parts.erase(parts.begin(), parts.begin() + 2);
  } else {
    parts = SplitBackslash(rest);
    if (!parts.empty() && IsDriveLetter(parts[0])) {
      out.From = TStoredPath::Origin::WindowsDrive;
      out.Drive = parts[0];
      parts.erase(parts.begin());
    }
  }
  if (parts.empty()) throw std::runtime_error("\"" + text + "\" is not a path of a file.");
  for (auto& part : parts) {
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos ||
        part.find('\0') != std::string::npos)
      throw std::runtime_error(text + ": invalid name");
    part = StoredNameAsUtf8(part);
  }
  out.Parts = std::move(parts);
  return out;
}

std::filesystem::path OriginalPlaceOf(std::string_view entry) {
  TStoredPath stored = ParseStoredPath(entry);
  if (stored.From != TStoredPath::Origin::Posix) {
    std::string shown = stored.Drive;
    for (const auto& part : stored.Parts) shown += "\\" + part;
    throw std::runtime_error("Cannot restore \"" + shown +
                             "\" to its original place: it was backed up on Windows and " +
                             stored.Drive +
                             " does not exist here. Restore it to an alternate location.");
  }
  std::filesystem::path path = "/";
  for (const auto& part : stored.Parts) path /= part;
  return path;
}

std::filesystem::path AlternatePlaceOf(std::string_view entry, const std::filesystem::path& folder,
                                        bool keepFolderStructure) {
  TStoredPath stored = ParseStoredPath(entry);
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
