/*
 * Keeps a container's directory table in memory and mirrors each change straight to the directory
 * page that holds it. The constructor loads every record by following the page chain from the
 * header. TDIRArray answers path and search queries, and m_dirPageMap maps each page's position in
 * the chain to its page number. m_deleted lists the free slots that AddItem reuses, and
 * m_openCounts keeps one counter per record. After a change, WritePageOf rewrites the whole page
 * of the record from memory, and the header is saved after the pages it describes.
 */
#include "container/DIRManager.h"

#include <algorithm>

#include <cstring>
#include <unordered_set>

#include "container/FreeSpaceManager.h"
#include "container/PageFileManager.h"
#include "container/SFSError.h"
#include "container/SFSTime.h"
#include "container/crypto/PasswordRecord.h"

namespace qb {

TDIRManager::TDIRManager(TPageFileManager& PageFile, TFreeSpaceManager& FreeSpace)
    : m_pageFile(PageFile), m_freeSpace(FreeSpace) {
  // Integer division: bytes of page data past the last whole 512-byte record are never used.
  m_itemsPerPage = PageFile.PageDataSize() / static_cast<int32_t>(kDirRecordSize);
  m_pageDataBytes = m_itemsPerPage * static_cast<int32_t>(kDirRecordSize);
  // Load runs last because it needs m_itemsPerPage and m_pageDataBytes; it throws on a damaged
  // chain, so no object is built then.
  Load();
}

bool TDIRManager::ReadOnly() const { return m_pageFile.ReadOnly(); }

void TDIRManager::Load() {
  const TContainerHeader& h = m_pageFile.Header;
  m_dirPageMap.Clear();
  std::vector<TDIRRecord> records;
  if (static_cast<int64_t>(h.DIRItemCount) > static_cast<int64_t>(h.DIRPageCount) * m_itemsPerPage)
    throw ESFSError("TDIRManager.Load - directory item count exceeds the directory pages.");
  // Reserved once, as far as the file could hold that many records: a damaged
  // header must not make us allocate for records that cannot be there.
  // A little room beyond: a run adds its session's records without moving them all.
  const int64_t count = std::clamp<int64_t>(
      std::min<int64_t>(h.DIRItemCount, m_pageFile.LogicalSize() / static_cast<int64_t>(kDirRecordSize)), 0, INT32_MAX);
  // For example, 6400 records reserve 6400 + 100 + 64 = 6564 slots.
  records.reserve(static_cast<size_t>(count + count / 64 + 64));
  TPageRecord page;
  m_pageFile.InitPageRecord(page);
  int32_t pageNo = h.FirstDIRPageNo;
  // Catches a chain that loops back on itself, which would otherwise read the same page again.
  std::unordered_set<int32_t> seen;
  for (int32_t i = 0; i < h.DIRPageCount; ++i) {
    // A page outside the container, a bitmap page or a page seen before is a
    // damaged chain, reported like an unreadable page.
    const bool valid = pageNo >= h.FirstExtentPage && pageNo < h.PageCount && !m_freeSpace.IsBitmapPage(pageNo) &&
                       seen.insert(pageNo).second;
    if (!valid || !m_pageFile.ReadPage(page, pageNo, false, {}, m_pageDataBytes))
      throw ESFSError("TDIRManager.Load - can not load page, pageNo = " + std::to_string(pageNo));
    m_dirPageMap.Add(pageNo);
    // Stops at DIRItemCount, so the unused slots at the end of the last page are never decoded.
    for (int32_t k = 0; k < m_itemsPerPage && static_cast<int32_t>(records.size()) < h.DIRItemCount; ++k)
      records.push_back(DecodeDirRecord(std::span<const uint8_t, kDirRecordSize>(
          page.Data.data() + static_cast<size_t>(k) * kDirRecordSize, kDirRecordSize)));
    pageNo = page.Header.NextPageNo;
  }
  m_deleted.clear();
  for (size_t i = 0; i < records.size(); ++i)
    if (records[i].Deleted != 0) m_deleted.insert(static_cast<int32_t>(i));
  // A fresh TDIRArray, so no index entries or search slots from an earlier load survive.
  m_items = TDIRArray();
  m_items.AddAll(std::move(records));
  m_openCounts.Clear();
  // Every record starts with an open count of 0, one counter per record index.
  m_openCounts.SetCount(m_items.Count());
}

void TDIRManager::WritePageOf(int32_t Index, const char* op) {
  // With 7 records per page, Index 15 gives k = 2, so records 14 to 20 are written (those that
  // exist) to the third page of the chain.
  const int32_t k = Index / m_itemsPerPage;
  const int32_t pageNo = m_dirPageMap.Items(k);
  TPageRecord page;
  m_pageFile.InitPageRecord(page);
  // The chain is known in memory, so the page header is not read back first.
  page.Header.NextPageNo = k + 1 < m_dirPageMap.Count() ? m_dirPageMap[k + 1] : -1;
  page.Header.PageType = ptDirectory;
  page.Header.CipherType = m_pageFile.Header.Encrypted != 0 ? ctPageCipher : ctPlain;
  page.Header.ChecksumKind = 0;
  const int32_t first = k * m_itemsPerPage;
  for (int32_t i = first; i < first + m_itemsPerPage && i < m_items.Count(); ++i)
    EncodeDirRecord(m_items.Item(i),
                    std::span<uint8_t, kDirRecordSize>(
                        page.Data.data() + static_cast<size_t>(i - first) * kDirRecordSize, kDirRecordSize));
  if (!m_pageFile.WritePage(page, pageNo, {}, m_pageDataBytes))
    throw ESFSError(std::string("TDIRManager.") + op + " - can not save page, pageNo = " + std::to_string(pageNo));
}

// Reusing the lowest deleted slot keeps DIRItemCount and the page count unchanged; only the reused
// slot's page is written.
bool TDIRManager::AddItem(const TDIRRecord& Rec, int32_t* Index) {
  m_lastError = 0;
  if (!m_deleted.empty()) {
    const int32_t reuse = *m_deleted.begin();
    WriteItem(reuse, Rec);
    if (Index != nullptr) *Index = reuse;
    return true;
  }
  TContainerHeader& h = m_pageFile.Header;
  // Equality means every page is full, and this also holds for an empty directory (0 pages, 0
  // records), so the first record takes the first page.
  if (static_cast<int64_t>(h.DIRPageCount) * m_itemsPerPage == h.DIRItemCount) {
    const int32_t hint = m_dirPageMap.Empty() ? h.FirstExtentPage : m_dirPageMap.Last();
    TIntegerArray pages;
    if (!m_freeSpace.GetPages(1, hint, h.DIRPageCount > 8, pages)) {
      m_lastError = -17;
      return false;
    }
    const int32_t newPage = pages[0];
    if (m_dirPageMap.Empty()) h.FirstDIRPageNo = newPage;
    m_dirPageMap.Add(newPage);
    h.DIRPageCount += 1;
    // The previous last page now chains to the new one.
    if (m_dirPageMap.Count() > 1) WritePageOf((m_dirPageMap.Count() - 2) * m_itemsPerPage, "AddItem");
  }
  h.DIRItemCount += 1;
  m_items.Add(Rec);
  m_openCounts.Add(0);
  const int32_t index = m_items.Count() - 1;
  if (Rec.Deleted != 0) m_deleted.insert(index);
  // The page is written before the header, so the header never counts a record that is not on disk
  // yet.
  WritePageOf(index, "AddItem");
  m_pageFile.SaveHeader();
  if (Index != nullptr) *Index = index;
  return true;
}

bool TDIRManager::FillEmpty(std::vector<TDIRRecord> Recs) {
  m_lastError = 0;
  if (Recs.empty()) return true;
  TContainerHeader& h = m_pageFile.Header;
  const auto count = static_cast<int32_t>(Recs.size());
  // Rounds up: 10 records at 7 per page need 2 pages.
  const int32_t pageCount = (count + m_itemsPerPage - 1) / m_itemsPerPage;
  TIntegerArray pages;
  if (!m_freeSpace.GetPages(pageCount, h.FirstExtentPage, pageCount >= h.ExtentPageCount, pages)) {
    m_lastError = -17;
    return false;
  }
  // The chain follows the order in which GetPages returned the pages, and WritePageOf links each
  // page to the next one in that order.
  m_dirPageMap = pages;
  h.FirstDIRPageNo = pages[0];
  h.DIRPageCount = pageCount;
  h.DIRItemCount = count;
  for (int32_t i = 0; i < count; ++i)
    if (Recs[static_cast<size_t>(i)].Deleted != 0) m_deleted.insert(i);
  m_items.AddAll(std::move(Recs));
  m_openCounts.SetCount(count);
  // Each call passes the first record of page k, so each page is written exactly once.
  for (int32_t k = 0; k < pageCount; ++k) WritePageOf(k * m_itemsPerPage, "FillEmpty");
  m_pageFile.SaveHeader();
  return true;
}

void TDIRManager::MovePages(const std::map<int32_t, int32_t>& Moved) {
  const int32_t count = m_dirPageMap.Count();
  // One flag per chain position, so a page that needs a rewrite for two reasons is still written
  // only once.
  std::vector<uint8_t> rewrite(static_cast<size_t>(count), 0);
  for (int32_t k = 0; k < count; ++k) {
    const auto it = Moved.find(m_dirPageMap[k]);
    if (it == Moved.end()) continue;
    m_dirPageMap[k] = it->second;
    rewrite[static_cast<size_t>(k)] = 1;
    // Example: for the chain [10, 11, 12] and Moved {11 -> 40}, the chain becomes [10, 40, 12],
    // and positions 0 and 1 are rewritten.
    if (k > 0) rewrite[static_cast<size_t>(k - 1)] = 1;  // its link changes
  }
  for (int32_t k = 0; k < count; ++k)
    if (rewrite[static_cast<size_t>(k)]) WritePageOf(k * m_itemsPerPage, "MovePages");
  // Also true when only the second page moved; the header is then saved again with the same first
  // page.
  if (count > 0 && rewrite[0]) {
    m_pageFile.Header.FirstDIRPageNo = m_dirPageMap[0];
    m_pageFile.SaveHeader();
  }
}

void TDIRManager::WriteItem(int32_t Index, const TDIRRecord& Rec) {
  // UpdateItem throws on a bad index before the open counts or the deleted set are touched.
  m_items.UpdateItem(Index, Rec);
  if (Rec.Deleted != 0) {
    m_openCounts[Index] = 0;
    // A deleted slot becomes the first choice of AddItem if it is the lowest one.
    m_deleted.insert(Index);
  } else {
    m_deleted.erase(Index);
  }
  WritePageOf(Index, "WriteItem");
}

int32_t TDIRManager::StartFor(std::string_view Path) const {
  // A leading separator starts at the root (-1); anything else, the empty path included, starts at
  // the current directory.
  return !Path.empty() && sfspath::IsSeparator(Path[0]) ? -1 : m_currentDirID;
}

int32_t TDIRManager::FindItem(std::string_view Path) const { return m_items.ResolvePath(Path, m_currentDirID); }

int32_t TDIRManager::ParentOf(std::string_view Path, std::string& name) const {
  std::string folder;
  bool hasFolder = false;
  sfspath::SplitPath(Path, folder, name, hasFolder);
  // The name is cut to 259 bytes before anyone checks it, so an overlong name is shortened instead
  // of refused.
  name = sfspath::CutName(name);
  if (!hasFolder) return m_currentDirID;
  // The folder is empty for a path such as "\a", whose parent is the root.
  if (folder.empty()) return -1;
  return m_items.ResolvePath(folder, m_currentDirID);
}

int32_t TDIRManager::CreateFileItem(std::string_view Path, const std::string& Password,
                                    const std::string& ControlQuestion, const std::string& ControlAnswer) {
  if (Path.empty() || Path == "\\" || Path == "/") return -1;
  TDIRRecord rec;
  const int32_t parent = ParentOf(Path, rec.FileName);
  // A parent below -1 means the folder part did not resolve (-2 or -3).
  if (parent < -1 || !sfspath::IsValidName(rec.FileName)) return -1;
  rec.ParentID = parent;
  if (!Password.empty()) {
    rec.Encrypted = 1;
    TPasswordRecord password;
    MakePasswordRecord(password, Password, ControlQuestion, ControlAnswer);
    rec.PasswordRecord = password;
  }
  rec.FirstMapPageNo = -1;
  rec.Size = 0;
  rec.CreationTime = rec.LastWriteTime = rec.LastAccessTime = NowFileTime();
  rec.Attr = 0;
  rec.IsDirectory = 0;
  int32_t index = -1;
  if (!AddItem(rec, &index)) return -1;
  return index;
}

int32_t TDIRManager::OpenItem(std::string_view Path, const std::string& Password, std::string& Key) {
  const int32_t index = FindItem(Path);
  // The root (-1) is refused too, along with paths that do not resolve.
  if (index < 0) return -1;
  TDIRRecord rec = m_items.Item(index);
  if (rec.IsDirectory != 0) return -1;
  // The count goes up whatever VerifyPassword returns; each successful open needs one CloseItem.
  m_openCounts[index] += 1;
  Key.clear();
  if (rec.Encrypted != 0) VerifyPassword(rec.PasswordRecord, Password, Key);
  if (!ReadOnly()) {
    rec.LastAccessTime = NowFileTime();
    // Storing the new access time rewrites the record's whole directory page.
    WriteItem(index, rec);
  }
  return index;
}

void TDIRManager::CloseItem(int32_t Index) {
  // Out-of-range indexes and counts already at 0 are ignored, so a count never goes below 0.
  if (Index >= 0 && Index < m_openCounts.Count() && m_openCounts[Index] > 0) m_openCounts[Index] -= 1;
}

int32_t TDIRManager::OpenCount(int32_t Index) const {
  if (Index < 0 || Index >= m_openCounts.Count()) return -1;
  return m_openCounts[Index];
}

bool TDIRManager::CheckItemPassword(std::string_view Path, const std::string& Password) const {
  const int32_t index = FindItem(Path);
  if (index < 0) return false;
  const TDIRRecord& rec = m_items.Item(index);
  if (rec.Encrypted == 0) return true;
  std::string key;
  return VerifyPassword(rec.PasswordRecord, Password, key);
}

bool TDIRManager::DirectoryExists(std::string_view Path) {
  if (Path == "\\" || Path == "/" || Path == ".") return true;
  TSearchRec rec;
  const bool found = m_items.FindFirst(Path, StartFor(Path), faDirectory, rec) == 0;
  // Called even when nothing matched, so that the search slot taken by FindFirst is freed.
  m_items.FindClose(rec);
  return found;
}

bool TDIRManager::CreateDir(std::string_view Path) {
  // Refuses a name that already exists, whether it names a file or a folder.
  if (Path.empty() || Path == "\\" || Path == "/" || DirectoryExists(Path)) return false;
  TDIRRecord rec;
  const int32_t parent = ParentOf(Path, rec.FileName);
  if (parent < -1 || !sfspath::IsValidName(rec.FileName)) return false;
  rec.ParentID = parent;
  rec.FirstMapPageNo = -1;
  rec.CreationTime = rec.LastWriteTime = rec.LastAccessTime = NowFileTime();
  rec.Attr = faDirectory;
  rec.IsDirectory = 1;
  return AddItem(rec);
}

bool TDIRManager::ForceDirectories(std::string_view Path) {
  if (Path.empty()) return false;
  std::string folder, name;
  bool hasFolder = false;
  sfspath::SplitPath(Path, folder, name, hasFolder);
  if (hasFolder && !folder.empty()) {
    // Recursion: for "\a\b\c", this makes sure "\a\b" exists (and so "\a"), then creates "\a\b\c".
    if (!DirectoryExists(folder) && !ForceDirectories(folder))
      throw ESFSError("TDIRManager.ForceDirectories - ForceDirectories error!");
    const std::string full = folder + "\\" + name;
    return DirectoryExists(full) || CreateDir(full);
  }
  return DirectoryExists(Path) || CreateDir(Path);
}

bool TDIRManager::ChangeDir(std::string_view Path) {
  if (Path.empty()) return false;
  const int32_t index = m_items.ResolvePath(Path, m_currentDirID);
  // -1 is accepted as the root; BuildPath returns "\" for it because -1 lies outside the table.
  if (index < -1) return false;
  m_currentDirID = index;
  m_currentDir = m_items.BuildPath(index);
  return true;
}

int32_t TDIRManager::FindFirst(std::string_view Path, uint32_t Attr, TSearchRec& SearchRec) {
  return m_items.FindFirst(Path, StartFor(Path), Attr, SearchRec);
}

}  // namespace qb
