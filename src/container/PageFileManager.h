#pragma once

// The page file: the container header and the reading and writing of single pages
// with their checksums and optional encipherment (docs/media-format.md, "Container
// header", "Pages").

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "container/ContainerHeader.h"
#include "container/MediaJournal.h"
#include "container/PageHeader.h"
#include "container/SFSHugeFile.h"

namespace qb {

class TSFSCipher;
class TStorageEnv;

// File-open mode words as the container's callers pass them.
inline constexpr uint32_t kModeCreate = 0xFFFF;
inline constexpr uint32_t fmOpenRead = 0;
inline constexpr uint32_t fmOpenWrite = 1;
inline constexpr uint32_t fmOpenReadWrite = 2;
inline constexpr uint32_t fmShareExclusive = 16;
inline constexpr uint32_t fmShareDenyNone = 64;

// Result codes of page reads and writes (LastError).
enum TPageResult : int32_t {
  prOk = 0,
  prHeaderReadShort = -7,
  prHeaderWriteShort = -8,
  prDataReadShort = -9,
  prDataWriteShort = -10,
  prChecksumMismatch = -11,
  prDecipherFailed = -12,
  prEncipherFailed = -13,
};

// A page in memory: the header fields and a data buffer owned by the record.
struct TPageRecord {
  TPageHeader Header;
  std::vector<uint8_t> Data;
};

// Transactions: a container open for writing changes its file only inside a
// transaction, which begins with the first change and ends at Commit (also
// called by the destructor) or Rollback. Until the commit an interruption of any
// kind leaves the file as it was when the transaction began (see MediaJournal.h):
// pages that existed then are saved in the rollback journal before they change;
// a new container is made under a temporary name and takes the real one at its
// first commit. The caller holds the media file's lock while the container is open
// for writing (nobody else may roll back or write the file meanwhile).
//
// Thread-safety: none; one thread uses a container at a time.
class TPageFileManager {
 public:
  // Mode kModeCreate: creates a new container, with a password record when
  // Password is not empty; an existing chain of that name is replaced at the
  // first commit. Any other mode opens an existing container; geometry and
  // everything else then come from its header, and a wrong password silently
  // yields a wrong page key (check it before). Opening for writing first rolls
  // back a journal left by an unfinished transaction (RolledBack() tells); a
  // read-only open reads through such a journal and writes nothing. All file
  // access goes through Env (null: the disk).
  // Throws ESFSError:
  //  "TPageFileManager.Create - page size should be >= 2048bytes ." (PageSize),
  //  "TPageFileManager.Create - extent page count should be >= 1 Page." (< 1),
  //  "TPageFileManager.Create - extent page count should be >= 3 Pages." (1 or 2),
  //  "File '<name>' not found", "File <name> has corrupted header." (no part opens),
  //  "TSingleFileSystem.LoadHeader - Invalid SFS file, header is corrupted.",
  //  "Part file '<part>' of '<name>' not found" (or "... cannot be opened:
  //  <reason>") when the chain stops at a part that holds pages of the container,
  //  the password and question length messages, and part-file failures.
  TPageFileManager(const std::string& FileName, uint32_t Mode, const std::string& Password,
                   const std::string& ControlQuestion, const std::string& ControlAnswer, bool InMemory,
                   int32_t PageSize, int32_t ExtentPageCount, int64_t PartSize, TStorageEnv* Env = nullptr);
  // Commits what is pending; when that fails, rolls back.
  ~TPageFileManager();
  TPageFileManager(const TPageFileManager&) = delete;
  TPageFileManager& operator=(const TPageFileManager&) = delete;

  // Reads and checks the header; throws the corrupted-header message when the
  // signature, the checksum or the geometry is wrong.
  void LoadHeader();
  // Writes the header with a fresh checksum, unless read-only.
  void SaveHeader();

  int64_t PageOffset(int32_t PageNo) const { return static_cast<int64_t>(PageNo) * Header.PageSize; }
  int32_t PageDataSize() const { return Header.PageSize - static_cast<int32_t>(kPageHeaderSize); }

