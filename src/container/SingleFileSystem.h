#pragma once

// The container facade: the one object through which the rest of the program
// uses a media file. It opens or creates the container, checks its password,
// owns the page file and the three managers, keeps the table of open file
// handles and offers file functions in the style of the platform's (create,
// open, read, write, seek, set size, close, delete, find first/next).
//
// Result codes (LastError, and the results of the operations that return codes):
//   0 success; -1 not found / not a file / invalid path / wrong password after the
//   prompt was skipped; -2, -3 invalid path or missing component; -4, -5 closed
//   search slot, no (more) matches; -6 unknown handle; -7..-13 page read, write
//   and cipher failures (TPageResult); -16 the file to be replaced is open;
//   -17 the container could not grow (OnDiskFull has fired).
//
// Thread-safety: none. A TSingleFileSystem and its streams are used by one
// thread at a time; events run on the calling thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "container/DirectoryRecord.h"
#include "container/PageFileManager.h"
#include "container/SearchRecord.h"
#include "container/codec/CompressionLevel.h"

namespace qb {

class TDIRManager;
class TFreeSpaceManager;
class TUserFilePageMapManager;
class TSingleFileSystem;

using TSFSFileProgressEvent =
    std::function<void(TSingleFileSystem* Sender, double PercentDone, const std::string& FileName)>;
using TSFSProgressEvent = std::function<void(TSingleFileSystem* Sender, double PercentDone, bool& Cancel)>;
using TSFSOverwritePromptEvent = std::function<void(TSingleFileSystem* Sender, const std::string& ExistsingFileName,
                                                    const std::string& NewFileName, bool& bOverwrite)>;
using TSFSDiskFullEvent = std::function<void(TSingleFileSystem* Sender)>;
// Called when an encrypted file is opened with a wrong password. SkipFile comes
// in true; a handler that sets NewPassword and clears SkipFile gets another try.
using TSFSOnPasswordEvent = std::function<void(TSingleFileSystem* Sender, const std::string& FileName,
                                               std::string& NewPassword, bool& SkipFile)>;

enum TSFSResult : int32_t {
  sfsOk = 0,
  sfsNotFound = -1,
  sfsInvalidPath = -2,
  sfsComponentNotFound = -3,
  sfsSearchClosed = -4,
  sfsNoMoreFiles = -5,
  sfsBadHandle = -6,
  sfsFileInUse = -16,
  sfsDiskFull = -17,
};

// Origins of FileSeek.
enum : int32_t { sfsFromBeginning = 0, sfsFromCurrent = 1, sfsFromEnd = 2 };

class TStorageEnv;

class TSingleFileSystem {
 public:
  // Mode: kModeCreate (0xFFFF) creates a new container (replacing an existing
  // chain of that name) with Password (empty: none), ControlQuestion/Answer and
  // DefaultCompressionLevel; any other mode opens an existing one (fmOpenRead,
  // fmOpenReadWrite, share bits) and checks Password first. PartSize -1 lets the
  // storage layer choose (our addition: a fixed part size for new containers).
  // Changes are kept in a transaction that ends at Commit or Rollback (see
  // PageFileManager.h): opening for writing rolls back what an interrupted
  // writer left; a new container replaces a file of that name only at its first
  // commit. Env (null: the disk) carries every file access and outlives the object.
  // Throws "TSingleFileSystem.Create - invalid password specified, file name =
  // "<name>"", "File '<name>' not found", the corrupted-header message and every
  // exception of the lower layers (damaged directory, bitmaps).
  TSingleFileSystem(const std::string& FileName, uint32_t Mode, const std::string& Password,
                    const std::string& ControlQuestion, const std::string& ControlAnswer,
                    TSFSCompressionLevel DefaultCompressionLevel, int64_t PartSize = -1, TStorageEnv* Env = nullptr);
  // A new, empty container for FileName, made like Model: the same page and extent
  // sizes, default compression level and password, down to the password record
  // and the key, so that pages Model stores read the same in it. Made and
  // committed as the constructor's kModeCreate does; PartSize likewise.
  static std::unique_ptr<TSingleFileSystem> CreateLike(const std::string& FileName, TSingleFileSystem& Model,
                                                       int64_t PartSize, TStorageEnv* Env = nullptr);
  // The same with a password of its own instead of Model's (a new password record
  // and key; Password must not be empty): pages enciphered with Model's key must
  // be enciphered anew.
  struct TNewKey {
    std::string Password, Question, Answer;
  };
  static std::unique_ptr<TSingleFileSystem> CreateLike(const std::string& FileName, TSingleFileSystem& Model,
                                                       int64_t PartSize, const TNewKey& Key,
                                                       TStorageEnv* Env = nullptr);
  // The control question of the container at FileName, read without its password
  // ("" when it has none). Throws as opening does.
  static std::string QuestionOf(const std::string& FileName, TStorageEnv* Env = nullptr);
  // Closes every handle still open and commits (unless read-only or rolled back);
  // a commit that fails is rolled back.
  // REQUIRES: every stream on this container was destroyed before.
  ~TSingleFileSystem();
  TSingleFileSystem(const TSingleFileSystem&) = delete;
  TSingleFileSystem& operator=(const TSingleFileSystem&) = delete;

