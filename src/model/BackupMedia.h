#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "container/codec/CompressionLevel.h"
#include "model/BackupBase.h"
#include "model/BackupTypes.h"
#include "model/FileTable.h"

namespace qb {

class TCustomBackupManager;
class TSingleFileSystem;

// Where a packed file's content lies in its pack stream.
struct TPackSlice {
  int64_t Offset = 0;
  int64_t Length = 0;
};

// What a restore sets on a file beyond its content, where the session's file table
// knows it.
struct TRestoredMeta {
  bool FromTable = false;  // the table lists the content: a missing entry is an error
  // The content is this slice of the entry (a pack), not the whole entry.
  std::optional<TPackSlice> Slice;
  std::optional<int64_t> Modify;  // nanoseconds since 1970-01-01 UTC
  std::optional<int64_t> Access;
  std::optional<uint32_t> Mode;  // permission bits (07777)
  std::optional<uint32_t> Uid;   // owner and group, set when the restoring user may
  std::optional<uint32_t> Gid;
};

// Open found the media file held by another process (a backup or restore of
// another program instance); it may be free a moment later.
class EMediaInUse : public std::runtime_error {
 public:
  explicit EMediaInUse(const std::string& mediaFile)
      : std::runtime_error("The media file " + mediaFile + " is in use by another backup or restore.") {}
};

// A run stopped because the disk holding its media file has no room left; the
// media file was returned to its state before the run.
class EDiskFull : public std::runtime_error {
 public:
  EDiskFull(const std::string& mediaFile, uint64_t freeBytes)
      : std::runtime_error("The disk holding " + mediaFile + " is full (" + std::to_string(freeBytes) +
                           " bytes free).") {}
};

// Holder of one media file, shared by every job that names the file. The media
// layer (engine/) provides the implementation, TBackupMedia; this base carries the
// shared fields and declares the operations.
//
// Every operation but MediaExists acts on behalf of a caller (`owner`: the engine
// of a run, the manager during an import, a restore tree); one caller at a time is
// inside an operation, and a caller that has used the media keeps the container
// open until it calls Release. Failures raise std::runtime_error with the
// container's message unless said otherwise. Thread-safe.
class TCustomBackupMedia {
 public:
  using Owner = const void*;

  virtual ~TCustomBackupMedia() = default;

  std::string FileName;
  TMediaStatus MediaStatus = TMediaStatus::msClosed;
  TRestoreType RestoreType = TRestoreType::rtDoNotReplace;
  TCustomBackupManager* Manager = nullptr;
  // The last writer's open replaced an existing file with a new, empty container
  // (the overwrite handle, or a file chosen at the overwrite prompt): once its
  // changes are kept, the sessions that file held are gone.
  bool Replaced = false;
  TOnBackupFileProgress OnProgress;
  TOnPasswordPrompt OnPassword;
  TOnChooseAnotherMedia OnChooseAnotherMedia;
  TOnChooseAnotherMedia OnInsertMedia;
  // Something the user should know about the media file that is no failure (a
  // rollback of an interrupted run found when opening it).
  std::function<void(TCustomBackupMedia*, const std::string&)> OnNotice;

  // The open container, null while closed.
  virtual TSingleFileSystem* FileSystem() const { return nullptr; }

