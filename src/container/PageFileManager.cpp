/*
 * Stores numbered pages of a container in a chain of part files, with page 0 holding the container
 * header, and keeps every change inside a journal-protected transaction. Writes go through
 * WritePage or WritePages into the held map m_held, and FlushPages turns them into disk writes: it
 * saves old bytes through BeforeChange, syncs the journal once, enciphers per key, checksums, and
 * writes runs of consecutive pages. ReadPage looks first at held pages, then at the read-ahead
 * buffer, then at ReadAt. For a read-only opener, ReadAt lays the journal's old pages over the
 * disk bytes. Commit either renames a "-new" chain over the media file or finishes the journal,
 * and Rollback closes the container and restores it from the journal.
 */
#include "container/PageFileManager.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>

#include "container/Checksum.h"
#include "container/SFSError.h"
#include "container/StorageEnv.h"
#include "container/crypto/SFSCipher.h"

namespace qb {

namespace {

// CipherFor keeps at most this many ciphers, the most recently used at the back; a new key evicts
// the front entry.
constexpr size_t kCipherCacheSize = 4;
// One message for a short read, a bad signature or checksum, and impossible geometry alike.
const char kCorruptedHeader[] = "TSingleFileSystem.LoadHeader - Invalid SFS file, header is corrupted.";

}  // namespace

// A null Env uses the disk environment; every file operation below goes through m_env.
TPageFileManager::TPageFileManager(const std::string& FileName, uint32_t Mode, const std::string& Password,
                                   const std::string& ControlQuestion, const std::string& ControlAnswer, bool InMemory,
                                   int32_t PageSize, int32_t ExtentPageCount, int64_t PartSize, TStorageEnv* Env)
    : m_fileName(FileName), m_inMemory(InMemory), m_env(Env ? Env : &TStorageEnv::Disk()) {
  CheckParameters(PageSize, ExtentPageCount);
  // Mode's low two bits are zero only for a read-only open; m_readOnly then disables header saves,
  // journalling, commit and rollback.
  m_readOnly = (Mode & 3) == 0;
  m_exclusive = (Mode & fmShareExclusive) != 0;
  m_password = Password;

  // Creation happens only when Mode equals kModeCreate exactly; any other value opens an existing
  // file.
  if (Mode == kModeCreate) {
    // Made under a temporary name: the file of that name stays as it is until the
    // first commit.
    if (!InMemory) {
      m_newName = MediaNewName(FileName);
      // What an interrupted writer left goes first: until the commit the file of
      // that name must be the complete old one.
      m_rolledBack = RollBackMediaJournal(FileName, *m_env);
    }
    // An in-memory container has nothing on disk to protect, so it is made under its own name and
    // gets no journal.
    const std::string& made = InMemory ? FileName : m_newName;
    m_file = std::make_unique<TSFSHugeFile>(made, PartSize, InMemory, m_exclusive, m_readOnly, m_env);
    m_file->SetPartNameBase(FileName);
    m_file->SetCreateMode(CreateModeForMedia(*m_env, FileName));
    if (!m_file->InternalOpen(made, true, false))
      throw ESFSError("TPageFileManager.Create - can not create file '" + FileName + "'.");
    // A fresh container has only page 0, the header page, so PageCount starts at 1 and extents
    // begin at page 1.
    Header = TContainerHeader{};
    std::memcpy(Header.Signature.data(), kContainerSignature.data(), kContainerSignature.size());
    Header.Version = kContainerVersionBits;
    Header.PageSize = PageSize;
    Header.ExtentPageCount = ExtentPageCount;
    Header.FirstExtentPage = 1;
    Header.PageCount = 1;
    Header.Encrypted = 0;
    // An empty password leaves the container unencrypted and the password record untouched.
    if (!Password.empty()) {
      Header.Encrypted = 1;
      MakePasswordRecord(Header.PasswordRecord, Password, ControlQuestion, ControlAnswer);
    }
    // The creation journal is started before SaveHeader writes page 0, and it takes the encoded
    // header, so an interrupted creation leaves a journal that lets the next opener remove the
    // "-new" chain.
    if (!InMemory) {
      std::array<uint8_t, kContainerHeaderSize> raw{};
      EncodeContainerHeader(Header, raw);
      m_journal = std::make_unique<TMediaJournal>(*m_env, FileName, made, raw);
    }
    // BeforeChange returns early while m_newName is set, so this write saves no old bytes.
    SaveHeader();
  } else {
    if (!m_env->FileExists(FileName)) throw ESFSError("File '" + FileName + "' not found");
    // Only a writer rolls back, because that writes the media file; a reader instead reads through
    // the journal (see m_overlay).
    if (!m_readOnly && !InMemory) m_rolledBack = RollBackMediaJournal(FileName, *m_env);
    m_file = std::make_unique<TSFSHugeFile>(FileName, -1, InMemory, m_exclusive, m_readOnly, m_env);
    m_file->SetCreateMode(CreateModeForMedia(*m_env, FileName));
    // A chain that cannot be opened is reported as a corrupted header; m_file is released before
    // the throw.
    if (!m_file->InternalOpen(FileName, false, true)) {
      m_file.reset();
      throw ESFSError("File " + std::filesystem::path(FileName).filename().string() + " has corrupted header.");
    }
    // Must come before LoadHeader so that page 0 is also read as of the last commit.
    if (m_readOnly && !InMemory) m_overlay = ReadMediaJournal(*m_env, FileName, *m_file);
    LoadHeader();
    // A chain that stops at a missing part is damage when the pages need that part
    // (a missing empty last part, left by growing to the end of a part, is not).
    if (!m_file->MissingPart().empty() && LogicalSize() < PageOffset(Header.PageCount)) {
      const std::string part = m_file->MissingPart();
      // Tells a part that exists but fails to open apart from one that is absent.
      const std::string reason =
          m_env->FileExists(part) ? "cannot be opened: " + m_file->MissingPartError() : "not found";
      m_file.reset();
      throw ESFSError("Part file '" + part + "' of '" + FileName + "' " + reason);
    }
  }
  // From here on, each part file the chain makes is recorded durably in the journal when there is
  // one, and m_partsChanged makes Commit sync the folder.
  m_file->OnNewPart = [this](const std::string& path) {
    if (!m_journal) return;  // nothing to undo: a new container, or no journal kept
    m_journal->NoteNewPart(path);
    m_partsChanged = true;
  };
  // m_io holds one whole page, header plus data, shared by ReadPage and StorePage.
  m_io.resize(static_cast<size_t>(Header.PageSize));
  if (Header.Encrypted != 0) VerifyPassword(Header.PasswordRecord, m_password, m_pageKey);
}

// An open writable container is committed on destruction; a failed commit is rolled back, and any
// second failure is swallowed.
TPageFileManager::~TPageFileManager() {
  if (!m_readOnly && !m_closed) {
    try {
      Commit();
    } catch (const std::exception&) {
      // Destruction cannot report (call Commit first to see failures); what could
      // not be committed is undone, or left to the next opener's rollback.
      try {
        Rollback();
      } catch (const std::exception&) {
      }
    }
  }
  // Clears the page key's bytes before the string is released.
  std::fill(m_pageKey.begin(), m_pageKey.end(), '\0');
}

// Checks run in this order, so a count below 1 gets its own message before the minimal-count
// check.
void TPageFileManager::CheckParameters(int32_t PageSize, int32_t ExtentPageCount) const {
  if (PageSize < kMinimalPageSize)
    throw ESFSError("TPageFileManager.Create - page size should be >= " + std::to_string(kMinimalPageSize) + "bytes .");
  if (ExtentPageCount < 1) throw ESFSError("TPageFileManager.Create - extent page count should be >= 1 Page.");
  if (ExtentPageCount < kMinimalExtentPageCount)
    throw ESFSError("TPageFileManager.Create - extent page count should be >= " +
                    std::to_string(kMinimalExtentPageCount) + " Pages.");
  if (PageSize > kMaximalPageSize)
    throw ESFSError("TPageFileManager.Create - page size should be <= " + std::to_string(kMaximalPageSize) + "bytes .");
}

// Reads through ReadAt, so a read-only opener with a journal sees the committed header.
void TPageFileManager::LoadHeader() {
  std::array<uint8_t, kContainerHeaderSize> raw{};
  if (ReadAt(0, raw.data(), raw.size()) != static_cast<int64_t>(raw.size())) throw ESFSError(kCorruptedHeader);
  TContainerHeader h = DecodeContainerHeader(raw);
  const bool signatureOk = std::memcmp(h.Signature.data(), kContainerSignature.data(), 8) == 0;
  if (!signatureOk || ContainerHeaderChecksum(raw) != h.HeaderChecksum) throw ESFSError(kCorruptedHeader);
  // Geometry the page and allocation layers cannot work with is damage too.
  const int64_t dataBits = 8LL * (h.PageSize - static_cast<int64_t>(kPageHeaderSize));
  const bool geometryOk = h.PageSize >= kMinimalPageSize && h.PageSize <= kMaximalPageSize &&
                          h.ExtentPageCount >= kMinimalExtentPageCount && h.ExtentPageCount <= dataBits &&
                          h.FirstExtentPage == 1 && h.PageCount >= 1 && h.GAMPageCount >= 0 && h.PFSPageCount >= 0 &&
                          h.DIRPageCount >= 0 && h.DIRItemCount >= 0;
  if (!geometryOk) throw ESFSError(kCorruptedHeader);
  // Header is replaced only after every check passes, so a failed load leaves the previous value.
  Header = h;
}

// Encoded twice: the checksum is taken over the first encoding and then written into the second;
// LoadHeader recomputes it over bytes that already hold the field, so both sides agree.
void TPageFileManager::SaveHeader() {
  if (m_readOnly) return;
  std::array<uint8_t, kContainerHeaderSize> raw{};
  EncodeContainerHeader(Header, raw);
  Header.HeaderChecksum = ContainerHeaderChecksum(raw);
  EncodeContainerHeader(Header, raw);
  if (WriteAt(0, raw.data(), raw.size()) != static_cast<int64_t>(raw.size()))
    throw ESFSError(m_ioError.empty() ? "TSFSHugeFile.WriteBuffer - Stream write error." : m_ioError);
}

// Throws after Rollback has closed the container. The first change of a writable on-disk container
// opens the journal. Passing sync false lets FlushPages save many ranges and then sync once.
void TPageFileManager::BeforeChange(int64_t offset, int64_t length, bool sync) {
  if (m_closed) throw ESFSError("TPageFileManager - the container was rolled back and is closed.");
  if (m_readOnly || !m_newName.empty() || m_file->InMemory()) return;
  if (!m_journal) m_journal = std::make_unique<TMediaJournal>(*m_env, m_fileName, *m_file, Header.PageSize);
  m_journal->Protect(offset, length);
  if (sync) m_journal->Sync();
}

// Errors become a short count, with the reason in m_ioError for SaveHeader and Commit. With
// protect false, nothing is saved to the journal, but the journal is still opened and synced.
int64_t TPageFileManager::WriteAt(int64_t offset, const uint8_t* data, int64_t count, bool protect) {
  try {
    BeforeChange(offset, protect ? count : 0, true);
    m_file->Seek(TSeekOrigin::soBeginning, offset);
    const int64_t put = m_file->Write(data, count);
    if (put < count) m_ioError = "TPageFileManager.WritePage - the media file could not be written.";
    return put;
  } catch (const ESFSError& e) {
    m_ioError = e.what();
    return 0;
  }
}

// Starting at min(size, current) makes a shrink save exactly the bytes being cut. Example: current
// 40960 and size 32768 give Protect(32768, 8192).
void TPageFileManager::Resize(int64_t size, bool protect) {
  const int64_t current = m_file->Size();
  BeforeChange(std::min(size, current), protect ? current - size : 0, true);
  const size_t parts = m_file->PartCount();
  try {
    m_file->SetSize(size);
  } catch (...) {
    // A part count that changed before a failure still marks the folder for syncing at commit.
    m_partsChanged = m_partsChanged || m_file->PartCount() != parts;
    throw;
  }
  m_partsChanged = m_partsChanged || m_file->PartCount() != parts;
}

// With an overlay, this is the size before the unfinished transaction, which the file on disk may
// now exceed or fall short of.
int64_t TPageFileManager::LogicalSize() const {
  if (!m_file) return 0;
  return m_overlay ? m_overlay->Size : m_file->Size();
}

// Returns 0 after Rollback or for a negative offset; otherwise the count is clamped to the logical
// size.
int64_t TPageFileManager::ReadAt(int64_t offset, uint8_t* data, int64_t count) {
  if (m_closed || offset < 0) return 0;
  count = std::min(count, LogicalSize() - offset);
  if (count <= 0) return 0;
  // The disk may be shorter than the logical size when the unfinished transaction cut the file;
  // only the part that exists is read.
  const int64_t onDisk = std::min(count, m_file->Size() - offset);
  int64_t got = 0;
  if (onDisk > 0) {
    m_file->Seek(TSeekOrigin::soBeginning, offset);
    got = m_file->Read(data, onDisk);
  }
  if (!m_overlay) return got;
  // A short disk read is returned as it is, without the overlay.
  if (got < std::max<int64_t>(onDisk, 0)) return got;
  // The last committed state: the old pages the journal holds, over what the
  // unfinished transaction left on disk (pages it cut off read as zeros first).
  std::memset(data + got, 0, static_cast<size_t>(count - got));
  const int64_t pageSize = m_overlay->PageSize;
  // Example with page size 4096, offset 5000 and count 4000: page 1 (4096..8191) fills bytes
  // 5000..8191 into data+0 from page byte 904, then page 2 fills 8192..8999 into data+3192; page 3
  // starts at 12288, past the end, and stops the loop.
  for (auto it = m_overlay->Pages.lower_bound(offset / pageSize);
       it != m_overlay->Pages.end() && it->first * pageSize < offset + count; ++it) {
    const int64_t from = std::max(offset, it->first * pageSize);
    // A short stored page, such as the last one, limits how much it covers.
    const int64_t to = std::min(offset + count, it->first * pageSize + static_cast<int64_t>(it->second.size()));
    if (from < to)
      std::memcpy(data + (from - offset), it->second.data() + (from - it->first * pageSize),
                  static_cast<size_t>(to - from));
  }
  // The full count is returned because any gaps were zero-filled.
  return count;
}

// A hit is rotated to the back, so the front is always the least recently used. If the cipher
// constructor throws, the cache is left as it was.
const TSFSCipher& TPageFileManager::CipherFor(const std::string& key) {
  for (size_t i = 0; i < m_ciphers.size(); ++i) {
    if (m_ciphers[i].first == key) {
      if (i + 1 != m_ciphers.size()) std::rotate(m_ciphers.begin() + i, m_ciphers.begin() + i + 1, m_ciphers.end());
      return *m_ciphers.back().second;
    }
  }
  auto cipher = std::make_unique<TSFSCipher>(key);  // throws for an empty key
  if (m_ciphers.size() == kCipherCacheSize) m_ciphers.erase(m_ciphers.begin());
  m_ciphers.emplace_back(key, std::move(cipher));
  return *m_ciphers.back().second;
}

// An unknown cipher type throws here; DecodeBuffer returns false for it instead, so reading a
// damaged page reports an error rather than throwing.
bool TPageFileManager::EncodeBuffer(std::span<uint8_t> Buffer, const std::string& Key, uint8_t CipherType) {
  if (CipherType == ctPlain) return true;
  if (CipherType != ctPageCipher) throw ESFSError("TPageFileManager.EncodeBuffer - Unknown encryption type");
  try {
    CipherFor(Key).Encipher(Buffer);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TPageFileManager::DecodeBuffer(std::span<uint8_t> Buffer, const std::string& Key, uint8_t CipherType) {
  if (CipherType == ctPlain) return true;
  if (CipherType != ctPageCipher) return false;
  try {
    CipherFor(Key).Decipher(Buffer);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Size -1 reads the whole data area, and Size 0 reads the header only. On false, m_lastError tells
// which step failed.
bool TPageFileManager::ReadPage(TPageRecord& Page, int32_t PageNo, bool Raw, const std::string& Key, int32_t Size) {
  m_lastError = prOk;
  if (Size == -1) Size = PageDataSize();
  if (Size < 0 || Size > PageDataSize()) throw ESFSError("TPageFileManager.ReadPage - invalid data size.");
  if (PageNo < 0) {
    m_lastError = prHeaderReadShort;
    return false;
  }
  // A held page is newer than the disk, so it is served from memory when possible.
  if (auto it = m_held.find(PageNo); it != m_held.end()) {
    // A page held back is read from memory when that gives what the disk would
    // give: the same data and a deciphering with the key it was written with.
    const THeldPage& held = it->second;
    const bool plain = held.header.CipherType == ctPlain;
    const bool covered = Size == 0 || (held.withData && Size <= held.size);
    const bool sameKey = plain || (!Raw && KeyOrPageKey(Key) == held.key);
    if (covered && sameKey) {
      Page.Header = held.header;
      // The checksum stored on disk covers enciphered bytes, which do not exist yet for a held
      // enciphered page, so only a plain page gets one here.
      Page.Header.Checksum = held.withData && plain ? ComputeChecksum(held.header.ChecksumKind, held.data) : 0;
      if (Size == 0) return true;
      if (Page.Data.size() < static_cast<size_t>(Size)) throw ESFSError("TPageFileManager.ReadPage - pData is nil.");
      std::memcpy(Page.Data.data(), held.data.data(), static_cast<size_t>(Size));
      return true;
    }
    // Otherwise every held page is written first so that the disk read below sees this page's
    // newest bytes; a failed flush fails the read.
    if (!FlushPages()) return false;
  }
  // Header and data in one transfer; a short one tells which part was missing.
  const int64_t want = static_cast<int64_t>(kPageHeaderSize) + Size;
  int64_t got = 0;
  // The read-ahead buffer holds only whole pages, so any want up to header plus data fits.
  if (PageNo >= m_readFirst && PageNo < m_readFirst + m_readCount) {
    std::memcpy(m_io.data(), m_readAhead.data() + static_cast<size_t>(PageNo - m_readFirst) * Header.PageSize,
                static_cast<size_t>(want));
    got = want;
  } else {
    try {
      // A failure to read is treated as nothing read and becomes prHeaderReadShort below.
      got = ReadAt(PageOffset(PageNo), m_io.data(), want);
    } catch (const ESFSError&) {
      got = 0;
    }
  }
  if (got < static_cast<int64_t>(kPageHeaderSize)) {
    m_lastError = prHeaderReadShort;
    return false;
  }
  Page.Header = DecodePageHeader(std::span<const uint8_t, kPageHeaderSize>(m_io.data(), kPageHeaderSize));
  // A header-only read stops before the data buffer and checksum checks.
  if (Size == 0) return true;
  if (Page.Data.size() < static_cast<size_t>(Size)) throw ESFSError("TPageFileManager.ReadPage - pData is nil.");
  if (got < want) {
    m_lastError = prDataReadShort;
    return false;
  }
  std::span<uint8_t> data(Page.Data.data(), static_cast<size_t>(Size));
  std::memcpy(data.data(), m_io.data() + kPageHeaderSize, data.size());
  // The checksum is checked over the stored, possibly enciphered, bytes before deciphering,
  // matching FlushPages, which checksums after enciphering.
  if (!VerifyChecksum(Page.Header.ChecksumKind, data, Page.Header.Checksum)) {
    m_lastError = prChecksumMismatch;
    return false;
  }
  // Raw returns the bytes still enciphered.
  if (!Raw && !DecodeBuffer(data, KeyOrPageKey(Key), Page.Header.CipherType)) {
    m_lastError = prDecipherFailed;
    return false;
  }
  return true;
}

namespace {
// Pages held back before they are stored together (about 4 MiB).
constexpr size_t kMaxHeldPages = 1024;
}  // namespace

// Nothing is written yet: the page is held and reaches the disk at the next FlushPages, which runs
// when more than kMaxHeldPages distinct pages are held, or at Commit. Write errors may therefore
// surface later.
bool TPageFileManager::WritePage(TPageRecord& Page, int32_t PageNo, const std::string& Key, int32_t Size) {
  m_lastError = prOk;
  if (Size == -1) Size = PageDataSize();
  if (Size < 0 || Size > PageDataSize()) throw ESFSError("TPageFileManager.WritePage - invalid data size.");
  if (PageNo <= 0) {  // page 0 holds the container header
    m_lastError = prHeaderWriteShort;
    return false;
  }
  // Without data, only the header is stored; the page's data bytes on disk stay as they are.
  const bool withData = !Page.Data.empty() && Size > 0;
  if (withData) {
    if (Page.Data.size() < static_cast<size_t>(Size)) throw ESFSError("TPageFileManager.WritePage - pData is nil.");
    if (Page.Header.CipherType != ctPlain && Page.Header.CipherType != ctPageCipher)
      throw ESFSError("TPageFileManager.EncodeBuffer - Unknown encryption type");
  }
  // The missing key is reported now rather than at flush time.
  if (withData && Page.Header.CipherType == ctPageCipher && KeyOrPageKey(Key).empty()) {
    m_lastError = prEncipherFailed;  // no key to encipher with
    return false;
  }
  Hold(Page, PageNo, Key, Size, withData);
  return m_held.size() <= kMaxHeldPages || FlushPages();
}

// Every page is checked before any is held, so a failed check holds none. PageNos must have at
// least as many entries as Pages, and each page carries a whole data area.
bool TPageFileManager::WritePages(std::span<TPageRecord* const> Pages, std::span<const int32_t> PageNos,
                                  const std::string& Key) {
  m_lastError = prOk;
  const int32_t size = PageDataSize();
  for (size_t i = 0; i < Pages.size(); ++i) {
    if (Pages[i]->Data.size() < static_cast<size_t>(size))
      throw ESFSError("TPageFileManager.WritePage - pData is nil.");
    if (Pages[i]->Header.CipherType != ctPlain && Pages[i]->Header.CipherType != ctPageCipher)
      throw ESFSError("TPageFileManager.EncodeBuffer - Unknown encryption type");
    if (PageNos[i] <= 0) {
      m_lastError = prHeaderWriteShort;
      return false;
    }
    if (Pages[i]->Header.CipherType == ctPageCipher && KeyOrPageKey(Key).empty()) {
      m_lastError = prEncipherFailed;
      return false;
    }
  }
  for (size_t i = 0; i < Pages.size(); ++i) Hold(*Pages[i], PageNos[i], Key, size, true);
  return m_held.size() <= kMaxHeldPages || FlushPages();
}

// Holding the same page number again replaces the earlier version, so the last write wins.
void TPageFileManager::Hold(const TPageRecord& Page, int32_t PageNo, const std::string& Key, int32_t Size,
                            bool withData) {
  // A read-ahead buffer holding this page would now be stale.
  if (PageNo >= m_readFirst && PageNo < m_readFirst + m_readCount) m_readCount = 0;
  THeldPage& held = m_held[PageNo];
  held.header = Page.Header;
  held.size = Size;
  held.withData = withData;
  if (withData) held.data.assign(Page.Data.begin(), Page.Data.begin() + Size);
  // The previous key's bytes are wiped before the string is replaced.
  std::fill(held.key.begin(), held.key.end(), '\0');
  // A key is kept only for enciphered data; FlushPages groups by it, and ReadPage compares it.
  held.key = withData && Page.Header.CipherType == ctPageCipher ? KeyOrPageKey(Key) : std::string();
}

// Returns true at once when nothing is held. Every range about to change is saved to the journal,
// and the journal is synced once, before any page is written.
bool TPageFileManager::FlushPages() {
  if (m_held.empty()) return true;
  m_readCount = 0;  // what was read ahead may be older than what is stored now
  // The old content of every page about to change is in the journal, and the
  // journal on disk, before the first of them is written.
  try {
    for (const auto& [pageNo, page] : m_held)
      BeforeChange(PageOffset(pageNo), static_cast<int64_t>(kPageHeaderSize) + std::max(page.size, 0), false);
    BeforeChange(0, 0, true);
  } catch (const ESFSError& e) {
    m_ioError = e.what();
    m_lastError = prHeaderWriteShort;
    // After a journal failure the held pages are dropped, not written.
    m_held.clear();
    return false;
  }
  // m_held is empty during the writes and after return, whatever the outcome.
  std::map<int32_t, THeldPage> held;
  held.swap(m_held);
  bool ok = true;
  // Encipherment: the pages of one key go through the cipher together.
  std::map<std::string_view, std::vector<std::span<uint8_t>>> byKey;
  for (auto& [pageNo, page] : held)
    if (page.withData && page.header.CipherType == ctPageCipher) byKey[page.key].emplace_back(page.data);
  for (auto& [key, buffers] : byKey) {
    try {
      CipherFor(std::string(key)).EncipherMany(buffers);
    } catch (const std::exception&) {
      m_lastError = prEncipherFailed;
      for (auto& [pageNo, page] : held)
        if (page.key == key) page.withData = false, page.size = -1;  // not stored
      ok = false;
    }
  }
  // The checksum is computed after enciphering, so it covers the bytes as stored.
  for (auto& [pageNo, page] : held)
    if (page.withData) page.header.Checksum = ComputeChecksum(page.header.ChecksumKind, page.data);

  // Runs of consecutive whole pages go out in one write; a page with less data
  // than a whole one leaves the rest of it on disk as it is.
  const size_t stride = static_cast<size_t>(Header.PageSize);
  const int32_t whole = PageDataSize();
  auto it = held.begin();
  while (it != held.end()) {
    if (it->second.size < 0) {
      ++it;
      continue;
    }
    auto end = std::next(it);
    // Only whole-data pages with consecutive numbers join a run. Example: full pages 5, 6, 7 and 9
    // give one write of 3 pages and then page 9 alone through StorePage.
    if (it->second.withData && it->second.size == whole)
      while (end != held.end() && end->first == std::prev(end)->first + 1 && end->second.withData &&
             end->second.size == whole)
        ++end;
    const size_t run = static_cast<size_t>(std::distance(it, end));
    if (run == 1) {
      TPageRecord record;
      record.Header = it->second.header;
      record.Data = std::move(it->second.data);
      // An error recorded earlier in this flush, such as prEncipherFailed, is kept after a later
      // page stores.
      const int32_t error = m_lastError;
      if (!StorePage(record, it->first, it->second.size, it->second.withData))
        ok = false;
      else
        m_lastError = error;
      ++it;
      continue;
    }
    // m_runIo only grows and is reused across flushes.
    if (m_runIo.size() < run * stride) m_runIo.resize(run * stride);
    size_t k = 0;
    for (auto p = it; p != end; ++p, ++k) {
      uint8_t* at = m_runIo.data() + k * stride;
      EncodePageHeader(p->second.header, std::span<uint8_t, kPageHeaderSize>(at, kPageHeaderSize));
      std::memcpy(at + kPageHeaderSize, p->second.data.data(), static_cast<size_t>(whole));
    }
    const int64_t want = static_cast<int64_t>(run * stride);
    const int64_t put = WriteAt(PageOffset(it->first), m_runIo.data(), want);
    if (put < want) {
      // The remainder shows where the short write stopped inside a page. Example: with stride
      // 4096, put 8200 stops 8 bytes into the run's third page, which is a header error if the
      // header is longer than 8 bytes.
      m_lastError = put % static_cast<int64_t>(stride) < static_cast<int64_t>(kPageHeaderSize) ? prHeaderWriteShort
                                                                                               : prDataWriteShort;
      ok = false;
    }
    it = end;
  }
  // Wipes the key copies before held is destroyed.
  for (auto& [pageNo, page] : held) std::fill(page.key.begin(), page.key.end(), '\0');
  return ok;
}

// Returns whole raw pages, headers included, with no checksum check or deciphering. Held pages in
// the range are flushed first; page 0, a non-positive count or a failed flush yields 0.
int64_t TPageFileManager::ReadStoredPages(int32_t First, int32_t Count, uint8_t* Out) {
  if (First <= 0 || Count <= 0) return 0;
  if (auto it = m_held.lower_bound(First); it != m_held.end() && it->first < First + Count && !FlushPages()) return 0;
  try {
    return ReadAt(PageOffset(First), Out, static_cast<int64_t>(Count) * Header.PageSize);
  } catch (const ESFSError& e) {
    m_ioError = e.what();
    return 0;
  }
}

// Writes raw page images directly, bypassing holding. Held copies in the range are dropped so a
// later flush cannot overwrite these bytes, and an overlapping read-ahead is invalidated.
bool TPageFileManager::WriteStoredPages(int32_t First, int32_t Count, const uint8_t* In, bool FreeWhenBegun) {
  m_lastError = prOk;
  if (Count <= 0) return true;
  if (First <= 0) {  // page 0 holds the container header
    m_lastError = prHeaderWriteShort;
    return false;
  }
  m_held.erase(m_held.lower_bound(First), m_held.lower_bound(First + Count));
  if (m_readFirst < First + Count && First < m_readFirst + m_readCount) m_readCount = 0;
  const int64_t want = static_cast<int64_t>(Count) * Header.PageSize;
  // With FreeWhenBegun the old bytes are not saved to the journal, so a rollback leaves these
  // pages as written.
  const int64_t put = WriteAt(PageOffset(First), In, want, !FreeWhenBegun);
  if (put < want) {
    m_lastError = put % Header.PageSize < static_cast<int64_t>(kPageHeaderSize) ? prHeaderWriteShort : prDataWriteShort;
    return false;
  }
  return true;
}

// Asks the file to start writing these pages' bytes; ignored for read-only containers and for
// empty counts.
void TPageFileManager::StartWriteBack(int32_t First, int32_t Count) {
  if (m_file && !m_readOnly && Count > 0)
    m_file->StartWriteBack(PageOffset(First), static_cast<int64_t>(Count) * Header.PageSize);
}

// Takes over the other container's password record and keys, wiping this one's old key and
// password first, then saves the header.
void TPageFileManager::AdoptKey(const TPageFileManager& Other) {
  Header.PasswordRecord = Other.Header.PasswordRecord;
  Header.Encrypted = Other.Header.Encrypted;
  std::fill(m_pageKey.begin(), m_pageKey.end(), '\0');
  m_pageKey = Other.m_pageKey;
  std::fill(m_password.begin(), m_password.end(), '\0');
  m_password = Other.m_password;
  SaveHeader();
}

// Fills m_readAhead with up to kMaxReadAheadPages consecutive pages. Example: FirstPage 10, Count
// 8 and a held page 13 shorten the run to pages 10..12, so the buffer never has an older copy of a
// held page.
void TPageFileManager::ReadAhead(int32_t FirstPage, int32_t Count) {
  m_readCount = 0;
  if (FirstPage <= 0 || Count <= 1) return;
  Count = std::min(Count, kMaxReadAheadPages);
  // Pages held back in memory are read from there; the run stops before them.
  if (auto it = m_held.lower_bound(FirstPage); it != m_held.end() && it->first < FirstPage + Count)
    Count = it->first - FirstPage;
  if (Count <= 1) return;
  const size_t bytes = static_cast<size_t>(Count) * static_cast<size_t>(Header.PageSize);
  if (m_readAhead.size() < bytes) m_readAhead.resize(bytes);
  int64_t got = 0;
  try {
    got = ReadAt(PageOffset(FirstPage), m_readAhead.data(), static_cast<int64_t>(bytes));
  } catch (const ESFSError&) {
    got = 0;
  }
  // Only whole pages count; ReadPage reads anything else from the file itself.
  m_readFirst = FirstPage;
  // A partial read leaves only the whole pages it got, rounded down.
  m_readCount = static_cast<int32_t>(got / Header.PageSize);
}

// Held pages from the first one starting at or past Size are dropped (rounding up: Size 10000 with
// page size 4096 drops pages 3 and above). The file is only ever shrunk, and the cut bytes are
// saved to the journal.
void TPageFileManager::Truncate(int64_t Size) {
  m_readCount = 0;
  m_held.erase(m_held.lower_bound(static_cast<int32_t>((Size + Header.PageSize - 1) / Header.PageSize)), m_held.end());
  if (Size < m_file->Size()) Resize(Size);
}

// Only the Keep pages are saved to the journal before the cut; the rest of the removed range is
// not saved. Resize then syncs the journal.
void TPageFileManager::TruncateFree(int64_t Size, std::span<const int32_t> Keep) {
  if (Size >= m_file->Size()) return;
  for (int32_t p : Keep) BeforeChange(PageOffset(p), Header.PageSize, false);
  m_readCount = 0;
  m_held.erase(m_held.lower_bound(static_cast<int32_t>((Size + Header.PageSize - 1) / Header.PageSize)), m_held.end());
  Resize(Size, false);
}

// Writes the header and, when withData is set, Size data bytes in one write through m_io. The rest
// of the page on disk is left unchanged.
bool TPageFileManager::StorePage(TPageRecord& Page, int32_t PageNo, int32_t Size, bool withData) {
  EncodePageHeader(Page.Header, std::span<uint8_t, kPageHeaderSize>(m_io.data(), kPageHeaderSize));
  const int64_t dataBytes = withData ? Size : 0;
  if (withData) std::memcpy(m_io.data() + kPageHeaderSize, Page.Data.data(), static_cast<size_t>(Size));
  const int64_t want = static_cast<int64_t>(kPageHeaderSize) + dataBytes;
  const int64_t put = WriteAt(PageOffset(PageNo), m_io.data(), want);
  if (put < static_cast<int64_t>(kPageHeaderSize)) {
    m_lastError = prHeaderWriteShort;
    return false;
  }
  if (put < want) {
    m_lastError = prDataWriteShort;
    return false;
  }
  return true;
}

// A count of 0 succeeds and a negative one fails. Example: PageCount 100, Count 8 and page size
// 4096 give a target of 442368 bytes. A page count past INT32_MAX is refused.
bool TPageFileManager::AddPages(int32_t Count) {
  if (Count <= 0) return Count == 0;
  const int64_t oldSize = m_file->Size();
  const int64_t target = (static_cast<int64_t>(Header.PageCount) + Count) * Header.PageSize;
  if (target / Header.PageSize > INT32_MAX) return false;
  bool ok = false;
  try {
    Resize(target);
    // A growth that ends short without throwing is caught here.
    ok = m_file->GetSize() == target;
  } catch (const std::exception& e) {
    m_ioError = e.what();
    ok = false;
  }
  // On failure the old size is restored as far as possible, and PageCount and the header are left
  // unchanged.
  if (!ok) {
    try {
      m_file->SetSize(oldSize);
    } catch (const std::exception&) {
    }
    return false;
  }
  Header.PageCount += Count;
  SaveHeader();
  return true;
}

// Held pages are written first. For a plain transaction, the file is flushed, the folder is synced
// when parts changed, and only then is the journal deleted, so a crash before that point leaves a
// journal that can roll back.
void TPageFileManager::Commit() {
  if (m_readOnly || m_closed) return;
  if (!FlushPages())
    throw ESFSError("TPageFileManager.Flush - page could not be written." +
                    (m_ioError.empty() ? std::string() : " " + m_ioError));
  if (!m_newName.empty()) {
    m_file->Flush();
    // The chain the new container replaces: its first part goes with the rename,
    // the others after it; the journal names them before, so that whoever finds
    // it after a crash in between deletes them.
    std::vector<std::string> replaced = TSFSHugeFile::ChainFiles(m_fileName, *m_env);
    // Names the new chain shares with the old one are also kept out of the list, since deleting
    // them would delete new parts.
    if (!replaced.empty()) replaced.erase(replaced.begin());  // goes with the rename
    std::erase_if(replaced, [&](const std::string& part) {
      for (size_t k = 0; k < m_file->PartCount(); ++k)
        if (m_file->PartFileName(k) == part) return true;
      return false;
    });
    if (m_journal) {
      for (const std::string& part : replaced) m_journal->NoteReplacedPart(part);
      m_journal->Sync();
    }
    // If the rename fails, the journal stays and the next opener rolls back.
    if (!m_file->RenameTo(m_fileName))
      throw ESFSError("TPageFileManager.Commit - " + m_newName + " could not replace " + m_fileName + ".");
    m_newName.clear();
    // The rename is made durable before any old part is deleted.
    if (!m_env->SyncFolderOf(m_fileName))
      throw ESFSError("TPageFileManager.Commit - the folder of " + m_fileName + " could not be synced.");
    // The new file is in place; parts of the old one that stay are outside its
    // chain and never read, so removing them is tidying.
    for (const std::string& part : replaced) (void)m_env->DeleteFile(part);
    if (!replaced.empty()) (void)m_env->SyncFolderOf(m_fileName);
    if (m_journal) {
      m_journal->Finish();
      m_journal.reset();
    }
    return;
  }
  if (!m_journal) return;  // nothing changed
  m_file->Flush();
  if (m_partsChanged && !m_env->SyncFolderOf(m_fileName))
    throw ESFSError("TPageFileManager.Commit - the folder of " + m_fileName + " could not be synced.");
  m_journal->Finish();
  m_journal.reset();
  m_partsChanged = false;
}

// Marks the container closed first, so later calls return early or throw. Held pages are
// discarded.
void TPageFileManager::Rollback() {
  if (m_closed) return;
  m_held.clear();
  m_readCount = 0;
  m_closed = true;
  if (m_readOnly || !m_file) return;
  m_file->Close();
  if (!m_journal) {
    if (!m_newName.empty()) {
      TSFSHugeFile::DeleteChain(m_newName, *m_env);
      // A left-over new file is never read; failing to sync its removal loses nothing.
      (void)m_env->SyncFolderOf(m_newName);
    }
    return;
  }
  // Releasing the journal closes it without deleting it, so RollBackMediaJournal finds it and
  // restores the old pages.
  m_journal.reset();
  RollBackMediaJournal(m_fileName, *m_env);
}

// A blank page has no next page (-1), no encipherment, the XOR checksum and a zeroed full data
// area.
void TPageFileManager::InitPageRecord(TPageRecord& Page) const {
  Page.Header = TPageHeader{};
  Page.Header.NextPageNo = -1;
  Page.Header.CipherType = ctPlain;
  Page.Header.ChecksumKind = kChecksumXor;
  Page.Data.assign(static_cast<size_t>(PageDataSize()), 0);
}

}  // namespace qb