  // True when Password opens the container at FileName (always true for a
  // container without a password). Throws "File '<name>' not found".
  static bool CheckPassword(const std::string& FileName, const std::string& Password);
  static bool CheckPassword(const std::string& FileName, const std::string& Password, TStorageEnv* Env);

  // Keeps every change made so far: they reach the disk and survive any later
  // interruption. Throws ESFSError on failure (disk full, I/O error); call
  // Rollback then. REQUIRES: every stream on this container was flushed.
  void Commit();
  // Undoes every change since the last commit and closes the container: after it
  // only destruction is left. Throws ESFSError when the file cannot be restored
  // now (the next opener for writing does it).
  void Rollback();
  // True when opening rolled back what an interrupted writer had left.
  bool RolledBack() const;

  // Creates a file record, replacing an existing entry of that name (-16 when it
  // is open). Returns the record index or -1 (also when the last name of the path
  // is not one a record may hold, such as ".."; nothing is replaced then).
  int32_t FileCreate(const std::string& FileName, const std::string& Password, const std::string& ControlQuestion,
                     const std::string& ControlAnswer);
  // Mode kModeCreate: FileCreate, then open. Other modes: opens an existing file;
  // a wrong file password fires OnPassword until it is right or skipped (-1).
  // Returns a handle (0, 1, 2, ... never reused) or a negative code.
  int32_t FileOpen(const std::string& FileName, uint32_t Mode, const std::string& Password,
                   const std::string& ControlQuestion, const std::string& ControlAnswer);
  // Unknown handles are ignored.
  void FileClose(int32_t Handle);
  // Reads up to Count bytes at the handle's position and advances it; returns the
  // bytes read (0 at or past the end, and for unknown handles). A page that cannot
  // be read ends the transfer early with LastError set. Throws
  // "TSingleFileSystem.FileRead - no pages were found by UFM." when the page map
  // does not cover the file's size.
  int32_t FileRead(int32_t Handle, void* Buffer, int32_t Count);
  // Writes Count bytes at the handle's position (growing the file; a gap after
  // the old end reads as zeros) and advances it; returns the bytes written (0 and
  // LastError -17 when the container could not grow). Pages the write covers
  // whole are written once. Accepts any open handle whatever its mode.
  int32_t FileWrite(int32_t Handle, const void* Buffer, int32_t Count);
  // Origins 0, 1, 2; no bounds are applied. Unknown handle: 0.
  int64_t FileSeek(int32_t Handle, int32_t Origin, int64_t Offset);
  // Grows (zeros) or shrinks the file and moves the position to NewSize. Returns
  // NewSize, -6 for an unknown handle, or the page-map code (-17) on failure.
  int64_t FileSetSize(int32_t Handle, int64_t NewSize);
  // Marks the entry deleted and frees its pages; a folder takes the entries
  // below it along. False when the path does not resolve or an entry is open.
  [[nodiscard]] bool DeleteFile(const std::string& Path);
  // The path names a file or folder (the root does not count).
  bool FileExists(const std::string& Path) const;
  // 0, or -1 when the path does not resolve.
  int32_t FileSetAttr(const std::string& Path, uint32_t Attr);
  // The entry's times (FILETIME values); 0, or -1 when the path does not resolve.
  int32_t FileSetTimes(const std::string& Path, int64_t CreationTime, int64_t LastAccessTime, int64_t LastWriteTime);
  // Both of the above in one change of the entry's record.
  int32_t FileSetAttrAndTimes(const std::string& Path, uint32_t Attr, int64_t CreationTime, int64_t LastAccessTime,
                              int64_t LastWriteTime);
  int32_t FindFirst(const std::string& Path, uint32_t Attr, TSearchRec& SearchRec);
  int32_t FindNext(TSearchRec& SearchRec);
  void FindClose(TSearchRec& SearchRec);
  [[nodiscard]] bool ForceDirectories(const std::string& Path);