  // Reads page PageNo: header, then Size data bytes (-1: PageDataSize; 0: header
  // only, Data untouched). Verifies the checksum, then deciphers by the stored
  // CipherType unless Raw, with Key or, when Key is empty, PageKey.
  // False on failure with LastError -7, -9, -11 or -12.
  // A page still held back in memory (see WritePage) is read from there when that
  // gives the same data; its Checksum field is then only set for a plain page
  // (an enciphered page's checksum covers ciphertext that does not exist yet).
  // Throws "TPageFileManager.ReadPage - pData is nil." when Data is smaller than Size.
  [[nodiscard]] bool ReadPage(TPageRecord& Page, int32_t PageNo, bool Raw, const std::string& Key = {},
                              int32_t Size = -1);
  // Writes header and Size data bytes, enciphered by Page.Header.CipherType, with
  // the checksum of what is stored. The write is held back in memory (see
  // FlushPages) and Page is left as it was. False on failure with LastError -8,
  // -10 or -13; page 0 (the header page) is refused with -8. Throws
  // "TPageFileManager.EncodeBuffer - Unknown encryption type" for a cipher type
  // other than 0 and 1.
  [[nodiscard]] bool WritePage(TPageRecord& Page, int32_t PageNo, const std::string& Key = {}, int32_t Size = -1);

  // WritePage for several pages with their full data size, in order: the same
  // bytes on disk. Held back like WritePage; pages that carry CipherType 1 are
  // enciphered together when stored (much faster than one by one).
  // REQUIRES: Pages.size() == PageNos.size().
  [[nodiscard]] bool WritePages(std::span<TPageRecord* const> Pages, std::span<const int32_t> PageNos,
                                const std::string& Key = {});

  // Whole pages as stored (headers, checksums and enciphered data untouched), for
  // moving pages between containers that share a key: Count pages from First
  // into Out (Count × PageSize bytes). Pages held back are stored first. Returns
  // the bytes read (short at the end of the file or on a read error).
  int64_t ReadStoredPages(int32_t First, int32_t Count, uint8_t* Out);
  // Writes Count whole pages from In, as they are, at First (held-back copies of
  // those pages are dropped). False on failure with LastError -8 or -10.
  // With FreeWhenBegun the journal keeps no old copy of them: nothing that the
  // last committed state holds may be there.
  // REQUIRES (FreeWhenBegun): the pages were free when the transaction began.
  [[nodiscard]] bool WriteStoredPages(int32_t First, int32_t Count, const uint8_t* In, bool FreeWhenBegun = false);
  // Starts writing Count pages from First to stable storage without waiting, so
  // that the commit's sync has less left to do (long runs of pages written once).
  void StartWriteBack(int32_t First, int32_t Count);
  // Gives a new container the password record and page key of Other, so that
  // pages enciphered there read the same here.
  // REQUIRES: this container was just created and holds nothing but its header.
  void AdoptKey(const TPageFileManager& Other);

  // Encipher/decipher a buffer in place; cipher type 0 leaves it as it is.
  // False when the cipher fails (empty key) or, for DecodeBuffer, the type is unknown.
  [[nodiscard]] bool EncodeBuffer(std::span<uint8_t> Buffer, const std::string& Key, uint8_t CipherType);
  [[nodiscard]] bool DecodeBuffer(std::span<uint8_t> Buffer, const std::string& Key, uint8_t CipherType);

  // Extends the container by Count pages and saves the header. On failure (disk
  // full, part limit) returns false and leaves PageCount, the header and the file
  // size as they were.
  [[nodiscard]] bool AddPages(int32_t Count);
  // Stores the pages WritePage held back, in page order. A page held back is
  // written at the latest when more than a few dozen wait, when a read needs it
  // on disk, by WritePages of the same page, and by Flush. False on failure with
  // LastError as for WritePage (the pages that failed are dropped).
  [[nodiscard]] bool FlushPages();
  // Reads pages FirstPage.. (at most a few dozen) in one transfer, for ReadPage
  // calls that follow; any write forgets them.
  void ReadAhead(int32_t FirstPage, int32_t Count);
  // Cuts the container file to Size bytes when it is longer; held-back pages
  // beyond Size are dropped.
  void Truncate(int64_t Size);
  // Truncate for a file whose pages beyond Size were all free when the
  // transaction began, but for the pages in Keep: only those go to the journal
  // (a rollback gives the file its length back, the other pages as zeros).
  void TruncateFree(int64_t Size, std::span<const int32_t> Keep);
  // Ends the transaction keeping its changes: stores every page held back, syncs
  // the part files, then deletes the journal (or, for a new container, renames it
  // over the media file) and syncs the folder. Nothing to do when nothing changed.
  // Throws ESFSError ("TPageFileManager.Flush - page could not be written." and
  // the file layers' messages); the transaction then stays open and Rollback
  // undoes it.
  void Commit();
  // The same as Commit.
  void Flush() { Commit(); }
  // Ends the transaction undoing its changes: the file is as it was when the
  // transaction began (a new container leaves nothing behind). The page file is
  // closed afterwards: every later page read or write fails. Throws ESFSError when
  // the file cannot be restored now (the journal stays for the next opener).
  void Rollback();
  // The size of the container as its last committed state has it.
  int64_t LogicalSize() const;
  // True when opening rolled back a left-over journal.
  bool RolledBack() const { return m_rolledBack; }

