/*
 * Provides the disk implementation of TStorageEnv as a class with no state, hidden in an anonymous
 * namespace and handed out as a single function-local static by TStorageEnv::Disk. It also derives
 * the creation mode for files made for a media file. Each operation maps onto a POSIX or
 * std::filesystem call and turns failure into the false, empty or nullopt result the interface
 * declares.
 */
#include "container/StorageEnv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "container/SFSDiskFile.h"

namespace qb {

namespace {

namespace fs = std::filesystem;

class TDiskEnv final : public TStorageEnv {
 public:
  std::unique_ptr<TSFSAbstractFile> NewFile(const std::string& name, bool exclusive, bool readOnly) override {
    return std::make_unique<TSFSDiskFile>(name, exclusive, readOnly);
  }

  bool FileExists(const std::string& name) override {
    std::error_code ec;
    // The error_code overload keeps a failed status query from throwing; such a failure reads as
    // "does not exist".
    return fs::exists(fs::path(name), ec);
  }

  bool DeleteFile(const std::string& name) override {
    if (::unlink(name.c_str()) == 0) return true;
    // ENOENT counts as success because the interface promises true whenever the file is gone
    // afterwards.
    return errno == ENOENT;
  }

  bool RenameFile(const std::string& from, const std::string& to) override {
    return std::rename(from.c_str(), to.c_str()) == 0;
  }

  bool SyncFolderOf(const std::string& name) override {
    fs::path folder = fs::path(name).parent_path();
    // A bare file name has an empty parent path, so the current folder is synced in its place.
    if (folder.empty()) folder = ".";
    int fd;
    do {
      fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    // Some file systems cannot sync a folder (EINVAL); their folder changes are
    // as durable as they get.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    ::close(fd);
    return ok;
  }

  std::string FileIdentity(const std::string& name) override {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return {};
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
  }

  std::optional<uint32_t> PermissionBits(const std::string& name) override {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return std::nullopt;
    // Only the owner, group and other rwx bits are kept; the file type and the setuid, setgid and
    // sticky bits are masked off.
    return static_cast<uint32_t>(st.st_mode & 0777);
  }
};

}  // namespace

uint32_t CreateModeForMedia(TStorageEnv& env, const std::string& media) {
  const std::optional<uint32_t> bits = env.PermissionBits(media);
  // A missing file, storage without permission bits, or bits that grant nothing beyond
  // kPrivateFileMode all give kPrivateFileMode itself.
  if (!bits || (*bits & ~kPrivateFileMode) == 0) return kPrivateFileMode;
  // Owner read and write stay: the container must be able to reopen what it made.
  return *bits | kPrivateFileMode;
}

TStorageEnv& TStorageEnv::Disk() {
  // The static is initialised once per process; C++ makes that first initialisation thread-safe.
  static TDiskEnv env;
  return env;
}

}  // namespace qb