  const std::string& FileName() const { return m_fileName; }
  const std::string& Password() const { return m_password; }
  bool Encrypted() const;
  std::string ControlQuestion() const;
  int64_t Size() const;
  bool InMemory() const { return m_inMemory; }
  void SetInMemory(bool Value);
  std::string CurrentDir() const;
  // False, with the current folder unchanged, when Path names no folder.
  [[nodiscard]] bool SetCurrentDir(const std::string& Path);
  TSFSCompressionLevel DefaultCompressionLevel() const;
  void SetDefaultCompressionLevel(TSFSCompressionLevel Value);
  bool ReadOnly() const { return m_readOnly; }
  bool Exclusive() const { return m_exclusive; }
  uint32_t Mode() const { return m_mode; }
  int32_t LastError() const { return m_lastError; }

  // Size of the file behind a handle (the directory record's Size); -1 for an
  // unknown handle.
  int64_t HandleFileSize(int32_t Handle) const;

  // The layers underneath, for tools that inspect a container (check, listing).
  TPageFileManager& PageFile() { return *m_pageFile; }
  TDIRManager& DIR() { return *m_dir; }
  const TDIRManager& DIR() const { return *m_dir; }
  TFreeSpaceManager& FreeSpace() { return *m_freeSpace; }
  TUserFilePageMapManager& PageMaps() { return *m_pageMaps; }

  TSFSFileProgressEvent OnFileProgress;        // never fired by the container
  TSFSProgressEvent OnProgress;                // never fired by the container
  TSFSOverwritePromptEvent OnOverwritePrompt;  // never fired by the container
  TSFSDiskFullEvent OnDiskFull;
  TSFSOnPasswordEvent OnPassword;

 private:
  // Reads the record of the entry at Path, lets Change alter it and writes it
  // back: 0, or -1 when the path does not resolve.
  int32_t ChangeItem(const std::string& Path, const std::function<void(TDIRRecord&)>& Change);
  struct THandle {
    int32_t Index = -1;
    int64_t Position = 0;
    uint32_t Mode = 0;
    std::string Key;
  };
  TSingleFileSystem(const std::string& FileName, TSingleFileSystem& Model, int64_t PartSize, const TNewKey* Key,
                    TStorageEnv* Env);
  static std::string QuestionText(const TContainerHeader& header);
  void MakeManagers();
  THandle* FindHandle(int32_t Handle);
  const THandle* FindHandle(int32_t Handle) const;
  void DoPassword(const std::string& FileName, std::string& Password, bool& SkipFile);
  void DoDiskFull();
  const std::string& KeyFor(const TDIRRecord& rec, const THandle& h) const;
  TPageRecord WriteRecordFor(const TDIRRecord& rec) const;
  bool ZeroStaleTail(TDIRRecord& rec, const THandle& h, int64_t upTo);
  bool CollectDeletion(int32_t index, std::vector<int32_t>& order) const;
  void DeleteRecord(int32_t index);

  std::unique_ptr<TPageFileManager> m_pageFile;
  std::unique_ptr<TFreeSpaceManager> m_freeSpace;
  std::unique_ptr<TDIRManager> m_dir;
  std::unique_ptr<TUserFilePageMapManager> m_pageMaps;
  std::map<int32_t, THandle> m_handles;
  int32_t m_handleCounter = -1;
  bool m_readOnly = false;
  bool m_exclusive = false;
  std::string m_password;
  std::string m_fileName;
  uint32_t m_mode = 0;
  bool m_inMemory = false;
  int32_t m_lastError = 0;
  std::vector<TPageRecord> m_pages;  // page buffers reused by FileRead/FileWrite
  std::string m_noKey;
};

}  // namespace qb
