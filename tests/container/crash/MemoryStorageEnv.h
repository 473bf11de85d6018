#pragma once

// A storage environment that keeps every file in memory and, while recording,
// logs each change and each sync a container makes, so that a test can rebuild
// what a disk could hold had the machine lost power at any moment.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "container/StorageEnv.h"

namespace qb::test {

using TFileBytes = std::vector<uint8_t>;

// A file on the disk: the inode number tells a file apart from another put in
// its place, as a disk's device and inode numbers do.
struct TStoredFile {
  uint64_t Inode = 0;
  TFileBytes Bytes;
  bool operator==(const TStoredFile&) const = default;
};
// The files of a folder tree by full name.
using TDiskImage = std::map<std::string, TStoredFile>;

enum class TStorageOpKind : uint8_t {
  Create,      // a new file named Name (a folder change)
  Write,       // Bytes at Offset of file Inode
  Resize,      // file Inode cut or grown to Offset bytes
  Sync,        // file Inode flushed: its bytes and size are durable
  Delete,      // Name removed (a folder change)
  Rename,      // Name renamed to NewName, replacing it (a folder change)
  SyncFolder,  // the folder changes of folder Name are durable
};

struct TStorageOp {
  TStorageOpKind Kind = TStorageOpKind::Write;
  std::string Name;  // for file operations: the file's name when the operation ran
  std::string NewName;
  uint64_t Inode = 0;
  int64_t Offset = 0;
  TFileBytes Bytes;

  bool IsFolderChange() const {
    return Kind == TStorageOpKind::Create || Kind == TStorageOpKind::Delete || Kind == TStorageOpKind::Rename;
  }
  bool IsDataChange() const { return Kind == TStorageOpKind::Write || Kind == TStorageOpKind::Resize; }
  // One line for failure messages, e.g. "write /m/a.qvd @8192 +4096".
  std::string Describe() const;
};

// Everything needed to replay a recorded stretch: the files when recording
// started (all durable then) and the operations since, in order.
struct TStorageRecording {
  TDiskImage Initial;
  std::vector<TStorageOp> Ops;
};

// Folder names are the part of a file name before its last '/'.
std::string FolderOf(const std::string& name);

// Files are inodes reached through names: an open file keeps writing to its
// inode after a rename or a delete, as on a POSIX disk. Opening with Create
// truncates an existing file (a data change of that file) or makes a new one (a
// folder change). Close does not sync.
// Thread-safety: every member may be called from any thread; one file object is
// used by one thread at a time.
class TMemoryStorageEnv : public TStorageEnv {
 public:
  TMemoryStorageEnv() = default;
  // Starts with `files`, keeping their inode numbers.
  explicit TMemoryStorageEnv(const TDiskImage& files);
  TMemoryStorageEnv(const TMemoryStorageEnv&) = delete;
  TMemoryStorageEnv& operator=(const TMemoryStorageEnv&) = delete;

  std::unique_ptr<TSFSAbstractFile> NewFile(const std::string& name, bool exclusive, bool readOnly) override;
  bool FileExists(const std::string& name) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& from, const std::string& to) override;
  bool SyncFolderOf(const std::string& name) override;
  std::string FileIdentity(const std::string& name) override;

  // Starts the log; the files as they are now count as durable.
  void StartRecording();
  // Ends the log and hands it over.
  TStorageRecording StopRecording();

  // The files as they are now.
  TDiskImage Files() const;
  // Writes, resizes and creations through files opened read-only: each one is a
  // fault of the caller (a real disk file would refuse them too).
  std::vector<std::string> Misuse() const;

  // The disk's size: a write past it stores what fits and comes back short, and
  // growing a file past it fails, as on a full disk. nullopt: no limit.
  void SetCapacity(std::optional<int64_t> bytes);
  // The most bytes all files held together at any moment since the last call.
  int64_t TakePeakUse();
  // What all files hold now.
  int64_t Use() const;

 private:
  friend class TMemoryEnvFile;
  struct TInode {
    uint64_t Id = 0;
    TFileBytes Bytes;
  };

  // REQUIRES: m_mutex held.
  void Record(TStorageOp op);
  // REQUIRES: m_mutex held.
  int64_t UseLocked() const;
  // Bytes the files may still grow by. REQUIRES: m_mutex held.
  int64_t Room() const;
  // REQUIRES: m_mutex held.
  void NotePeak();

  mutable std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<TInode>> m_names;
  uint64_t m_nextInode = 1;
  bool m_recording = false;
  TStorageRecording m_recordingLog;
  std::vector<std::string> m_misuse;
  std::optional<int64_t> m_capacity;
  int64_t m_peak = 0;
};

}  // namespace qb::test
