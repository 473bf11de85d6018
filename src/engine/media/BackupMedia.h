#pragma once

#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "model/BackupMedia.h"
#include "platform/Platform.h"

namespace qb {

class TBackupManager;
class TBlockFeeder;
class TSFSFileStream;
class TDiskWriter;

// The media file of one or more jobs: a container opened or created in one of the
// five modes, with session folders "{ID}\..." and session documents "{ID}.session"
// at its root. Every operation runs with the media acquired by its caller; one
// caller at a time is inside, re-entrant for the same caller. While the container
// is open, the media file's lock keeps other processes out.
class TBackupMedia : public TCustomBackupMedia {
 public:
  TBackupMedia(TCustomBackupManager* manager, std::string fileName);
  ~TBackupMedia() override;
  TBackupMedia(const TBackupMedia&) = delete;
  TBackupMedia& operator=(const TBackupMedia&) = delete;

  TSingleFileSystem* FileSystem() const override { return m_fileSystem.get(); }

  void Acquire(Owner owner) override;
  bool MediaExists() const override;
  bool Open(Owner owner, TSFSCompressionLevel level, TMediaHandle mode) override;
  bool Close(Owner owner) override;
  void Release(Owner owner) override;
  void DiscardChanges(Owner owner) override;
  bool ForceFolder(Owner owner, const std::string& path) override;
  void ExpectFiles(Owner owner, std::vector<std::string> sources) override;
  void AddFile(Owner owner, const std::string& source, const std::string& target) override;
  TPackSlice AddToPack(Owner owner, const std::string& source, const std::string& pack) override;
  void ClosePack(Owner owner) override;
  void BeginExtracting(Owner owner) override;
  std::vector<std::string> FinishExtracting(Owner owner) override;
  void ExtractFile(Owner owner, const std::string& source, const std::string& target) override;
  void ExtractFile(Owner owner, const std::string& source, const std::string& target,
                   const TRestoredMeta& meta) override;
  bool ReadFileTable(Owner owner, const std::string& id, const TTableVisitor& each) override;
  void DeleteSession(Owner owner, const std::string& id) override;
  std::optional<TCompaction> Compact(Owner owner, const TCompactionProgress& progress) override;
  void UseJobPassword(const std::string& password, bool encryptNew, const std::string& passwordText = {}) override;
  bool EncryptedWithJobPassword() const override;
  // The container password that opens the media file: derived from the job
  // password when the media file's question says so, else the program's media
  // password. Throws std::runtime_error
  // naming the file when its key is derived and no job password was given.
  std::string PasswordToOpen();
  // Writes the media file anew encrypted with a key derived from the job password
  // given to UseJobPassword (a new salt), every session included, replacing it in
  // one step (container/Compaction.h); the old file opens as PasswordToOpen says.
  // Returns the number of files. Throws std::runtime_error ("Invalid password."
  // when the old file does not open) and what RewriteMedia throws.
  // REQUIRES: the media is closed and no other caller uses it.
  int64_t Reencrypt(Owner owner, const TCompactionProgress& progress);
  // Packed with zlib whatever the media's level: small next to the files, read
  // whole by every restore of the session.
  void WriteFileTable(Owner owner, const std::string& id,
                      const std::function<void(const TTableSink&)>& produce) override;
  bool CompareFile(Owner owner, const std::string& diskFile, const std::string& entry) override;
  bool CompareSlice(Owner owner, const std::string& diskFile, const std::string& entry,
                    const TPackSlice& slice) override;
  void ReadStream(Owner owner, const std::string& entry, std::string& data) override;
  void WriteStream(Owner owner, const std::string& entry, std::string_view data) override;
  void ListSessions(Owner owner, std::vector<std::string>& list) override;
  void CollectFiles(Owner owner, std::vector<std::string>& list, const std::string& mask, const std::string& path,
                    int64_t& total) override;
  std::vector<TFolderEntry> ListFolder(Owner owner, const std::string& folder) override;

  // Entries met by ListSessions and CollectFiles since the container opened whose
  // stored name is damage (TSearchRec::InvalidName), by the path their name makes
  // ("{ID}\home\.."; a root entry with a leading "\"). ListSessions leaves such
  // root entries out; CollectFiles lists such an entry without reading below it,
  // and ExtractFile refuses it with "<entry>: invalid name".
  std::vector<std::string> InvalidEntries() const;
  bool IsInvalidEntry(const std::string& entry) const;

  // Size of a chunk copied between disk and container, with one progress event each.
  static constexpr size_t kChunkSize = 40960;

 private:
  // Takes the media for the rest of the scope; clears the owner on the way out.
  class Scope;