  // Waits while another caller is inside an operation, then takes the media for
  // `owner` (re-entrant) and registers it as a user.
  virtual void Acquire(Owner) = 0;
  virtual bool MediaExists() const = 0;
  // Makes the container available in `mode`; level becomes the default level of
  // files added afterwards. mhOpenForScan and mhJustOpen open for reading; the
  // other modes make the caller the media's one writer until it releases the
  // media: its changes form one transaction, kept as a whole at Release or undone
  // by DiscardChanges, and nothing else opens the media meanwhile. False when the
  // user cancelled a prompt (MediaStatus = msNoMediaFileSpecified). Raises
  // EMediaInUse while another process has the media file open, or, in this
  // process, while a writer has it (for any caller) or other callers read it (for
  // a writer): it may be free a moment later.
  virtual bool Open(Owner, TSFSCompressionLevel, TMediaHandle) = 0;
  // Frees the container unless a caller is still registered. Always true.
  virtual bool Close(Owner) = 0;
  // Unregisters the caller. The writer's changes are committed first: when that
  // fails they are undone and the failure is raised (EDiskFull for a full disk).
  virtual void Release(Owner) = 0;
  // The writer's changes since it opened the media are undone and the container
  // is closed; nothing for any other caller.
  virtual void DiscardChanges(Owner) = 0;
  // Creates a container folder path with its parents; false on any failure.
  [[nodiscard]] virtual bool ForceFolder(Owner, const std::string& path) = 0;
  // Disk file -> container entry (created or replaced), with its attribute word.
  virtual void AddFile(Owner, const std::string& source, const std::string& target) = 0;
  // Small files share a pack stream: AddToPack appends disk file `source` to the
  // container file `pack` (made by the owner's first call, kept open until
  // ClosePack writes out what is pending) and returns where its content lies. A
  // file that cannot be read whole adds nothing and raises its reason; a failure
  // to write raises as AddFile does (EDiskFull for a full disk).
  virtual TPackSlice AddToPack(Owner, const std::string& source, const std::string& pack) = 0;
  virtual void ClosePack(Owner) = 0;
  // The disk files the owner is about to add, in this order: they may be read and
  // packed ahead of its AddFile calls. An empty list ends that.
  virtual void ExpectFiles(Owner, std::vector<std::string> /*sources*/) {}
  // After BeginExtracting the owner's ExtractFile calls may leave the writing of
  // the disk files to a thread of their own; FinishExtracting waits for it and
  // returns the failures met there, one message per file.
  virtual void BeginExtracting(Owner) {}
  virtual std::vector<std::string> FinishExtracting(Owner) { return {}; }
  // Container entry -> disk file when RestoreType allows it; a missing entry writes
  // nothing and raises nothing.
  virtual void ExtractFile(Owner, const std::string& source, const std::string& target) = 0;
  // The same with what the file table knows of the file: its times and mode, and
  // its owner where the restoring user may set it. With FromTable a missing entry
  // raises "Cannot read ENTRY from MEDIA: it is not in the media file".
  virtual void ExtractFile(Owner owner, const std::string& source, const std::string& target,
                           const TRestoredMeta& /*meta*/) {
    ExtractFile(owner, source, target);
  }
  // Session `id`'s file table, record by record in table order, until `each`
  // returns false; `holders` are the table's holder sessions. False when the
  // session has no table (written before tables, or by another writer). Throws
  // EFileTableError for a damaged table.
  using TTableVisitor = std::function<bool(const TFileRecord& record, const std::vector<std::string>& holders)>;
  virtual bool ReadFileTable(Owner, const std::string& /*id*/, const TTableVisitor& /*each*/) { return false; }
  // Takes session `id` out of the media: its folder, document and file table.
  // REQUIRES: the owner opened the media for writing.
  virtual void DeleteSession(Owner, const std::string& id) = 0;
  // The password of the job that uses the media, for a media file whose key is
  // derived from it (model/MediaKey.h); with `encryptNew` a media file made from
  // now on gets such a key, with the job salt of the job's `passwordText` when
  // that is a verifier. Kept in memory until replaced.
  virtual void UseJobPassword(const std::string& /*password*/, bool /*encryptNew*/,
                              const std::string& /*passwordText*/ = {}) {}
  // The open media file's key is derived from a job password.
  virtual bool EncryptedWithJobPassword() const { return false; }
  // Writes the media file anew without the pages that deleted sessions left
  // free, when more than a quarter of it is free, and returns the sizes before
  // and after; nullopt when it was not worth it.
  // `progress` gets bytes done and in all, and stops the rewrite by returning
  // false (the media file then stays as it was).
  // REQUIRES: the media is closed (Close) and no other caller uses it.
  struct TCompaction {
    int64_t OldSize = 0;
    int64_t NewSize = 0;
  };
  using TCompactionProgress = std::function<bool(int64_t done, int64_t total)>;
  virtual std::optional<TCompaction> Compact(Owner, const TCompactionProgress& /*progress*/) { return std::nullopt; }
  // Stores session `id`'s file table: `produce` hands its bytes, in order, to the
  // sink it is given.
  using TTableSink = std::function<void(std::string_view)>;
  virtual void WriteFileTable(Owner owner, const std::string& id,
                              const std::function<void(const TTableSink&)>& produce) {
    std::string data;
    produce([&data](std::string_view bytes) { data.append(bytes); });
    WriteStream(owner, id + ".files", data);
  }
  virtual bool CompareFile(Owner, const std::string& diskFile, const std::string& entry) = 0;
  // The same for a packed file: its content is `slice` of the pack `entry`.
  virtual bool CompareSlice(Owner, const std::string& diskFile, const std::string& entry, const TPackSlice& slice) = 0;
  // Whole container entry into `data`, or `data` into a new container entry.
  virtual void ReadStream(Owner, const std::string& entry, std::string& data) = 0;
  virtual void WriteStream(Owner, const std::string& entry, std::string_view data) = 0;
  // Names of the folders at the container root (the session IDs); never raises.
  virtual void ListSessions(Owner, std::vector<std::string>& list) = 0;
  // The media holds session `id`: its folder, or its document alone (a run that
  // found no files leaves no folder). False once it was overwritten; never raises.
  bool HasSession(Owner owner, const std::string& id) {
    std::vector<std::string> sessions;
    ListSessions(owner, sessions);
    if (std::find(sessions.begin(), sessions.end(), id) != sessions.end()) return true;
    std::vector<std::string> document;
    int64_t ignored = 0;
    CollectFiles(owner, document, "", id + ".session", ignored);
    return !document.empty();
  }
  // Container file paths below `path` matching `mask` ("*.*"; empty = `path` is a
  // single file) appended to `list`, their sizes added to `total`; never raises.
  virtual void CollectFiles(Owner, std::vector<std::string>& list, const std::string& mask, const std::string& path,
                            int64_t& total) = 0;
  // One entry of a media folder.
  struct TFolderEntry {
    std::string Name;
    bool Folder = false;
    int64_t Size = 0;       // a file's content length (not what it takes packed)
    int64_t LastWrite = 0;  // FILETIME
  };
  // The entries directly below container folder `folder` ("{ID}\home\", with its
  // trailing separator), leaving out damaged names (they lead nowhere); never raises.
  virtual std::vector<TFolderEntry> ListFolder(Owner, const std::string& folder) = 0;
};

}  // namespace qb