  // A record with NextPageNo -1, plain, checksum kind 0 and a zeroed data buffer of
  // PageDataSize bytes.
  void InitPageRecord(TPageRecord& Page) const;

  TSFSHugeFile& File() { return *m_file; }
  const std::string& FileName() const { return m_fileName; }
  bool InMemory() const { return m_inMemory; }
  bool ReadOnly() const { return m_readOnly; }
  bool Exclusive() const { return m_exclusive; }
  const std::string& PageKey() const { return m_pageKey; }
  const std::string& Password() const { return m_password; }
  int32_t LastError() const { return m_lastError; }

  // The working copy of the header. Callers change counters in place and call
  // SaveHeader when a change must reach the disk.
  TContainerHeader Header;

 private:
  void CheckParameters(int32_t PageSize, int32_t ExtentPageCount) const;
  const TSFSCipher& CipherFor(const std::string& key);
  [[nodiscard]] bool StorePage(TPageRecord& Page, int32_t PageNo, int32_t Size, bool withData);
  void Hold(const TPageRecord& Page, int32_t PageNo, const std::string& Key, int32_t Size, bool withData);
  // The transaction's bookkeeping before the file changes at [offset, offset +
  // length): begins it, saves the old pages, makes the journal durable.
  void BeforeChange(int64_t offset, int64_t length, bool sync);
  // Count bytes at a logical offset, through BeforeChange; returns the bytes
  // written (short on failure, with the reason in m_ioError).
  int64_t WriteAt(int64_t offset, const uint8_t* data, int64_t count, bool protect = true);
  // Sets the logical size through BeforeChange. Throws ESFSError.
  void Resize(int64_t size, bool protect = true);
  // Up to count bytes at a logical offset as the last committed state has them
  // (through a left-over journal on a read-only open); returns the bytes read.
  int64_t ReadAt(int64_t offset, uint8_t* data, int64_t count);
  const std::string& KeyOrPageKey(const std::string& key) const { return key.empty() ? m_pageKey : key; }

  std::unique_ptr<TSFSHugeFile> m_file;
  std::string m_fileName;
  bool m_inMemory = false;
  bool m_readOnly = false;
  bool m_exclusive = false;
  std::string m_pageKey;
  int32_t m_lastError = 0;
  std::string m_password;
  TStorageEnv* m_env;
  // While a new container is made: the temporary name it is made under.
  std::string m_newName;
  std::unique_ptr<TMediaJournal> m_journal;  // the open transaction
  bool m_partsChanged = false;               // part files were made or deleted in it
  bool m_closed = false;                     // rolled back: no more reads or writes
  bool m_rolledBack = false;
  // A read-only open of a file with a left-over journal: the old pages it holds.
  std::optional<TJournalImage> m_overlay;
  std::string m_ioError;
  std::vector<uint8_t> m_io;     // one page: header and data, for single-call transfers
  std::vector<uint8_t> m_runIo;  // consecutive pages written together
  // Pages written by WritePage and not stored yet, by page number: plain data,
  // enciphered when stored. Metadata pages (folders, page maps, bitmaps) are
  // rewritten many times while files are added; they reach the disk once.
  struct THeldPage {
    TPageHeader header;
    std::vector<uint8_t> data;  // the first `size` bytes of the page's data, plain
    int32_t size = 0;
    bool withData = false;
    std::string key;  // the cipher key string for CipherType 1
  };
  std::map<int32_t, THeldPage> m_held;
  // Pages read ahead: m_readCount whole pages from m_readFirst, as on disk.
  static constexpr int32_t kMaxReadAheadPages = 64;
  std::vector<uint8_t> m_readAhead;
  int32_t m_readFirst = 0;
  int32_t m_readCount = 0;
  // Ciphers of the last keys used, newest last: the AES schedules and the initial
  // vector are derived once per key.
  std::vector<std::pair<std::string, std::unique_ptr<TSFSCipher>>> m_ciphers;
};

}  // namespace qb
