/*
 * Implements the container facade. Each constructor opens or creates the page file and then
 * MakeManagers builds the free-space, directory and page-map managers on top of it. An open file
 * is an entry in m_handles, keyed by an ever-rising counter, that holds its directory record
 * index, byte position, mode and key. FileRead and FileWrite turn the position into page numbers
 * through the page-map manager, move data page by page through the page file using the shared
 * m_pages buffers, and FileWrite then writes back the record's Size and LastWriteTime. Open,
 * create, read, write and set-size reset m_lastError to 0 first, and disk-full codes fire
 * OnDiskFull.
 */
#include "container/SingleFileSystem.h"

#include <algorithm>
#include <cstring>

#include "container/DIRManager.h"
#include "container/FreeSpaceManager.h"
#include "container/SFSError.h"
#include "container/SFSTime.h"
#include "container/UserFilePageMapManager.h"
#include "container/crypto/PasswordRecord.h"

namespace qb {

namespace {
// Pages enciphered and written together by one batch of FileWrite.
constexpr size_t kWriteBatchPages = 32;
// Consecutive pages of a file read in one transfer.
constexpr int32_t kReadRunPages = 32;

// The name a new entry at `path` gets.
std::string LastName(const std::string& path) {
  std::string folder, name;
  bool hasFolder = false;
  // Only the name part is kept, passed through CutName; the folder and hasFolder outputs are not
  // used.
  sfspath::SplitPath(path, folder, name, hasFolder);
  return sfspath::CutName(name);
}
}  // namespace

TSingleFileSystem::TSingleFileSystem(const std::string& FileName, uint32_t Mode, const std::string& Password,
                                     const std::string& ControlQuestion, const std::string& ControlAnswer,
                                     TSFSCompressionLevel DefaultCompressionLevel, int64_t PartSize, TStorageEnv* Env) {
  // The password is checked on a separate read-only open, so a wrong password throws before the
  // container is ever opened in Mode.
  if (Mode != kModeCreate && !CheckPassword(FileName, Password, Env))
    throw ESFSError("TSingleFileSystem.Create - invalid password specified, file name = \"" + FileName + "\"");
  m_mode = Mode;
  m_fileName = FileName;
  m_pageFile = std::make_unique<TPageFileManager>(FileName, Mode, Password, ControlQuestion, ControlAnswer, false,
                                                  kStandardPageSize, kStandardExtentPageCount, PartSize, Env);
  // Only a new container takes DefaultCompressionLevel; opening an existing one keeps the stored
  // level and ignores the argument.
  if (Mode == kModeCreate) SetDefaultCompressionLevel(DefaultCompressionLevel);
  // Stored before MakeManagers, which clears it again when the header says the container is not
  // encrypted.
  m_password = Password;
  MakeManagers();
}

TSingleFileSystem::TSingleFileSystem(const std::string& FileName, TSingleFileSystem& Model, int64_t PartSize,
                                     const TNewKey* Key, TStorageEnv* Env) {
  m_mode = kModeCreate;
  m_fileName = FileName;
  const TContainerHeader& model = Model.m_pageFile->Header;
  // Rejected before any file is made, so a failed CreateLike leaves nothing behind.
  if (Key && Key->Password.empty()) throw ESFSError("TSingleFileSystem.CreateLike - a new key needs a password.");
  // Page and extent sizes come from the model's header rather than the standard ones. Without a
  // Key, empty password fields are passed here and AdoptKey then takes the model's key.
  m_pageFile = std::make_unique<TPageFileManager>(FileName, kModeCreate, Key ? Key->Password : "",
                                                  Key ? Key->Question : "", Key ? Key->Answer : "", false,
                                                  model.PageSize, model.ExtentPageCount, PartSize, Env);
  if (!Key) m_pageFile->AdoptKey(*Model.m_pageFile);
  SetDefaultCompressionLevel(Model.DefaultCompressionLevel());
  // m_password follows whichever key the new container uses; MakeManagers clears it if the result
  // is unencrypted.
  m_password = Key ? Key->Password : Model.m_password;
  MakeManagers();
}

std::unique_ptr<TSingleFileSystem> TSingleFileSystem::CreateLike(const std::string& FileName, TSingleFileSystem& Model,
                                                                 int64_t PartSize, TStorageEnv* Env) {
  // The constructor is private, so std::make_unique cannot reach it; new is used inside the class
  // instead.
  return std::unique_ptr<TSingleFileSystem>(new TSingleFileSystem(FileName, Model, PartSize, nullptr, Env));
}

std::unique_ptr<TSingleFileSystem> TSingleFileSystem::CreateLike(const std::string& FileName, TSingleFileSystem& Model,
                                                                 int64_t PartSize, const TNewKey& Key,
                                                                 TStorageEnv* Env) {
  return std::unique_ptr<TSingleFileSystem>(new TSingleFileSystem(FileName, Model, PartSize, &Key, Env));
}

std::string TSingleFileSystem::QuestionOf(const std::string& FileName, TStorageEnv* Env) {
  // Opened read-only, sharing everything and without a password, only to read the header.
  TPageFileManager pf(FileName, fmOpenRead | fmShareDenyNone, {}, {}, {}, false, kStandardPageSize,
                      kStandardExtentPageCount, -1, Env);
  return QuestionText(pf.Header);
}

// Free space comes first because the directory and page-map managers take it by reference.
void TSingleFileSystem::MakeManagers() {
  m_freeSpace = std::make_unique<TFreeSpaceManager>(*m_pageFile);
  m_dir = std::make_unique<TDIRManager>(*m_pageFile, *m_freeSpace);
  m_pageMaps = std::make_unique<TUserFilePageMapManager>(*m_pageFile, *m_freeSpace);
  m_readOnly = m_pageFile->ReadOnly();
  m_exclusive = m_pageFile->Exclusive();
  // A password given for an unencrypted container is not kept, so Password() then returns "".
  if (m_pageFile->Header.Encrypted == 0) m_password.clear();
}

TSingleFileSystem::~TSingleFileSystem() {
  // Every handle's directory item is closed before the managers go. They are released in reverse
  // order of MakeManagers, and the page file last, because all of them refer to it.
  for (auto& [number, h] : m_handles) m_dir->CloseItem(h.Index);
  m_handles.clear();
  m_pageMaps.reset();
  m_dir.reset();
  m_freeSpace.reset();
  m_pageFile.reset();
  // The password bytes are overwritten with zeros before the string's memory is freed.
  std::fill(m_password.begin(), m_password.end(), '\0');
}

bool TSingleFileSystem::CheckPassword(const std::string& FileName, const std::string& Password) {
  return CheckPassword(FileName, Password, nullptr);
}

bool TSingleFileSystem::CheckPassword(const std::string& FileName, const std::string& Password, TStorageEnv* Env) {
  TPageFileManager pf(FileName, fmOpenRead | fmShareDenyNone, {}, {}, {}, false, kStandardPageSize,
                      kStandardExtentPageCount, -1, Env);
  // Without encryption any password, including a wrong one, is accepted.
  if (pf.Header.Encrypted == 0) return true;
  std::string key;
  const bool ok = VerifyPassword(pf.Header.PasswordRecord, Password, key);
  // VerifyPassword hands back the derived key, which is not needed here and is wiped at once.
  std::fill(key.begin(), key.end(), '\0');
  return ok;
}

TSingleFileSystem::THandle* TSingleFileSystem::FindHandle(int32_t Handle) {
  auto it = m_handles.find(Handle);
  return it == m_handles.end() ? nullptr : &it->second;
}

const TSingleFileSystem::THandle* TSingleFileSystem::FindHandle(int32_t Handle) const {
  auto it = m_handles.find(Handle);
  return it == m_handles.end() ? nullptr : &it->second;
}

void TSingleFileSystem::DoPassword(const std::string& FileName, std::string& Password, bool& SkipFile) {
  // The container has no user interface of its own: without a handler the file
  // is skipped (front ends install a handler that prompts).
  if (OnPassword) OnPassword(this, FileName, Password, SkipFile);
}

void TSingleFileSystem::DoDiskFull() {
  if (OnDiskFull) OnDiskFull(this);
}

const std::string& TSingleFileSystem::KeyFor(const TDIRRecord& rec, const THandle& h) const {
  // Files without their own password get the member m_noKey; a member is used because the result
  // is returned by reference.
  return rec.Encrypted != 0 ? h.Key : m_noKey;
}

// Builds the header template for data pages: no next page and checksum kind 0. FileWrite copies it
// onto every page, and ZeroStaleTail uses it for the page it rewrites.
TPageRecord TSingleFileSystem::WriteRecordFor(const TDIRRecord& rec) const {
  TPageRecord page;
  page.Header.NextPageNo = -1;
  page.Header.PageType = ptData;
  // Pages of a file with its own password, or of any file of an encrypted
  // container, are always written enciphered, also when the page was read
  // before as a plain zero page.
  page.Header.CipherType = (rec.Encrypted != 0 || m_pageFile->Header.Encrypted != 0) ? ctPageCipher : ctPlain;
  page.Header.ChecksumKind = 0;
  return page;
}

int32_t TSingleFileSystem::FileCreate(const std::string& FileName, const std::string& Password,
                                      const std::string& ControlQuestion, const std::string& ControlAnswer) {
  m_lastError = 0;
  // "x\.." reaches the folder above x: it must not be replaced by a file "..".
  if (!sfspath::IsValidName(LastName(FileName))) {
    m_lastError = sfsNotFound;
    return sfsNotFound;
  }
  // An existing entry is deleted first, with anything below it if it is a folder. DeleteFile fails
  // when any of those entries is open, which is reported as sfsFileInUse.
  if (FileExists(FileName) && !DeleteFile(FileName)) {
    m_lastError = sfsFileInUse;
    return sfsFileInUse;
  }
  const int32_t index = m_dir->CreateFileItem(FileName, Password, ControlQuestion, ControlAnswer);
  if (index < 0) {
    // -1 is used when the directory manager left no code of its own.
    m_lastError = m_dir->LastError() != 0 ? m_dir->LastError() : sfsNotFound;
    if (m_lastError == sfsDiskFull) DoDiskFull();
  }
  return index;
}

int32_t TSingleFileSystem::FileOpen(const std::string& FileName, uint32_t Mode, const std::string& Password,
                                    const std::string& ControlQuestion, const std::string& ControlAnswer) {
  m_lastError = 0;
  std::string password = Password;
  if (Mode == kModeCreate) {
    // The new file is then opened below with the same Password, taking the normal OpenItem path.
    const int32_t r = FileCreate(FileName, Password, ControlQuestion, ControlAnswer);
    if (r < 0) return r;
  } else if (FileExists(FileName) && !m_dir->CheckItemPassword(FileName, password)) {
    bool ok = false;
    bool skip = false;
    // skip is set to true before each round, so a handler that changes nothing ends the loop after
    // one more check. Clearing it with a new password buys another try.
    do {
      skip = true;
      DoPassword(FileName, password, skip);
      ok = m_dir->CheckItemPassword(FileName, password);
    } while (!ok && !skip);
    if (!ok) {
      m_lastError = sfsNotFound;
      return sfsNotFound;
    }
  }
  std::string key;
  const int32_t index = m_dir->OpenItem(FileName, password, key);
  if (index < 0) {
    m_lastError = sfsNotFound;
    return sfsNotFound;
  }
  // The counter starts at -1, so the first handle is 0. Closed numbers are erased from the map and
  // never handed out again.
  const int32_t number = ++m_handleCounter;
  THandle& h = m_handles[number];
  h.Index = index;
  h.Position = 0;
  h.Mode = Mode;
  // The key lives in the handle until FileClose wipes it.
  h.Key = std::move(key);
  return number;
}

void TSingleFileSystem::FileClose(int32_t Handle) {
  auto it = m_handles.find(Handle);
  if (it == m_handles.end()) return;
  m_dir->CloseItem(it->second.Index);
  // The file key is zeroed before the handle's memory is released.
  std::fill(it->second.Key.begin(), it->second.Key.end(), '\0');
  m_handles.erase(it);
}

int32_t TSingleFileSystem::FileRead(int32_t Handle, void* Buffer, int32_t Count) {
  m_lastError = 0;
  THandle* h = FindHandle(Handle);
  // A negative position, which FileSeek allows, reads nothing.
  if (h == nullptr || Count <= 0 || h->Position < 0) return 0;
  TDIRRecord rec = m_dir->ReadItem(h->Index);
  // The count is clipped to the file's end. Example: Size 100, Position 90, Count 50 gives n64 =
  // 10; a position at or past Size gives n64 <= 0.
  const int64_t n64 = h->Position + Count < rec.Size ? Count : rec.Size - h->Position;
  if (n64 <= 0) return 0;
  const int32_t n = static_cast<int32_t>(n64);
  TIntegerArray pages;
  // Without Extend nothing is allocated and the result is always true; pages
  // missing from the map show as an empty list.
  (void)m_pageMaps->GetPageRange(rec, false, pages, n, h->Position);
  if (pages.Empty()) throw ESFSError("TSingleFileSystem.FileRead - no pages were found by UFM.");
  const int32_t d = m_pageFile->PageDataSize();
  const std::string& key = KeyFor(rec, *h);
  // Reads use one buffer; it is re-initialised whenever its size is not the page data size.
  if (m_pages.empty()) m_pages.resize(1);
  TPageRecord& page = m_pages[0];
  if (page.Data.size() != static_cast<size_t>(d)) m_pageFile->InitPageRecord(page);
  auto* out = static_cast<uint8_t*>(Buffer);
  int32_t done = 0;
  int32_t runEnd = 0;  // pages before it were read ahead as one run
  for (int32_t i = 0; i < pages.Count() && done < n; ++i) {
    // Only the first page can start mid-page. With d = 4096 and Position 5000, entry is 904 and
    // take is min(3192, n).
    const int32_t entry = i == 0 ? static_cast<int32_t>(h->Position % d) : 0;
    const int32_t take = std::min(d - entry, n - done);
    // When page i is outside the run already announced, consecutive page numbers are counted, up
    // to 32. Example: pages 7, 8, 9, 20 give ReadAhead(7, 3) and later ReadAhead(20, 1).
    if (i >= runEnd) {
      runEnd = i + 1;
      while (runEnd < pages.Count() && runEnd - i < kReadRunPages && pages[runEnd] == pages[runEnd - 1] + 1) ++runEnd;
      m_pageFile->ReadAhead(pages[i], runEnd - i);
    }
    // A failed page ends the loop; the bytes already copied still count and move the position.
    if (!m_pageFile->ReadPage(page, pages[i], false, key)) {
      m_lastError = m_pageFile->LastError();
      break;
    }
    std::memcpy(out + done, page.Data.data() + entry, static_cast<size_t>(take));
    done += take;
  }
  h->Position += done;
  return done;
}

bool TSingleFileSystem::ZeroStaleTail(TDIRRecord& rec, const THandle& h, int64_t upTo) {
  // Bytes after the end of a file in its last page may hold data from before a
  // shrink; when the file grows over them they must read as zeros.
  const int64_t d = m_pageFile->PageDataSize();
  // Nothing to do when the file does not grow past Size, when Size ends on a page boundary (no
  // tail bytes), or when the file has no map.
  if (upTo <= rec.Size || rec.Size % d == 0 || rec.FirstMapPageNo == -1) return true;
  TIntegerArray pages;
  // Without Extend the result is always true; see FileRead.
  (void)m_pageMaps->GetPageRange(rec, false, pages, 1, rec.Size - 1);
  if (pages.Empty()) return true;
  const int32_t pageNo = pages[0];
  TPageRecord page;
  m_pageFile->InitPageRecord(page);
  if (!m_pageFile->ReadPage(page, pageNo, false, KeyFor(rec, h))) {
    m_lastError = m_pageFile->LastError();
    return false;
  }
  const size_t from = static_cast<size_t>(rec.Size % d);
  // The range runs from the old end to upTo within the last page. Example: d = 4096, Size = 5000,
  // upTo = 6000 zeroes bytes 904 to 1903; upTo = 10000 zeroes through 4095.
  const size_t to = static_cast<size_t>(std::min<int64_t>(d, upTo - (rec.Size / d) * d));
  // An already zero tail is left as it is, with no rewrite.
  if (std::all_of(page.Data.begin() + from, page.Data.begin() + to, [](uint8_t b) { return b == 0; })) return true;
  std::fill(page.Data.begin() + from, page.Data.begin() + to, 0);
  // The page is written with the data-page header rather than the one it was read with, so the
  // cipher rule of WriteRecordFor applies.
  TPageRecord out = WriteRecordFor(rec);
  out.Data = std::move(page.Data);
  if (!m_pageFile->WritePage(out, pageNo, KeyFor(rec, h))) {
    m_lastError = m_pageFile->LastError();
    return false;
  }
  return true;
}

int32_t TSingleFileSystem::FileWrite(int32_t Handle, const void* Buffer, int32_t Count) {
  m_lastError = 0;
  THandle* h = FindHandle(Handle);
  if (h == nullptr || Count <= 0 || h->Position < 0) return 0;
  TDIRRecord rec = m_dir->ReadItem(h->Index);
  const int64_t d = m_pageFile->PageDataSize();
  const int64_t oldSize = rec.Size;
  const int64_t start = h->Position;
  const int64_t end = start + Count;
  // Taken from the old size before Resize changes rec; it tells which pages already held data.
  const int32_t oldPages = m_pageMaps->PagesForSize(oldSize);
  // Runs while rec still has the old Size and with start as its bound. Tail bytes before start are
  // zeroed, and those from start on are overwritten below anyway.
  if (!ZeroStaleTail(rec, *h, start)) return 0;
  if (end > oldSize) {
    // New pages are not written as zero pages first: every new page is written
    // once below, either with the caller's bytes or as a zero page for a gap.
    if (!m_pageMaps->Resize(rec, false, end)) {
      m_lastError = m_pageMaps->LastError();
      if (m_lastError == sfsDiskFull) DoDiskFull();
      return 0;
    }
  }
  // A file that still has no map has no pages to write into.
  if (rec.FirstMapPageNo == -1) return 0;
  TIntegerArray* maps = nullptr;
  TIntegerArray* data = nullptr;
  m_pageMaps->GetMaps(rec, maps, data);
  // Example: d = 4096, start = 5000, Count = 10000 give end = 15000, firstIdx = 1 and lastIdx = 3.
  const int32_t firstIdx = static_cast<int32_t>(start / d);
  const int32_t lastIdx = static_cast<int32_t>((end - 1) / d);
  if (lastIdx >= data->Count()) throw ESFSError("TSingleFileSystem.FileWrite - no pages were found by UFM.");
  // The list starts at min(oldPages, firstIdx) so that gap pages after the old end are included.
  // Example: an empty file written at 9000 lists pages 0 and 1 as gap pages. A file of 5000 bytes
  // written at 9000 has none; ZeroStaleTail has cleared the tail of its page 1.
  std::vector<int32_t> pageNos(data->Values().begin() + std::min(oldPages, firstIdx),
                               data->Values().begin() + lastIdx + 1);
  const int32_t firstListed = std::min(oldPages, firstIdx);

  const std::string& key = KeyFor(rec, *h);
  const TPageRecord proto = WriteRecordFor(rec);
  // Writes use up to 32 buffers, one per page of a batch, each sized to the page data size.
  if (m_pages.size() < kWriteBatchPages) m_pages.resize(kWriteBatchPages);
  for (auto& p : m_pages)
    if (p.Data.size() != static_cast<size_t>(d)) m_pageFile->InitPageRecord(p);

  // Pages of a gap between the old end and the write: plain zero pages, as when a
  // file is extended by SetSize.
  for (int32_t idx = firstListed; idx < firstIdx; ++idx) {
    // Gap pages are written as zero data pages through the keyless WritePage.
    TPageRecord zero;
    m_pageFile->InitPageRecord(zero);
    zero.Header.PageType = ptData;
    if (!m_pageFile->WritePage(zero, pageNos[static_cast<size_t>(idx - firstListed)])) {
      m_lastError = m_pageFile->LastError();
      return 0;
    }
  }

  const auto* in = static_cast<const uint8_t*>(Buffer);
  int64_t done = 0;
  bool failed = false;
  std::vector<TPageRecord*> batch;
  std::vector<int32_t> batchNos;
  int64_t batchBytes = 0;
  for (int32_t idx = firstIdx; idx <= lastIdx && !failed; ++idx) {
    // batch.size() picks the buffer, so each page of a batch keeps its own until the batch is
    // flushed.
    TPageRecord& page = m_pages[batch.size()];
    const int64_t entry = idx == firstIdx ? start % d : 0;
    // What is left is Count minus the bytes already written (done) and those already in this batch
    // (batchBytes).
    const int64_t take = std::min(d - entry, Count - done - batchBytes);
    const int32_t pageNo = pageNos[static_cast<size_t>(idx - firstListed)];
    // A partly covered page needs its other bytes: read from disk for a page that held data
    // before, zeros for a new one. Fully covered pages skip this and are written once without a
    // read.
    if (entry > 0 || take < d) {
      if (idx < oldPages) {
        if (!m_pageFile->ReadPage(page, pageNo, false, key)) {
          m_lastError = m_pageFile->LastError();
          failed = true;
          break;
        }
      } else {
        std::fill(page.Data.begin(), page.Data.end(), 0);
      }
    }
    std::memcpy(page.Data.data() + entry, in + done + batchBytes, static_cast<size_t>(take));
    // The header is set for each page because ReadPage replaced it with the stored one.
    page.Header = proto.Header;
    batch.push_back(&page);
    batchNos.push_back(pageNo);
    batchBytes += take;
    // The batch is flushed at 32 pages or at the last page. done grows only after a successful
    // flush, so a failed batch counts none of its bytes.
    if (batch.size() == kWriteBatchPages || idx == lastIdx) {
      if (!m_pageFile->WritePages(batch, batchNos, key)) {
        m_lastError = m_pageFile->LastError();
        failed = true;
        break;
      }
      done += batchBytes;
      batchBytes = 0;
      batch.clear();
      batchNos.clear();
    }
  }

  h->Position += done;
  const int64_t newSize = std::max(oldSize, h->Position);
  // After a failure, pages grown beyond the bytes actually written are freed. Example: d = 4096,
  // an empty file and a 200000-byte write whose second batch fails leave done = 131072 and keep 32
  // pages.
  if (failed && end > newSize) {
    // Give back the pages grown for bytes that were not written.
    const int32_t keep = m_pageMaps->PagesForSize(newSize);
    m_pageMaps->GetMaps(rec, maps, data);
    if (data->Count() > keep) m_pageMaps->DeletePagesFromEOF(rec, data->Count() - keep);
  }
  // The record is written back even after a partial failure, so Size matches the bytes that
  // reached the disk.
  rec.Size = newSize;
  rec.LastWriteTime = NowFileTime();
  m_dir->WriteItem(h->Index, rec);
  return static_cast<int32_t>(done);
}

int64_t TSingleFileSystem::FileSeek(int32_t Handle, int32_t Origin, int64_t Offset) {
  THandle* h = FindHandle(Handle);
  if (h == nullptr) return 0;
  switch (Origin) {
    // No bounds are applied; a negative or far position makes later reads return 0 and later
    // writes start a gap.
    case sfsFromBeginning: h->Position = Offset; break;
    case sfsFromCurrent: h->Position += Offset; break;
    case sfsFromEnd: h->Position = m_dir->Items().ReadItem(h->Index).Size + Offset; break;
    // An unknown origin leaves the position unchanged.
    default: break;
  }
  return h->Position;
}

int64_t TSingleFileSystem::FileSetSize(int32_t Handle, int64_t NewSize) {
  m_lastError = 0;
  THandle* h = FindHandle(Handle);
  if (h == nullptr) {
    m_lastError = sfsBadHandle;
    return sfsBadHandle;
  }
  // A negative size is refused with -1 before anything is read.
  if (NewSize < 0) {
    m_lastError = sfsNotFound;
    return sfsNotFound;
  }
  TDIRRecord rec = m_dir->ReadItem(h->Index);
  // The stale tail is zeroed before growing, so the new bytes between the old end and NewSize read
  // as zeros.
  if (!ZeroStaleTail(rec, *h, NewSize)) return m_lastError;
  if (!m_pageMaps->Resize(rec, true, NewSize)) {
    m_lastError = m_pageMaps->LastError();
    if (m_lastError == sfsDiskFull) DoDiskFull();
    return m_lastError;
  }
  rec.Size = NewSize;
  rec.LastWriteTime = NowFileTime();
  m_dir->WriteItem(h->Index, rec);
  // The position moves to the new end, also when the file shrank below the old position.
  h->Position = NewSize;
  return NewSize;
}

bool TSingleFileSystem::CollectDeletion(int32_t index, std::vector<int32_t>& order) const {
  // Any open entry in the tree stops the whole deletion before a record is touched.
  if (m_dir->OpenCount(index) > 0) return false;
  const TDIRRecord& rec = m_dir->Items().Item(index);
  if (rec.IsDirectory != 0) {
    // Guard against damaged parent links that loop.
    if (order.size() > static_cast<size_t>(m_dir->Items().Count())) return false;
    for (int32_t child : m_dir->Items().Children(index))
      if (child != index && !CollectDeletion(child, order)) return false;
  }
  order.push_back(index);
  return true;
}

void TSingleFileSystem::DeleteRecord(int32_t index) {
  TDIRRecord rec = m_dir->ReadItem(index);
  rec.Deleted = 1;
  // Deletion counts as both a write and an access of the record.
  rec.LastWriteTime = rec.LastAccessTime = NowFileTime();
  if (rec.FirstMapPageNo != -1) {
    // Shrinking allocates nothing, so it cannot fail for want of pages.
    (void)m_pageMaps->Resize(rec, false, 0);
    // A map that exists while the size is 0 holds no data pages; drop it too.
    if (rec.FirstMapPageNo != -1) m_pageMaps->DeletePagesFromEOF(rec, 0);
  }
  rec.Size = 0;
  m_dir->WriteItem(index, rec);
}

bool TSingleFileSystem::DeleteFile(const std::string& Path) {
  const int32_t index = m_dir->FindItem(Path);
  if (index < 0) return false;
  // Entries below a folder go with it: left behind, they would reappear inside
  // whatever entry reuses the folder's record later.
  std::vector<int32_t> order;
  if (!CollectDeletion(index, order)) return false;
  // Records are deleted only after CollectDeletion has accepted every entry.
  for (int32_t i : order) DeleteRecord(i);
  return true;
}

bool TSingleFileSystem::FileExists(const std::string& Path) const { return m_dir->FindItem(Path) >= 0; }

int32_t TSingleFileSystem::ChangeItem(const std::string& Path, const std::function<void(TDIRRecord&)>& Change) {
  // Unlike most operations, this leaves m_lastError as it was.
  const int32_t index = m_dir->FindItem(Path);
  if (index < 0) return sfsNotFound;
  TDIRRecord rec = m_dir->ReadItem(index);
  // One read, change and write of the record, so several fields change in a single WriteItem.
  Change(rec);
  m_dir->WriteItem(index, rec);
  return sfsOk;
}

int32_t TSingleFileSystem::FileSetAttr(const std::string& Path, uint32_t Attr) {
  return ChangeItem(Path, [&](TDIRRecord& rec) { rec.Attr = Attr; });
}

int32_t TSingleFileSystem::FileSetTimes(const std::string& Path, int64_t CreationTime, int64_t LastAccessTime,
                                        int64_t LastWriteTime) {
  return ChangeItem(Path, [&](TDIRRecord& rec) {
    rec.CreationTime = CreationTime;
    rec.LastAccessTime = LastAccessTime;
    rec.LastWriteTime = LastWriteTime;
  });
}

int32_t TSingleFileSystem::FileSetAttrAndTimes(const std::string& Path, uint32_t Attr, int64_t CreationTime,
                                               int64_t LastAccessTime, int64_t LastWriteTime) {
  return ChangeItem(Path, [&](TDIRRecord& rec) {
    rec.Attr = Attr;
    rec.CreationTime = CreationTime;
    rec.LastAccessTime = LastAccessTime;
    rec.LastWriteTime = LastWriteTime;
  });
}

int32_t TSingleFileSystem::FindFirst(const std::string& Path, uint32_t Attr, TSearchRec& SearchRec) {
  // The directory manager's code is both stored and returned.
  m_lastError = m_dir->FindFirst(Path, Attr, SearchRec);
  return m_lastError;
}

int32_t TSingleFileSystem::FindNext(TSearchRec& SearchRec) {
  m_lastError = m_dir->FindNext(SearchRec);
  return m_lastError;
}

void TSingleFileSystem::FindClose(TSearchRec& SearchRec) { m_dir->FindClose(SearchRec); }

bool TSingleFileSystem::ForceDirectories(const std::string& Path) {
  const bool ok = m_dir->ForceDirectories(Path);
  if (!ok) {
    m_lastError = m_dir->LastError();
    if (m_lastError == sfsDiskFull) DoDiskFull();
  }
  return ok;
}

bool TSingleFileSystem::Encrypted() const { return m_pageFile->Header.Encrypted != 0; }

std::string TSingleFileSystem::ControlQuestion() const { return QuestionText(m_pageFile->Header); }

std::string TSingleFileSystem::QuestionText(const TContainerHeader& header) {
  const TPasswordRecord& r = header.PasswordRecord;
  // A container made without a question has a zero question field; deciphering
  // it would give noise.
  if (std::all_of(r.Question.begin(), r.Question.end(), [](uint8_t b) { return b == 0; })) return {};
  // An encrypted container's question is deciphered by ReadQuestion.
  if (header.Encrypted != 0) return ReadQuestion(r);
  const auto* text = reinterpret_cast<const char*>(r.Question.data());
  // A plain question is the field's text up to the first zero byte, or the whole field when none
  // is found.
  return std::string(text, strnlen(text, r.Question.size()));
}

int64_t TSingleFileSystem::Size() const { return m_pageFile->LogicalSize(); }

void TSingleFileSystem::Commit() { m_pageFile->Commit(); }

void TSingleFileSystem::Rollback() {
  // Handles are forgotten before the page file rolls back; after this only destruction is left.
  for (auto& [number, h] : m_handles) m_dir->CloseItem(h.Index);
  m_handles.clear();
  m_pageFile->Rollback();
}

bool TSingleFileSystem::RolledBack() const { return m_pageFile->RolledBack(); }

void TSingleFileSystem::SetInMemory(bool Value) {
  // Pending pages are flushed before the storage mode switches; a read-only container has none to
  // write.
  if (!m_readOnly && !m_pageFile->FlushPages())
    throw ESFSError("TSingleFileSystem.SetInMemory - page could not be written.");
  m_pageFile->File().SetInMemory(Value);
  m_inMemory = Value;
}

std::string TSingleFileSystem::CurrentDir() const { return m_dir->CurrentDir(); }

bool TSingleFileSystem::SetCurrentDir(const std::string& Path) { return m_dir->ChangeDir(Path); }

TSFSCompressionLevel TSingleFileSystem::DefaultCompressionLevel() const {
  return static_cast<TSFSCompressionLevel>(m_pageFile->Header.DefaultCompressionLevel);
}

void TSingleFileSystem::SetDefaultCompressionLevel(TSFSCompressionLevel Value) {
  // The same value again changes no byte: no header write (and no transaction).
  if (m_pageFile->Header.DefaultCompressionLevel == static_cast<uint8_t>(Value)) return;
  m_pageFile->Header.DefaultCompressionLevel = static_cast<uint8_t>(Value);
  // A different value is written to the header at once.
  m_pageFile->SaveHeader();
}

int64_t TSingleFileSystem::HandleFileSize(int32_t Handle) const {
  const THandle* h = FindHandle(Handle);
  if (h == nullptr) return -1;
  // The size comes from the directory record, so it reflects the last FileWrite or FileSetSize on
  // any handle to the same entry.
  return m_dir->Items().Item(h->Index).Size;
}

}  // namespace qb
