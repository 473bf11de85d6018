#include "engine/DiskScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "model/Utils.h"

namespace qb {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

void ScanDir(std::vector<std::string>& list, int64_t& total, const std::string& mask,
             const std::string& folder, const std::atomic<bool>& cancel) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return;
  const int dirFd = ::dirfd(dir.get());
  while (!cancel.load(std::memory_order_relaxed)) {
    const dirent* entry = ::readdir(dir.get());
    if (!entry) break;
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    unsigned char type = entry->d_type;
    struct stat st {};
    bool haveStat = false;
    if (type == DT_UNKNOWN) {
      if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : 0;
      haveStat = type == DT_REG;
    }
    if (type == DT_LNK) {
      // A link counts as the file it names; a link to a folder is not entered.
      if (::fstatat(dirFd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
      type = DT_REG;
      haveStat = true;
    }
    if (type == DT_DIR) {
      ScanDir(list, total, mask, folder + name + "/", cancel);
    } else if (type == DT_REG && MatchesMask(name, mask)) {
      if (!haveStat && ::fstatat(dirFd, name, &st, 0) != 0) continue;
      list.push_back(folder + name);
      total += static_cast<int64_t>(st.st_size);
    }
  }
}

}  // namespace

void ScanDiskFolder(std::vector<std::string>& list, int64_t& total, const std::string& mask,
                    const std::string& path, const std::atomic<bool>& cancel) {
  if (cancel.load()) return;
  if (mask.empty()) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    list.push_back(path);
    total += static_cast<int64_t>(st.st_size);
    return;
  }
  ScanDir(list, total, mask, AddPathSeparator(path), cancel);
}

}  // namespace qb
