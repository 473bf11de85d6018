#pragma once

// The file services a container uses below its pages: part files, the rollback
// journal beside the media file, and the folder operations that make a commit
// durable. The disk implementation is TStorageEnv::Disk(); tests put a recording
// one in its place to see every write, resize and sync a container makes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "container/SFSAbstractFile.h"

namespace qb {

// Thread-safety: the disk implementation holds no state; any other must be safe
// for the threads of the containers that use it.
class TStorageEnv {
 public:
  virtual ~TStorageEnv() = default;

  // A storage file that is not open yet (TSFSAbstractFile::Open opens or creates).
  virtual std::unique_ptr<TSFSAbstractFile> NewFile(const std::string& name, bool exclusive, bool readOnly) = 0;
  virtual bool FileExists(const std::string& name) = 0;
  // True when the file is gone afterwards (also when it was not there).
  [[nodiscard]] virtual bool DeleteFile(const std::string& name) = 0;
  // Replaces `to` by `from` in one step. False on failure.
  [[nodiscard]] virtual bool RenameFile(const std::string& from, const std::string& to) = 0;
  // Makes the creations, deletions and renames in the folder holding `name`
  // durable. False on failure.
  [[nodiscard]] virtual bool SyncFolderOf(const std::string& name) = 0;
  // Text that names the file itself rather than its name (device and inode on
  // disk), so that a file put in another's place is told apart; empty when the
  // file does not exist or the storage has no such thing.
  virtual std::string FileIdentity(const std::string& name) {
    (void)name;
    return {};
  }
  // The permission bits (0777 range) of an existing file; nullopt when it does
  // not exist or the storage has no such thing.
  virtual std::optional<uint32_t> PermissionBits(const std::string& name) {
    (void)name;
    return std::nullopt;
  }

  // The process-wide disk implementation.
  static TStorageEnv& Disk();
};

// The permission bits for the files made for the media file `media` (a new
// chain replacing it, new parts, the journal excluded): kPrivateFileMode, or the
// media file's own bits when the user has given it more than that, so that
// replacing or growing a media file never takes away access the user granted.
uint32_t CreateModeForMedia(TStorageEnv& env, const std::string& media);

}  // namespace qb