  std::string ContainerPassword() const;
  void CloseContainer();
  // Opens or creates the container for Open. REQUIRES: the media lock is held.
  void OpenContainer(TMediaHandle mode, bool write);
  // Asks `ask` for the media file (missing, or to be replaced) and takes the lock
  // of a new name. False, with the lock let go and msNoMediaFileSpecified, when
  // the user cancelled. Raises EMediaInUse when another process holds the new name.
  bool AskForFile(const TOnChooseAnotherMedia& ask);
  // Ends the writer's transaction: commits it (keep) or rolls it back; a failed
  // commit is rolled back and raised. REQUIRES: owner is the writer.
  void EndWriting(Owner owner, bool keep);
  // Raises EDiskFull instead of `failure` when the media's disk has run full.
  // REQUIRES: called in the handler that caught `failure`.
  [[noreturn]] void RaiseWriteFailure(const std::exception& failure);
  void AddFileLocked(Owner owner, const std::string& source, const std::string& target);
  bool IsWriter(Owner owner) const;
  void NoteInvalidEntry(const std::string& entry);
  void CollectFilesLocked(std::vector<std::string>& list, const std::string& mask, const std::string& path,
                          int64_t& total);

  mutable std::mutex m_mutex;
  std::condition_variable m_released;
  Owner m_owner = nullptr;
  int m_depth = 0;  // nesting of the owner's operations
  std::vector<Owner> m_users;
  Owner m_writer = nullptr;  // the caller whose changes form the open transaction
  bool m_diskFull = false;   // the container reported that it could not grow
  std::unique_ptr<TSingleFileSystem> m_fileSystem;
  platform::TFileTryLock m_lock;  // on MediaLockFile(FileName) while m_fileSystem is open
  // Per owner: its next files read and packed ahead (guarded by m_mutex).
  std::map<Owner, std::unique_ptr<TBlockFeeder>> m_feeders;
  // Per owner that asked for it: the thread writing its restored files.
  std::map<Owner, std::unique_ptr<TDiskWriter>> m_writers;
  // Per owner: the pack stream it is adding small files to (see AddToPack).
  struct TOpenPack;
  std::map<Owner, std::unique_ptr<TOpenPack>> m_packs;
  // Per owner: the pack streams it read from last, kept open between its reads
  // of the files packed there.
  struct TPackReaders;
  std::map<Owner, std::unique_ptr<TPackReaders>> m_packReaders;
  // The owner's open stream of pack `entry`; null when the media has no such file.
  TSFSFileStream* PackReader(Owner owner, const std::string& entry);
  // An existing file at `target` stays under RestoreType: compared by the table's
  // exact time when `meta` has one, else by the stored entry's write time
  // (`storedWrite`, FILETIME; without it the file stays).
  bool KeepsTarget(const std::string& target, const TRestoredMeta& meta, std::optional<int64_t> storedWrite) const;
  // ExtractFile of a packed file: `meta.Slice` of pack `source`.
  void ExtractSlice(Owner owner, TDiskWriter& writer, const std::string& source, const std::string& target,
                    const TRestoredMeta& meta);
  // Ends every open pack stream before the transaction ends or the container
  // closes: written out when `flush` (raising what that meets), else dropped.
  void EndPacks(bool flush);
  std::vector<std::string> m_invalidEntries;  // see InvalidEntries (guarded by m_mutex)
  std::string m_jobPassword;                  // see UseJobPassword
  bool m_encryptNew = false;
  std::string m_passwordText;  // the job's check text, for the job salt of new media files
  // Keys derived on another thread as soon as the job password is known, so that
  // a run's scan and the derivation overlap (guarded by m_mutex).
  struct TPreparedKeys;
  std::shared_future<std::shared_ptr<TPreparedKeys>> m_prepared;
  // The prepared keys, waited for; null when none were prepared or preparing failed.
  std::shared_ptr<TPreparedKeys> PreparedKeys();
};

// The lock file of a media file: a process that has the media file's container open
// holds it (platform::TFileTryLock), so that two processes never write one container.
// It stays beside the media file, not in it, so the lock holds while the media file
// is replaced by a new one.
inline std::string MediaLockFile(const std::string& mediaFile) { return mediaFile + ".lock"; }
// Takes the lock of `mediaFile` without waiting (false: another holder has it). A
// lock file made here is owner-only, or has the media file's bits when the user
// has widened those (CreateModeForMedia).
[[nodiscard]] bool TryLockMedia(platform::TFileTryLock& lock, const std::string& mediaFile);

// Installs TBackupMedia as the manager's media factory.
void InstallBackupMediaFactory();

}  // namespace qb
