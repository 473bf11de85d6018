#pragma once

// The page file: the container header and the reading and writing of single pages
// with their checksums and optional encipherment (docs/media-format.md, "Container
// header", "Pages").

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "container/ContainerHeader.h"
#include "container/PageHeader.h"
#include "container/SFSHugeFile.h"

namespace qb {

class TSFSCipher;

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

// Thread-safety: none; one thread uses a container at a time.
class TPageFileManager {
 public:
  // Mode kModeCreate: creates a new container (deleting an existing chain of that
  // name), with a password record when Password is not empty. Any other mode opens
  // an existing container; geometry and everything else then come from its header,
  // and a wrong password silently yields a wrong page key (check it before).
  // Throws ESFSError:
  //  "TPageFileManager.Create - page size should be >= 2048bytes ." (PageSize),
  //  "TPageFileManager.Create - extent page count should be >= 1 Page." (< 1),
  //  "TPageFileManager.Create - extent page count should be >= 3 Pages." (1 or 2),
  //  "File '<name>' not found", "File <name> has corrupted header." (no part opens),
  //  "TSingleFileSystem.LoadHeader - Invalid SFS file, header is corrupted.",
  //  the password and question length messages, and part-file failures.
  TPageFileManager(const std::string& FileName, uint32_t Mode, const std::string& Password,
                   const std::string& ControlQuestion, const std::string& ControlAnswer, bool InMemory,
                   int32_t PageSize, int32_t ExtentPageCount, int64_t PartSize);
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
  bool ReadPage(TPageRecord& Page, int32_t PageNo, bool Raw, const std::string& Key = {}, int32_t Size = -1);
  // Writes header and Size data bytes, enciphered by Page.Header.CipherType, with
  // the checksum of what is stored. The write is held back in memory (see
  // FlushPages) and Page is left as it was. False on failure with LastError -8,
  // -10 or -13; page 0 (the header page) is refused with -8. Throws
  // "TPageFileManager.EncodeBuffer - Unknown encryption type" for a cipher type
  // other than 0 and 1.
  bool WritePage(TPageRecord& Page, int32_t PageNo, const std::string& Key = {}, int32_t Size = -1);

  // WritePage for several pages with their full data size, in order: the same
  // bytes on disk. Held back like WritePage; pages that carry CipherType 1 are
  // enciphered together when stored (much faster than one by one).
  // REQUIRES: Pages.size() == PageNos.size().
  bool WritePages(std::span<TPageRecord* const> Pages, std::span<const int32_t> PageNos,
                  const std::string& Key = {});

  // Encipher/decipher a buffer in place; cipher type 0 leaves it as it is.
  // False when the cipher fails (empty key) or, for DecodeBuffer, the type is unknown.
  bool EncodeBuffer(std::span<uint8_t> Buffer, const std::string& Key, uint8_t CipherType);
  bool DecodeBuffer(std::span<uint8_t> Buffer, const std::string& Key, uint8_t CipherType);

  // Extends the container by Count pages and saves the header. On failure (disk
  // full, part limit) returns false and leaves PageCount, the header and the file
  // size as they were.
  bool AddPages(int32_t Count);
  // Stores the pages WritePage held back, in page order. A page held back is
  // written at the latest when more than a few dozen wait, when a read needs it
  // on disk, by WritePages of the same page, and by Flush. False on failure with
  // LastError as for WritePage (the pages that failed are dropped).
  bool FlushPages();
  // Reads pages FirstPage.. (at most a few dozen) in one transfer, for ReadPage
  // calls that follow; any write forgets them.
  void ReadAhead(int32_t FirstPage, int32_t Count);
  // Cuts the container file to Size bytes when it is longer; held-back pages
  // beyond Size are dropped.
  void Truncate(int64_t Size);
  // FlushPages (throwing "TPageFileManager.Flush - page could not be written."
  // on failure), then the file's own flush to disk.
  void Flush();

  // A record with NextPageNo -1, plain, checksum kind 0 and a zeroed data buffer of
  // PageDataSize bytes.
  void InitPageRecord(TPageRecord& Page) const;
  static void FreePageRecord(TPageRecord& Page);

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
  bool StorePage(TPageRecord& Page, int32_t PageNo, int32_t Size, bool withData);
  void Hold(const TPageRecord& Page, int32_t PageNo, const std::string& Key, int32_t Size, bool withData);
  const std::string& KeyOrPageKey(const std::string& key) const { return key.empty() ? m_pageKey : key; }

  std::unique_ptr<TSFSHugeFile> m_file;
  std::string m_fileName;
  bool m_inMemory = false;
  bool m_readOnly = false;
  bool m_exclusive = false;
  std::string m_pageKey;
  int32_t m_lastError = 0;
  std::string m_password;
  std::vector<uint8_t> m_io;  // one page: header and data, for single-call transfers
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
