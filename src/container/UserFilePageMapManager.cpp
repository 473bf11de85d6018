/*
 * Keeps two cached lists per stored file, both keyed by the file's first map page: the map pages
 * of its chain and the data pages they list, read lazily by GetMaps. AppendPages,
 * DeletePagesFromEOF and Relocate change those lists in place, then rewrite through WriteMapPages
 * only the map pages whose contents changed. The free space manager hands out and takes back pages
 * along the way. Resize and GetPageRange build on these, turning byte sizes and ranges into page
 * counts with PagesForSize, and m_scratch is a work list the allocation calls share.
 */
#include "container/UserFilePageMapManager.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "container/Endian.h"
#include "container/FreeSpaceManager.h"
#include "container/PageFileManager.h"
#include "container/SFSError.h"

namespace qb {

namespace {

// The caches are emptied when either holds more entries than this.
constexpr size_t kCacheLimit = 100;

// For a >= 0 and b > 0 this rounds up, e.g. CeilDiv(10, 4) = 2 + 1 = 3.
int32_t CeilDiv(int64_t a, int64_t b) { return static_cast<int32_t>(a / b + (a % b != 0 ? 1 : 0)); }

}  // namespace

// Each map entry is a 4-byte page number, so a map page holds PageDataSize() / 4 entries.
TUserFilePageMapManager::TUserFilePageMapManager(TPageFileManager& PageFile, TFreeSpaceManager& FreeSpace)
    : m_pageFile(PageFile), m_freeSpace(FreeSpace), m_entriesPerMapPage(PageFile.PageDataSize() / 4) {}

TUserFilePageMapManager::~TUserFilePageMapManager() = default;

int32_t TUserFilePageMapManager::PagesForSize(int64_t Size) const {
  if (Size <= 0) return 0;
  const int64_t d = m_pageFile.PageDataSize();
  // Example: with a data size of 4064, 4065 bytes give 1 + 1 = 2 pages; the result is capped at
  // INT32_MAX.
  const int64_t n = Size / d + (Size % d != 0 ? 1 : 0);
  return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

bool TUserFilePageMapManager::ValidPage(int32_t pageNo) const {
  // A chain entry must lie between FirstExtentPage and PageCount and must not be a free-space
  // bitmap page.
  return pageNo >= m_pageFile.Header.FirstExtentPage && pageNo < m_pageFile.Header.PageCount &&
         !m_freeSpace.IsBitmapPage(pageNo);
}

void TUserFilePageMapManager::ApplyCacheLimit() {
  // Both caches are cleared together, which keeps every key in both maps or in neither.
  if (m_ufpmMaps.size() > kCacheLimit || m_fileMaps.size() > kCacheLimit) {
    m_ufpmMaps.clear();
    m_fileMaps.clear();
  }
}

void TUserFilePageMapManager::Forget(int32_t firstMapPageNo) {
  m_ufpmMaps.erase(firstMapPageNo);
  m_fileMaps.erase(firstMapPageNo);
}

void TUserFilePageMapManager::GetMaps(TDIRRecord& FileRec, TIntegerArray*& UFPMMap, TIntegerArray*& FileMap) {
  const int32_t first = FileRec.FirstMapPageNo;
  if (first == -1) throw ESFSError("TUserFilePageMapManager.GetMaps - Invalid parameter FileRec.FirstMapPageNo");
  auto mapIt = m_ufpmMaps.find(first);
  auto fileIt = m_fileMaps.find(first);
  if (mapIt == m_ufpmMaps.end() || fileIt == m_fileMaps.end()) {
    // The limit applies only before a new entry goes in, so the lists of a file
    // that an operation is changing are never dropped under it (its record's Size
    // is not updated until the operation is over).
    ApplyCacheLimit();
    auto maps = std::make_unique<TIntegerArray>();
    auto data = std::make_unique<TIntegerArray>();
    // n is the number of data pages the record's Size needs and m the number of map pages listing
    // them; a file of Size 0 still has its first map page, cached as the only map entry.
    const int32_t n = PagesForSize(FileRec.Size);
    const int32_t m = CeilDiv(n, m_entriesPerMapPage);
    if (m == 0) {
      maps->Add(first);
    } else {
      TPageRecord page;
      m_pageFile.InitPageRecord(page);
      int32_t pageNo = first;
      for (int32_t i = 0; i < m; ++i) {
        if (!ValidPage(pageNo)) throw ESFSError("TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
        if (!m_pageFile.ReadPage(page, pageNo, true))
          throw ESFSError("TUserFilePageMapManager.GetMaps - Error on reading map page.");
        maps->Add(pageNo);
        // The loop stops at n entries, so the unused tail of the last map page is never read.
        for (int32_t k = 0; k < m_entriesPerMapPage && data->Count() < n; ++k) {
          const int32_t entry = le::LoadI32(page.Data.data() + 4 * k);
          if (!ValidPage(entry)) throw ESFSError("TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
          data->Add(entry);
        }
        pageNo = page.Header.NextPageNo;
        // The chain may end (NextPageNo -1) only once all n entries are read; after the m-th page
        // the loop ends whatever NextPageNo holds.
        if (data->Count() < n && pageNo == -1)
          throw ESFSError("TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
      }
    }
    mapIt = m_ufpmMaps.insert_or_assign(first, std::move(maps)).first;
    fileIt = m_fileMaps.insert_or_assign(first, std::move(data)).first;
  }
  UFPMMap = mapIt->second.get();
  FileMap = fileIt->second.get();
  // Checks that the cached map list begins with the page it is cached under.
  if (UFPMMap->Empty() || (*UFPMMap)[0] != first)
    throw ESFSError("TUserFilePageMapManager.GetMaps - UFPMMap.Items[0] <> FirstMapPageNo");
}

void TUserFilePageMapManager::WriteMapPages(const TIntegerArray& maps, const TIntegerArray& data, int32_t first,
                                            int32_t count) {
  // One buffer serves every page and is zeroed only once, so a partial last page
  // keeps entries of the page written before it; readers ignore them.
  TPageRecord page;
  m_pageFile.InitPageRecord(page);
  page.Header.PageType = ptMap;
  const int32_t e = m_entriesPerMapPage;
  const int32_t n = data.Count();
  for (int32_t i = first; i < first + count; ++i) {
    // Each page links to the next map page in the list, and the list's last page gets -1, so
    // rewriting the tail also terminates the chain.
    page.Header.NextPageNo = i + 1 < maps.Count() ? maps[i + 1] : -1;
    page.Header.CipherType = ctPlain;
    page.Header.ChecksumKind = 0;
    // Map page i lists data entries i*e up to (i+1)*e; e.g. with e = 1016, page 1 lists entries
    // 1016 to 2031, or fewer on the last page.
    const int32_t from = i * e;
    const int32_t to = std::min(from + e, n);
    for (int32_t k = from; k < to; ++k) le::StoreI32(page.Data.data() + 4 * (k - from), data[k]);
    if (!m_pageFile.WritePage(page, maps[i]))
      throw ESFSError("TUserFilePageMapManager.WriteMapPages - can not save map page, pageNo = " +
                      std::to_string(maps[i]));
  }
}

bool TUserFilePageMapManager::AppendPages(TDIRRecord& FileRec, int32_t PageCount, bool WriteEmpty) {
  if (PageCount <= 0) throw ESFSError("TUserFilePageMapManager.AppendPages - PageCount <= 0.");
  m_lastError = 0;
  const int32_t e = m_entriesPerMapPage;
  const bool hadMap = FileRec.FirstMapPageNo != -1;
  TIntegerArray* maps = nullptr;
  TIntegerArray* data = nullptr;
  TIntegerArray newPages;  // everything this call allocated, for giving it back
  int32_t oldMapCount = 0, oldDataCount = 0, writeFirst = 0, writeCount = 0;

  if (!hadMap) {
    // A file with no map gets all its map pages in one allocation; the first becomes
    // FirstMapPageNo, and both cache entries exist before any data page is taken.
    const int32_t need = CeilDiv(PageCount, e);
    if (!m_freeSpace.GetPages(need, 1, false, m_scratch)) {
      m_lastError = -17;
      return false;
    }
    FileRec.FirstMapPageNo = m_scratch[0];
    auto mapList = std::make_unique<TIntegerArray>(m_scratch);
    maps = mapList.get();
    data = (m_fileMaps[FileRec.FirstMapPageNo] = std::make_unique<TIntegerArray>()).get();
    m_ufpmMaps[FileRec.FirstMapPageNo] = std::move(mapList);
    newPages = m_scratch;
    writeFirst = 0;
    writeCount = need;
  } else {
    GetMaps(FileRec, maps, data);
    oldMapCount = maps->Count();
    oldDataCount = data->Count();
    // Example: with e = 1016 and 1016 data pages in 1 map page, appending 1 page needs
    // CeilDiv(1017, 1016) - 1 = 1 extra map page. The old last map page is always rewritten, since
    // its entries or its NextPageNo change.
    const int32_t extra = CeilDiv(static_cast<int64_t>(oldDataCount) + PageCount, e) - oldMapCount;
    writeFirst = oldMapCount - 1;
    writeCount = 1;
    if (extra > 0) {
      if (!m_freeSpace.GetPages(extra, maps->Last() + 1, false, m_scratch)) {
        m_lastError = -17;
        return false;
      }
      for (int32_t p : m_scratch.Values()) {
        maps->Add(p);
        newPages.Add(p);
      }
      writeCount = extra + 1;
    }
  }

  // Trims the cached lists back to their old lengths, drops the map of a file that had none, and
  // frees every page allocated in this call; when the map-page allocation fails, nothing has been
  // taken yet, so that path returns directly.
  auto giveBack = [&](int32_t code) {
    maps->SetCount(oldMapCount);
    data->SetCount(oldDataCount);
    if (!hadMap) {
      Forget(FileRec.FirstMapPageNo);
      FileRec.FirstMapPageNo = -1;
    }
    m_freeSpace.FreePages(newPages);
    m_lastError = code;
    return false;
  };

  const int32_t hint = data->Empty() ? 1 : data->Last() + 1;
  // uniform is true when the file's page count after growing, old plus added, exceeds the header's
  // ExtentPageCount.
  const bool uniform = m_pageFile.Header.ExtentPageCount < static_cast<int64_t>(oldDataCount) + PageCount;
  if (!m_freeSpace.GetPages(PageCount, hint, uniform, m_scratch)) return giveBack(-17);
  for (int32_t p : m_scratch.Values()) {
    data->Add(p);
    newPages.Add(p);
  }

  try {
    // Map pages are written before any data page; on a throw, the page file's LastError becomes
    // this call's code.
    WriteMapPages(*maps, *data, writeFirst, writeCount);
  } catch (const ESFSError&) {
    return giveBack(m_pageFile.LastError());
  }
  if (WriteEmpty) {
    TPageRecord page;
    for (int32_t i = oldDataCount; i < data->Count(); ++i) {
      // The record is initialised again for each page, so every new data page is written from a
      // fresh record of type ptData.
      m_pageFile.InitPageRecord(page);
      page.Header.PageType = ptData;
      if (!m_pageFile.WritePage(page, (*data)[i])) return giveBack(m_pageFile.LastError());
    }
  }
  return true;
}

void TUserFilePageMapManager::DeletePagesFromEOF(TDIRRecord& FileRec, int32_t PageCount) {
  if (FileRec.FirstMapPageNo == -1)
    throw ESFSError("TUserFilePageMapManager.DeletePagesFromEOF - File map not exists.");
  TIntegerArray* maps = nullptr;
  TIntegerArray* data = nullptr;
  GetMaps(FileRec, maps, data);
  const int32_t n = data->Count();
  // A count larger than the file's page count is clamped, so asking for too many frees every data
  // page.
  PageCount = std::clamp(PageCount, 0, n);
  // keep is the number of map pages still needed; e.g. with e = 1016 and 2000 pages, deleting 1000
  // leaves 1000 pages and keep = 1, freeing the second map page.
  const int32_t keep = CeilDiv(n - PageCount, m_entriesPerMapPage);
  m_scratch.Clear();
  // The freed pages are gathered before the lists are trimmed, because both loops index the
  // untrimmed lists.
  for (int32_t i = keep; i < maps->Count(); ++i) m_scratch.Add((*maps)[i]);
  for (int32_t i = n - PageCount; i < n; ++i) m_scratch.Add((*data)[i]);
  maps->SetCount(keep);
  data->SetCount(n - PageCount);
  m_freeSpace.FreePages(m_scratch);
  // With no data left, the whole chain has been freed, so the map and its cache entries go too.
  if (keep == 0) {
    Forget(FileRec.FirstMapPageNo);
    FileRec.FirstMapPageNo = -1;
  } else {
    // Only the new last map page is rewritten, which ends the chain there.
    WriteMapPages(*maps, *data, keep - 1, 1);
  }
}

bool TUserFilePageMapManager::Resize(TDIRRecord& FileRec, bool WriteEmpty, int64_t NewSize) {
  if (FileRec.FirstMapPageNo == -1) {
    if (NewSize > 0) return AppendPages(FileRec, PagesForSize(NewSize), WriteEmpty);
    return true;
  }
  TIntegerArray* maps = nullptr;
  TIntegerArray* data = nullptr;
  GetMaps(FileRec, maps, data);
  const int32_t need = PagesForSize(NewSize);
  const int32_t have = data->Count();
  // The comparison is with the recorded Size, and pages change only when the page count differs;
  // e.g. shrinking 5000 bytes to 4500 with a data size of 4064 keeps both pages.
  if (NewSize < FileRec.Size) {
    if (have > need) DeletePagesFromEOF(FileRec, have - need);
  } else if (NewSize > FileRec.Size) {
    if (need > have) return AppendPages(FileRec, need - have, WriteEmpty);
  }
  return true;
}

void TUserFilePageMapManager::Relocate(TDIRRecord& FileRec, const std::map<int32_t, int32_t>& Moved) {
  TIntegerArray* maps = nullptr;
  TIntegerArray* data = nullptr;
  GetMaps(FileRec, maps, data);
  auto newMaps = std::make_unique<TIntegerArray>();
  auto newData = std::make_unique<TIntegerArray>();
  auto moved = [&](int32_t page) {
    const auto it = Moved.find(page);
    // Pages not named in Moved keep their number.
    return it == Moved.end() ? page : it->second;
  };
  for (int32_t p : maps->Values()) newMaps->Add(moved(p));
  for (int32_t p : data->Values()) newData->Add(moved(p));
  // The old cache entries are dropped before FirstMapPageNo changes, because they are keyed by it;
  // every map page is rewritten, since any NextPageNo or entry may name a moved page.
  Forget(FileRec.FirstMapPageNo);
  FileRec.FirstMapPageNo = (*newMaps)[0];
  WriteMapPages(*newMaps, *newData, 0, newMaps->Count());
  m_ufpmMaps[FileRec.FirstMapPageNo] = std::move(newMaps);
  m_fileMaps[FileRec.FirstMapPageNo] = std::move(newData);
}

bool TUserFilePageMapManager::GetPageRange(TDIRRecord& FileRec, bool Extend, TIntegerArray& Pages, int32_t Count,
                                           int64_t Offset) {
  const int64_t end = Offset + Count;
  TIntegerArray* maps = nullptr;
  TIntegerArray* data = nullptr;
  // Size is not changed by Resize, so the check below runs Resize again; by then the page count
  // already fits end, and nothing more is added.
  if (FileRec.FirstMapPageNo == -1 && Extend) {
    if (!Resize(FileRec, true, end)) return false;
    if (FileRec.FirstMapPageNo != -1) GetMaps(FileRec, maps, data);
  }
  if (end > FileRec.Size && Extend) {
    if (!Resize(FileRec, true, end)) return false;
  }
  Pages.Clear();
  if (FileRec.FirstMapPageNo == -1) return true;
  GetMaps(FileRec, maps, data);
  const int64_t d = m_pageFile.PageDataSize();
  // A negative Offset returns an empty list, after any growth has taken place.
  if (Offset < 0) return true;
  // Indices run from Offset / d through end / d inclusive; e.g. with d = 4064, Offset 0 and Count
  // 4064 give pages 0 and 1 when the file has a second page.
  for (int64_t i = Offset / d; i <= end / d && i < data->Count(); ++i) Pages.Add((*data)[static_cast<int32_t>(i)]);
  return true;
}

}  // namespace qb
