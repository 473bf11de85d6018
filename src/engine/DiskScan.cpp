#include "engine/DiskScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "model/Utils.h"

namespace qb {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

void AddProblem(std::vector<ScanProblem>& problems, std::string path, int error) {
  problems.push_back({std::move(path), std::strerror(error)});
}

void ScanDir(std::vector<std::string>& list, int64_t& total, const std::string& mask,
             const std::string& folder, const std::atomic<bool>& cancel,
             std::vector<ScanProblem>& problems) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) {
    AddProblem(problems, folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder, errno);
    return;
  }
  const int dirFd = ::dirfd(dir.get());
  for (;;) {
    if (cancel.load(std::memory_order_relaxed)) break;
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) AddProblem(problems, folder, errno);
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    unsigned char type = entry->d_type;
    struct stat st {};
    bool haveStat = false;
    if (type == DT_UNKNOWN) {
      if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        AddProblem(problems, folder + name, errno);
        continue;
      }
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : 0;
      haveStat = type == DT_REG;
    }
    if (type == DT_LNK) {
      // A link counts as the file it names; a link to a folder is not entered,
      // a dangling link names nothing.
      if (::fstatat(dirFd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
      type = DT_REG;
      haveStat = true;
    }
    if (type == DT_DIR) {
      ScanDir(list, total, mask, folder + name + "/", cancel, problems);
    } else if (type == DT_REG && MatchesMask(name, mask)) {
      if (!haveStat && ::fstatat(dirFd, name, &st, 0) != 0) {
        AddProblem(problems, folder + name, errno);
        continue;
      }
      list.push_back(folder + name);
      total += static_cast<int64_t>(st.st_size);
    }
  }
}

}  // namespace

void ScanDiskFolder(std::vector<std::string>& list, int64_t& total, const std::string& mask,
                    const std::string& path, const std::atomic<bool>& cancel,
                    std::vector<ScanProblem>& problems) {
  if (cancel.load()) return;
  if (mask.empty()) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      AddProblem(problems, path, errno);
    } else if (S_ISDIR(st.st_mode)) {
      AddProblem(problems, path, EISDIR);
    } else if (S_ISREG(st.st_mode)) {
      list.push_back(path);
      total += static_cast<int64_t>(st.st_size);
    }
    return;
  }
  ScanDir(list, total, mask, AddPathSeparator(path), cancel, problems);
}

}  // namespace qb
