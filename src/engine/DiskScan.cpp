/*
 * Collects scan entries from disk. ScanDiskFolder normalises the given path and stats it, then
 * either adds one file (empty mask) or lists the folder and hands it to ScanDir. ScanDir reads
 * each directory and stats each entry without following links. It applies the exclude rules and
 * the mask, and recurses depth-first, so a folder's entry always comes before its contents.
 * Failures go to `problems` and the walk continues; `total` sums regular-file sizes.
 */
#include "engine/DiskScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "model/Utils.h"

namespace qb {

namespace {

// Lets unique_ptr close the directory stream on every path out of ScanDir, including a break out
// of the read loop.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

void AddProblem(std::vector<ScanProblem>& problems, std::string path, int error) {
  problems.push_back({std::move(path), std::strerror(error)});
}

// Example: tv_sec 2 and tv_nsec 5 give 2000000005.
int64_t Nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// What `st` says of `path` as a scan entry of `kind`.
TFileStat StatEntry(std::string path, TFileStat::TKind kind, const struct stat& st) {
  TFileStat e;
  e.Kind = kind;
  e.Path = std::move(path);
  // Keeps the permission bits plus setuid, setgid and sticky; the file-type bits are dropped,
  // since Kind carries the type.
  e.Mode = static_cast<uint16_t>(st.st_mode & 07777);
  e.Uid = static_cast<uint32_t>(st.st_uid);
  e.Gid = static_cast<uint32_t>(st.st_gid);
  // Folders and links get size 0, so only regular files carry a size.
  e.Size = kind == TFileStat::TKind::File ? static_cast<int64_t>(st.st_size) : 0;
  e.Modify = Nanoseconds(st.st_mtim);
  e.Access = Nanoseconds(st.st_atim);
  e.Change = Nanoseconds(st.st_ctim);
  return e;
}

// `folder` ends in "/"; the paths the exclude rules see start after its first
// `rootLength` characters.
void ScanDir(std::vector<TFileStat>& list, int64_t& total, const std::string& mask, const std::string& folder,
             const std::atomic<bool>& cancel, std::vector<ScanProblem>& problems, TScanExcludes* excludes,
             size_t rootLength) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) {
    // The report drops the trailing "/", except for the root "/" itself.
    AddProblem(problems, folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder, errno);
    return;
  }
  const int dirFd = ::dirfd(dir.get());
  for (;;) {
    if (cancel.load(std::memory_order_relaxed)) break;
    // readdir returns null both at the end and on error; clearing errno lets the two be told
    // apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) AddProblem(problems, folder, errno);
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    const unsigned char type = entry->d_type;
    // Pipes, devices and sockets are not read at all.
    if (type != DT_UNKNOWN && type != DT_DIR && type != DT_REG && type != DT_LNK) continue;
    const bool matches = MatchesMask(name, mask);
    // Folders and entries of unknown type are stat'ed even when the name fails the mask: folders
    // must still be entered, and an unknown type may turn out to be a folder. The mask is checked
    // again after the stat.
    if (type != DT_DIR && type != DT_UNKNOWN && !matches) continue;
    struct stat st {};
    // Stats relative to the open directory with AT_SYMLINK_NOFOLLOW, so a link is described itself
    // and never its target.
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      AddProblem(problems, folder + name, errno);
      continue;
    }
    const bool isDir = S_ISDIR(st.st_mode);
    if (excludes && (isDir || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
      const std::string path = folder + name;
      // rootLength covers the selected folder and its "/": "/home/u/" plus "docs/a.txt" gives
      // "docs/a.txt".
      const std::string_view relative = std::string_view(path).substr(rootLength);
      // The marker files are looked for only in folders that no pattern already excluded.
      if (excludes->Rules->MatchesPattern(relative, path, isDir) || (isDir && excludes->Rules->HasMarker(path))) {
        ++(isDir ? excludes->Folders : excludes->Files);
        continue;
      }
    }
    if (isDir) {
      std::string path = folder + name;
      // The folder is pushed before recursing, so it precedes its contents in the list.
      list.push_back(StatEntry(path, TFileStat::TKind::Folder, st));
      path += '/';
      ScanDir(list, total, mask, path, cancel, problems, excludes, rootLength);
    } else if ((S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && matches) {
      const bool link = S_ISLNK(st.st_mode);
      list.push_back(StatEntry(folder + name, link ? TFileStat::TKind::Link : TFileStat::TKind::File, st));
      if (!link) total += static_cast<int64_t>(st.st_size);
    }
  }
}

}  // namespace

void ScanDiskFolder(std::vector<TFileStat>& list, int64_t& total, const std::string& mask, const std::string& given,
                    const std::atomic<bool>& cancel, std::vector<ScanProblem>& problems, TScanExcludes* excludes) {
  if (cancel.load()) return;
  // Rules that exclude nothing count as no rules, so ScanDir skips building paths for them.
  if (excludes && (!excludes->Rules || excludes->Rules->Empty())) excludes = nullptr;
  // Entries are named as the disk names them: "/a/./b/../c/" is "/a/c".
  std::string path = std::filesystem::path(given).lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st {};
  // stat follows links, so a single file named through a link is described by its target.
  if (::stat(path.c_str(), &st) != 0) {
    AddProblem(problems, path, errno);
    return;
  }
  // An empty mask means `path` is one file: a folder is reported, and any other non-regular type
  // is dropped silently.
  if (mask.empty()) {
    if (S_ISDIR(st.st_mode)) {
      AddProblem(problems, path, EISDIR);
    } else if (S_ISREG(st.st_mode)) {
      list.push_back(StatEntry(path, TFileStat::TKind::File, st));
      total += static_cast<int64_t>(st.st_size);
    }
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    AddProblem(problems, path, ENOTDIR);
    return;
  }
  std::string folder = AddPathSeparator(path);
  std::string self = folder;
  while (self.size() > 1 && self.back() == '/') self.pop_back();
  if (self != "/") list.push_back(StatEntry(self, TFileStat::TKind::Folder, st));  // the root is no entry
  // For a root of "/", rootLength is 1.
  ScanDir(list, total, mask, folder, cancel, problems, excludes, folder.size());
}

}  // namespace qb
