/*
 * Keeps three in-memory bitmaps, loaded from the page file and written back one page at a time.
 * The PFS bitmap has one bit per page, counted from the first extent page, with 1 meaning free.
 * The GAM bitmap has one bit per extent, with 1 meaning wholly free, and the SGAM bitmap has one
 * bit per extent, with 1 meaning mixed. GetPages takes pages from the hint's extent, then from
 * free or mixed extents, and then appends extents and grows the file. When the file cannot grow,
 * it undoes its bit changes from a byte log. FreePages, TakePages and Shrink set bits directly and
 * write only the bitmap pages they changed.
 */
#include "container/FreeSpaceManager.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "container/PageFileManager.h"
#include "container/SFSError.h"

namespace qb {

namespace {

const char kCorruptedHeader[] = "TSingleFileSystem.LoadHeader - Invalid SFS file, header is corrupted.";

}  // namespace

TFreeSpaceManager::TFreeSpaceManager(TPageFileManager& PageFile) : m_pageFile(PageFile) {
  const TContainerHeader& h = m_pageFile.Header;
  m_pageSize = h.PageSize;
  m_dataSize = h.PageSize - static_cast<int32_t>(kPageHeaderSize);
  m_extentPages = h.ExtentPageCount;
  m_firstExtentPage = h.FirstExtentPage;
  // Guards the modulo and division by X just below, and a bitmap page needs at least one data
  // byte.
  if (m_extentPages < 1 || m_dataSize < 1) throw ESFSError(kCorruptedHeader);
  const int64_t bits = 8LL * m_dataSize;
  // A PFS page covers whole extents only, so its bit count is rounded down to a multiple of X and
  // then to whole bytes. With D = 4000 and X = 8 that gives 32000 bits, 4000 bytes and 4000
  // extents per PFS page.
  m_pfsBytesPerPage = static_cast<int32_t>((bits - bits % m_extentPages) / 8);
  m_extentsPerPFSPage = static_cast<int32_t>(8LL * m_pfsBytesPerPage / m_extentPages);
  if (m_extentsPerPFSPage < 1) throw ESFSError(kCorruptedHeader);
  // GAM bits are rounded down to a multiple of the extents per PFS page, so a GAM page spans whole
  // PFS pages. With the numbers above that gives 4000 bytes and 32000 extents per GAM page.
  m_gamBytesPerPage = static_cast<int32_t>((bits - bits % m_extentsPerPFSPage) / 8);
  m_extentsPerGAMPage = 8 * m_gamBytesPerPage;
  if (m_gamBytesPerPage < 1) throw ESFSError(kCorruptedHeader);
  // Only whole extents count, so pages after the last whole extent belong to none.
  m_extentCount = (h.PageCount - m_firstExtentPage) / m_extentPages;
  m_scanFrom = 0;

  // Both checks make sure the loaded bitmaps hold a bit for every extent, because GetBit indexes
  // without a bounds check.
  if (static_cast<int64_t>(h.PFSPageCount) * m_extentsPerPFSPage < m_extentCount)
    throw ESFSError("TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!");
  if (static_cast<int64_t>(h.GAMPageCount) * m_extentsPerGAMPage < m_extentCount)
    throw ESFSError("TFreeSpaceManager.Create - GAMPageCount * FPageSize < FExtentCount!");
  // CountExtents reads GAM and SGAM bits, so it must run after both loads.
  LoadPFS();
  LoadGAM();
  CountExtents();
}

void TFreeSpaceManager::LoadPFS() {
  TPageRecord page;
  m_pageFile.InitPageRecord(page);
  const int32_t count = m_pageFile.Header.PFSPageCount;
  for (int32_t i = 0; i < count; ++i) {
    // PFS page i sits at page 1 plus i PFS strides, where a stride is the extents per PFS page
    // times X.
    const int64_t p = 1 + static_cast<int64_t>(i) * m_extentsPerPFSPage * m_extentPages;
    if (p >= m_pageFile.Header.PageCount ||
        !m_pageFile.ReadPage(page, static_cast<int32_t>(p), true, {}, m_pfsBytesPerPage))
      throw ESFSError("TFreeSpaceManager.LoadPFS - can not load page, pageNo = " + std::to_string(p));
    m_pfsPageMap.Add(static_cast<int32_t>(p));
    // Only the bitmap bytes are kept, so bit r of m_pfsMap is relative page r across page
    // boundaries.
    m_pfsMap.insert(m_pfsMap.end(), page.Data.begin(), page.Data.begin() + m_pfsBytesPerPage);
  }
}

void TFreeSpaceManager::LoadGAM() {
  TPageRecord page;
  m_pageFile.InitPageRecord(page);
  const int32_t count = m_pageFile.Header.GAMPageCount;
  for (int32_t j = 0; j < count; ++j) {
    // GAM page j sits at page 2 plus j GAM strides, and its SGAM partner is the next page, hence
    // the g + 1 bound.
    const int64_t g = 2 + static_cast<int64_t>(j) * m_extentsPerGAMPage * m_extentPages;
    if (g + 1 >= m_pageFile.Header.PageCount ||
        !m_pageFile.ReadPage(page, static_cast<int32_t>(g), true, {}, m_gamBytesPerPage))
      throw ESFSError("TFreeSpaceManager.LoadGAM - can not load page, pageNo = " + std::to_string(g));
    m_gamMap.insert(m_gamMap.end(), page.Data.begin(), page.Data.begin() + m_gamBytesPerPage);
    if (!m_pageFile.ReadPage(page, static_cast<int32_t>(g + 1), true, {}, m_gamBytesPerPage))
      throw ESFSError("TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = " + std::to_string(g));
    m_sgamMap.insert(m_sgamMap.end(), page.Data.begin(), page.Data.begin() + m_gamBytesPerPage);
    m_gamPageMap.Add(static_cast<int32_t>(g));
  }
}

void TFreeSpaceManager::CountExtents() {
  m_freeExtentCount = 0;
  m_mixedExtentCount = 0;
  for (int32_t e = 0; e < m_extentCount; ++e) {
    // An extent with neither bit set is either full or owned whole by one uniform allocation.
    m_freeExtentCount += GAMBit(e);
    m_mixedExtentCount += SGAMBit(e);
  }
}

bool TFreeSpaceManager::IsPageFree(int32_t PageNo) const {
  const int64_t r = static_cast<int64_t>(PageNo) - m_firstExtentPage;
  // Pages before the first extent page or past the loaded PFS bits read as not free.
  if (r < 0 || r >= static_cast<int64_t>(m_pfsMap.size()) * 8) return false;
  return GetBit(m_pfsMap, r);
}

bool TFreeSpaceManager::IsBitmapPage(int32_t PageNo) const {
  const int64_t pfsStride = static_cast<int64_t>(m_extentsPerPFSPage) * m_extentPages;
  const int64_t gamStride = static_cast<int64_t>(m_extentsPerGAMPage) * m_extentPages;
  // With a PFS stride of 32000, page 32001 counts as a bitmap page only when at least two PFS
  // pages are loaded. GAM pages and the SGAM pages one after them match the same way.
  if (PageNo >= 1 && (PageNo - 1) % pfsStride == 0 && (PageNo - 1) / pfsStride < m_pfsPageMap.Count()) return true;
  if (PageNo >= 2) {
    const int64_t j = (PageNo - 2) / gamStride;
    const int64_t off = (PageNo - 2) % gamStride;
    if (off <= 1 && j < m_gamPageMap.Count()) return true;
  }
  return false;
}

void TFreeSpaceManager::SetBit(std::vector<uint8_t>& map, std::vector<std::pair<size_t, uint8_t>>& log, int64_t bit,
                               bool value) {
  const size_t byte = static_cast<size_t>(bit >> 3);
  // While GetPages runs, the byte's value before the change is logged so RollBack can restore it.
  if (m_undo.active) log.emplace_back(byte, map[byte]);
  const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
  if (value)
    map[byte] |= mask;
  else
    map[byte] &= static_cast<uint8_t>(~mask);
}

void TFreeSpaceManager::BeginUndo() {
  // AddExtents can change every size and counter recorded here, the header's bitmap page counts
  // included.
  m_undo = Undo{};
  m_undo.active = true;
  m_undo.pfsSize = m_pfsMap.size();
  m_undo.gamSize = m_gamMap.size();
  m_undo.sgamSize = m_sgamMap.size();
  m_undo.pfsPages = m_pfsPageMap.Count();
  m_undo.gamPages = m_gamPageMap.Count();
  m_undo.extentCount = m_extentCount;
  m_undo.freeExtents = m_freeExtentCount;
  m_undo.mixedExtents = m_mixedExtentCount;
  m_undo.headerPFS = m_pageFile.Header.PFSPageCount;
  m_undo.headerGAM = m_pageFile.Header.GAMPageCount;
}

void TFreeSpaceManager::SkipTakenExtents() {
  int32_t j = m_scanFrom;
  while (j < m_extentCount) {
    const size_t byte = static_cast<size_t>(j >> 3);
    // A byte-aligned run of eight extents whose GAM and SGAM bytes are both zero is passed in one
    // step. The j + 8 bound keeps that step inside m_extentCount.
    if ((j & 7) == 0 && j + 8 <= m_extentCount && m_gamMap[byte] == 0 && m_sgamMap[byte] == 0) {
      j += 8;  // eight taken extents at once
      continue;
    }
    if (GAMBit(j) || SGAMBit(j)) break;
    ++j;
  }
  m_scanFrom = j;
}

void TFreeSpaceManager::RollBack() {
  // Restored bytes can bring back bits below m_scanFrom without passing through SetGAM or SetSGAM,
  // so scanning restarts at extent 0.
  m_scanFrom = 0;
  auto replay = [](std::vector<uint8_t>& map, const std::vector<std::pair<size_t, uint8_t>>& log) {
    // Replaying newest first leaves a byte that was changed several times with its oldest logged
    // value, the one from before the call.
    for (auto it = log.rbegin(); it != log.rend(); ++it)
      if (it->first < map.size()) map[it->first] = it->second;
  };
  replay(m_pfsMap, m_undo.pfs);
  replay(m_gamMap, m_undo.gam);
  replay(m_sgamMap, m_undo.sgam);
  // Resizing to the saved sizes drops the bytes AddExtents appended.
  m_pfsMap.resize(m_undo.pfsSize);
  m_gamMap.resize(m_undo.gamSize);
  m_sgamMap.resize(m_undo.sgamSize);
  m_pfsPageMap.SetCount(m_undo.pfsPages);
  m_gamPageMap.SetCount(m_undo.gamPages);
  m_extentCount = m_undo.extentCount;
  m_freeExtentCount = m_undo.freeExtents;
  m_mixedExtentCount = m_undo.mixedExtents;
  m_pageFile.Header.PFSPageCount = m_undo.headerPFS;
  m_pageFile.Header.GAMPageCount = m_undo.headerGAM;
  m_undo = Undo{};
}

void TFreeSpaceManager::AllocFromExtent(int32_t e, Request& req) {
  // Free pages are taken in ascending order until the request is met, so reaching the last page
  // means every page before it is already taken.
  const int64_t s = static_cast<int64_t>(e) * m_extentPages;
  for (int64_t r = s; r < s + m_extentPages && req.pages->Count() < req.count; ++r) {
    if (!GetBit(m_pfsMap, r)) continue;
    // The PFS page that holds bit r is the byte index divided by the bytes per PFS page.
    req.pfsDirty[static_cast<size_t>((r >> 3) / m_pfsBytesPerPage)] = 1;
    SetPFS(r, false);
    req.pages->Add(static_cast<int32_t>(r + m_firstExtentPage));
    // In a free extent the first page is free, so this runs once, when the extent is first used.
    // For a uniform request of 3 pages with X = 8, pages 0 to 2 go and the other 5 stay free in
    // the PFS bitmap, but they are reached again only through a hint.
    if (r == s && GAMBit(e)) {
      --m_freeExtentCount;
      SetGAM(e, false);
      if (req.uniform) {
        SetSGAM(e, false);
      } else {
        SetSGAM(e, true);
        ++m_mixedExtentCount;
      }
      req.gamDirty[static_cast<size_t>(e / m_extentsPerGAMPage)] = 1;
    }
    // Taking the last page leaves the extent full, so both of its bits clear.
    if (r == s + m_extentPages - 1) {
      if (SGAMBit(e)) --m_mixedExtentCount;
      SetGAM(e, false);
      SetSGAM(e, false);
      req.gamDirty[static_cast<size_t>(e / m_extentsPerGAMPage)] = 1;
    }
  }
}

int32_t TFreeSpaceManager::AddExtents(int32_t Needed, Request& req) {
  TContainerHeader& h = m_pageFile.Header;
  const int32_t e0 = m_extentCount;
  int32_t k = 0;
  int64_t added = 0;
  // Page numbers must stay within int32_t, which bounds how many extents can be appended.
  const int64_t maxExtents = (INT32_MAX - static_cast<int64_t>(h.PageCount)) / m_extentPages;
  while (added < Needed) {
    if (k >= maxExtents) break;  // the page numbers would no longer fit
    const int32_t e = e0 + k;
    // An extent that starts past what the current PFS or GAM pages cover gets a new bitmap page
    // placed at its own start.
    const bool newPFS = static_cast<int64_t>(e) == static_cast<int64_t>(m_extentsPerPFSPage) * h.PFSPageCount;
    const bool newGAM = static_cast<int64_t>(e) == static_cast<int64_t>(m_extentsPerGAMPage) * h.GAMPageCount;
    const int64_t first = static_cast<int64_t>(e) * m_extentPages;  // relative page
    if (!newPFS && !newGAM) {
      // The bitmaps were filled with "free" when their pages were added.
      added += m_extentPages;
      ++m_freeExtentCount;
    } else {
      ++h.PFSPageCount;
      // New PFS and GAM bytes read free and new SGAM bytes read not mixed, so the later extents in
      // the span need no bit changes.
      m_pfsMap.resize(m_pfsMap.size() + static_cast<size_t>(m_pfsBytesPerPage), 0xFF);
      const int32_t pfsPage = m_pfsPageMap.Empty() ? 1 : m_pfsPageMap.Last() + m_extentsPerPFSPage * m_extentPages;
      m_pfsPageMap.Add(pfsPage);
      // Each push keeps the dirty list as long as its page map, which SavePFS and SaveGAM check.
      req.pfsDirty.push_back(1);
      // The extent's first page is now the PFS page and, with a new GAM page, the next two are the
      // GAM and SGAM pages, so these pages are marked used.
      SetPFS(first, false);
      if (newGAM) {
        ++h.GAMPageCount;
        m_gamMap.resize(m_gamMap.size() + static_cast<size_t>(m_gamBytesPerPage), 0xFF);
        m_sgamMap.resize(m_sgamMap.size() + static_cast<size_t>(m_gamBytesPerPage), 0x00);
        SetPFS(first + 1, false);
        SetPFS(first + 2, false);
        const int32_t gamPage = m_gamPageMap.Empty() ? 2 : m_gamPageMap.Last() + m_extentsPerGAMPage * m_extentPages;
        m_gamPageMap.Add(gamPage);
        req.gamDirty.push_back(1);
      }
      SetGAM(e, false);
      // Because the extent holds bitmap pages it is mixed, and a uniform request cannot use the
      // rest of it.
      SetSGAM(e, true);
      ++m_mixedExtentCount;
      // The extent's GAM/SGAM bits changed, so its GAM page must be written even
      // when no new GAM page came with it.
      req.gamDirty[static_cast<size_t>(e / m_extentsPerGAMPage)] = 1;
      // For a non-uniform request of 10 pages with X = 8 starting at a PFS and GAM boundary, the
      // first extent adds 5 pages and the next adds 8, so k = 2.
      if (!req.uniform) added += newGAM ? m_extentPages - 3 : m_extentPages - 1;
    }
    ++k;
  }
  m_extentCount = e0 + k;
  return k;
}

bool TFreeSpaceManager::GetPages(int32_t Count, int32_t HintPage, bool Uniform, TIntegerArray& Pages) {
  Pages.Clear();
  // A zero or negative count touches no bitmap.
  if (Count <= 0) return true;
  Request req{Count, Uniform, &Pages, std::vector<uint8_t>(static_cast<size_t>(m_pfsPageMap.Count()), 0),
              std::vector<uint8_t>(static_cast<size_t>(m_gamPageMap.Count()), 0)};
  // Uniform requests take only wholly free extents, and other requests also take mixed ones.
  auto wanted = [&](int32_t j) { return GAMBit(j) || (SGAMBit(j) && !Uniform); };
  BeginUndo();
  bool grown = false;
  bool result = true;
  try {
    const int32_t h = (HintPage - m_firstExtentPage) / m_extentPages;
    // The hint's extent is used whatever its GAM and SGAM bits say, which is how free pages left
    // in a uniformly owned extent are reached.
    if (h >= 0 && h < m_extentCount) AllocFromExtent(h, req);
    if ((Uniform && m_freeExtentCount > 0) || (!Uniform && (m_mixedExtentCount > 0 || m_freeExtentCount > 0))) {
      SkipTakenExtents();
      for (int32_t j = m_scanFrom; j < m_extentCount && Pages.Count() < Count; ++j)
        if (wanted(j)) AllocFromExtent(j, req);
    }
    if (Pages.Count() < Count) {
      const int32_t e0 = m_extentCount;
      const int32_t k = AddExtents(Count - Pages.Count(), req);
      // Needed is positive here, so appending nothing means the int32_t page bound was reached.
      if (k == 0) throw ESFSError("TFreeSpaceManager.GetPages - AddExtents does not append any extents.");
      // AddExtents changed only the bitmaps and the header, so the file is grown here to hold the
      // k new extents.
      if (!m_pageFile.AddPages(k * m_extentPages)) {
        result = false;
      } else {
        // Once the file has grown, later failures keep the bitmap changes instead of rolling them
        // back.
        grown = true;
        for (int32_t j = e0; j < m_extentCount && Pages.Count() < Count; ++j)
          if (wanted(j)) AllocFromExtent(j, req);
        if (Pages.Count() < Count) throw ESFSError("TFreeSpaceManager.GetPages - AddExtents appends too small pages.");
      }
    }
    if (result) {
      const auto& v = Pages.Values();
      // Pages is not empty here. Any page at or past PageCount makes the file grow to include it,
      // so page 1030 with 1024 pages adds 7.
      const int32_t m = *std::max_element(v.begin(), v.end());
      if (m > m_pageFile.Header.PageCount - 1 && !m_pageFile.AddPages(m - m_pageFile.Header.PageCount + 1))
        result = false;
    }
  } catch (...) {
    // Before growth the call is undone completely, and after growth the exception propagates with
    // the changes kept.
    if (!grown) {
      RollBack();
      Pages.Clear();
    }
    m_undo = Undo{};
    throw;
  }
  if (!result) {
    if (!grown) RollBack();
    Pages.Clear();
    m_undo = Undo{};
    return false;
  }
  // The log is dropped before writing, so a failing write leaves the in-memory changes in place.
  m_undo = Undo{};
  SaveGAM(req.gamDirty);
  SavePFS(req.pfsDirty);
  return true;
}

int32_t TFreeSpaceManager::LastUsedPage() const {
  // The search starts at the last page that both PageCount and the loaded PFS bits cover.
  int64_t r = static_cast<int64_t>(m_pageFile.Header.PageCount) - m_firstExtentPage - 1;
  r = std::min<int64_t>(r, static_cast<int64_t>(m_pfsMap.size()) * 8 - 1);
  while (r >= 0) {
    // Whole bytes of free pages are skipped at once.
    if ((r & 7) == 7 && m_pfsMap[static_cast<size_t>(r >> 3)] == 0xFF) {
      // From r = 15, if byte 1 is 0xFF, the walk jumps straight to r = 7.
      r -= 8;
      continue;
    }
    if (!GetBit(m_pfsMap, r)) return static_cast<int32_t>(r + m_firstExtentPage);
    --r;
  }
  return 0;
}

void TFreeSpaceManager::ReleaseExtentIfEmpty(int32_t e, std::vector<uint8_t>& gamDirty) {
  // Any page still in use leaves the extent as it is.
  const int64_t s = static_cast<int64_t>(e) * m_extentPages;
  for (int64_t r = s; r < s + m_extentPages; ++r)
    if (!GetBit(m_pfsMap, r)) return;
  if (SGAMBit(e)) --m_mixedExtentCount;
  // SetGAM also pulls m_scanFrom back, so the next scan finds this extent.
  if (!GAMBit(e)) ++m_freeExtentCount;
  SetGAM(e, true);
  SetSGAM(e, false);
  gamDirty[static_cast<size_t>(e / m_extentsPerGAMPage)] = 1;
}

void TFreeSpaceManager::FreePages(TIntegerArray& Pages, bool Cut) {
  if (Pages.Empty()) return;
  // The flags record which extents and bitmap pages the loop changed, so only those are checked
  // and written.
  std::vector<uint8_t> touched(static_cast<size_t>(m_extentCount), 0);
  std::vector<uint8_t> pfsDirty(static_cast<size_t>(m_pfsPageMap.Count()), 0);
  std::vector<uint8_t> gamDirty(static_cast<size_t>(m_gamPageMap.Count()), 0);
  const int32_t pageCount = m_pageFile.Header.PageCount;
  const int64_t covered = static_cast<int64_t>(m_extentCount) * m_extentPages;
  // The last used page before freeing shows whether the freed pages ended the file.
  const int32_t a = LastUsedPage();
  Pages.Sort(false);
  for (int32_t p : Pages.Values()) {
    const int64_t r = static_cast<int64_t>(p) - m_firstExtentPage;
    // Neither the header page, pages outside the extents nor bitmap pages can be
    // given back: a damaged page map must not free them.
    if (r < 0 || p >= pageCount || r >= covered || IsBitmapPage(p)) continue;
    // Freeing a page twice sets the same bit again and has no further effect.
    SetPFS(r, true);
    touched[static_cast<size_t>(r / m_extentPages)] = 1;
    pfsDirty[static_cast<size_t>((r >> 3) / m_pfsBytesPerPage)] = 1;
  }
  for (int32_t e = 0; e < m_extentCount; ++e)
    if (touched[static_cast<size_t>(e)]) ReleaseExtentIfEmpty(e, gamDirty);
  SaveGAM(gamDirty);
  SavePFS(pfsDirty);
  // The file ends after the last page still in use (free pages that were free
  // before this call included); the cut pages stay counted and marked free.
  const int32_t b = LastUsedPage();
  // With 4096-byte pages and a last used page of 9 after freeing, the file is cut to 40960 bytes.
  if (Cut && b < a) {
    const int64_t cut = (static_cast<int64_t>(b) + 1) * m_pageSize;
    m_pageFile.Truncate(cut);
  }
}

void TFreeSpaceManager::TakePages(std::span<const int32_t> Pages) {
  if (Pages.empty()) return;
  std::vector<uint8_t> pfsDirty(static_cast<size_t>(m_pfsPageMap.Count()), 0);
  std::vector<uint8_t> gamDirty(static_cast<size_t>(m_gamPageMap.Count()), 0);
  std::vector<int32_t> extents;
  for (int32_t p : Pages) {
    const int64_t r = static_cast<int64_t>(p) - m_firstExtentPage;
    SetPFS(r, false);
    pfsDirty[static_cast<size_t>((r >> 3) / m_pfsBytesPerPage)] = 1;
    extents.push_back(static_cast<int32_t>(r / m_extentPages));
  }
  // Sorting and removing duplicates visits each extent once, even when several pages fall in it.
  std::sort(extents.begin(), extents.end());
  extents.erase(std::unique(extents.begin(), extents.end()), extents.end());
  for (int32_t e : extents) {
    const int64_t s = static_cast<int64_t>(e) * m_extentPages;
    bool full = true;
    for (int64_t r = s; r < s + m_extentPages && full; ++r) full = !GetBit(m_pfsMap, r);
    const bool wasFree = GAMBit(e);
    const bool wasMixed = SGAMBit(e);
    if (full) {
      SetGAM(e, false);
      SetSGAM(e, false);
      m_freeExtentCount -= wasFree ? 1 : 0;
      m_mixedExtentCount -= wasMixed ? 1 : 0;
    } else if (wasFree || !wasMixed) {
      // Free before, or taken as a whole by one file that left pages free: it
      // holds pages of several owners now, and its free pages serve anyone.
      SetGAM(e, false);
      SetSGAM(e, true);
      m_freeExtentCount -= wasFree ? 1 : 0;
      ++m_mixedExtentCount;
    } else {
      continue;  // mixed with free pages left: it stays so
    }
    gamDirty[static_cast<size_t>(e / m_extentsPerGAMPage)] = 1;
  }
  SaveGAM(gamDirty);
  SavePFS(pfsDirty);
}

TFreeSpaceManager::TShrink TFreeSpaceManager::Shrink() {
  TContainerHeader& h = m_pageFile.Header;
  int32_t last = 0;  // the last page in use that is not a bitmap page
  // Bitmap pages are skipped, so one at the end of the file does not keep its extent on its own.
  for (int32_t p = LastUsedPage(); p >= m_firstExtentPage; --p) {
    if (!IsPageFree(p) && !IsBitmapPage(p)) {
      last = p;
      break;
    }
  }
  // With first extent page 1, X = 8 and last = 20, keep = 19 / 8 + 1 = 3.
  const int32_t keep =
      std::max<int32_t>(1, last < m_firstExtentPage ? 1 : (last - m_firstExtentPage) / m_extentPages + 1);
  TShrink result;
  if (keep >= m_extentCount) {
    result.FileSize = (static_cast<int64_t>(LastUsedPage()) + 1) * m_pageSize;
    return result;
  }
  // These are the bitmap pages needed for keep extents, rounded up, and the ones after them are
  // reported as dropped.
  const int32_t pfsPages = (keep + m_extentsPerPFSPage - 1) / m_extentsPerPFSPage;
  const int32_t gamPages = (keep + m_extentsPerGAMPage - 1) / m_extentsPerGAMPage;
  for (int32_t i = pfsPages; i < m_pfsPageMap.Count(); ++i) result.DroppedBitmapPages.push_back(m_pfsPageMap[i]);
  for (int32_t j = gamPages; j < m_gamPageMap.Count(); ++j) {
    result.DroppedBitmapPages.push_back(m_gamPageMap[j]);
    result.DroppedBitmapPages.push_back(m_gamPageMap[j] + 1);
  }
  // The extents given up read free in the bitmap pages that stay.
  std::vector<uint8_t> pfsDirty(static_cast<size_t>(pfsPages), 0);
  std::vector<uint8_t> gamDirty(static_cast<size_t>(gamPages), 0);
  const int64_t pfsBits = static_cast<int64_t>(pfsPages) * m_pfsBytesPerPage * 8;
  const int64_t gamBits = static_cast<int64_t>(gamPages) * m_gamBytesPerPage * 8;
  // Bits already free are skipped and leave their page clean.
  for (int64_t r = static_cast<int64_t>(keep) * m_extentPages; r < pfsBits; ++r) {
    if (GetBit(m_pfsMap, r)) continue;
    SetPFS(r, true);
    pfsDirty[static_cast<size_t>((r >> 3) / m_pfsBytesPerPage)] = 1;
  }
  for (int64_t e = keep; e < gamBits; ++e) {
    if (GetBit(m_gamMap, e) && !GetBit(m_sgamMap, e)) continue;
    SetGAM(e, true);
    SetSGAM(e, false);
    gamDirty[static_cast<size_t>(e / m_extentsPerGAMPage)] = 1;
  }
  // The page maps are cut before saving so that their length matches the dirty lists, which
  // SavePFS and SaveGAM require.
  m_pfsMap.resize(static_cast<size_t>(pfsPages) * static_cast<size_t>(m_pfsBytesPerPage));
  m_gamMap.resize(static_cast<size_t>(gamPages) * static_cast<size_t>(m_gamBytesPerPage));
  m_sgamMap.resize(static_cast<size_t>(gamPages) * static_cast<size_t>(m_gamBytesPerPage));
  m_pfsPageMap.SetCount(pfsPages);
  m_gamPageMap.SetCount(gamPages);
  m_extentCount = keep;
  m_scanFrom = 0;
  CountExtents();
  h.PFSPageCount = pfsPages;
  h.GAMPageCount = gamPages;
  // PageCount ends at the last kept extent, and the header is written before the bitmap pages.
  h.PageCount = m_firstExtentPage + keep * m_extentPages;
  m_pageFile.SaveHeader();
  SaveGAM(gamDirty);
  SavePFS(pfsDirty);
  // The file ends after the last page in use; the pages after it stay counted and free.
  result.FileSize = (static_cast<int64_t>(LastUsedPage()) + 1) * m_pageSize;
  return result;
}

void TFreeSpaceManager::SavePFS(const std::vector<uint8_t>& dirty) {
  // Entry i of the dirty list stands for PFS page i.
  if (dirty.size() != static_cast<size_t>(m_pfsPageMap.Count()))
    throw ESFSError("TFreeSpaceManager.SavePFS - pages.ItemCount <> PFSPageMap.ItemCount!");
  TPageRecord page;
  for (size_t i = 0; i < dirty.size(); ++i) {
    if (!dirty[i]) continue;
    // The record is reset for each page, and only the bitmap bytes are copied into it.
    m_pageFile.InitPageRecord(page);
    page.Header.PageType = ptPFS;
    std::memcpy(page.Data.data(), m_pfsMap.data() + i * m_pfsBytesPerPage, static_cast<size_t>(m_pfsBytesPerPage));
    const int32_t p = m_pfsPageMap[static_cast<int32_t>(i)];
    if (!m_pageFile.WritePage(page, p, {}, m_pfsBytesPerPage))
      throw ESFSError("TFreeSpaceManager.SavePFS - can not save page, pageNo = " + std::to_string(p));
  }
}

void TFreeSpaceManager::SaveGAM(const std::vector<uint8_t>& dirty) {
  if (dirty.size() != static_cast<size_t>(m_gamPageMap.Count()))
    throw ESFSError("TFreeSpaceManager.SaveGAM - pages.ItemCount <> GAMPageMap.ItemCount!");
  TPageRecord page;
  for (size_t j = 0; j < dirty.size(); ++j) {
    if (!dirty[j]) continue;
    const int32_t g = m_gamPageMap[static_cast<int32_t>(j)];
    m_pageFile.InitPageRecord(page);
    page.Header.PageType = ptGAM;
    // A GAM page and its SGAM partner at g + 1 are written together from the same slice of their
    // two maps.
    std::memcpy(page.Data.data(), m_gamMap.data() + j * m_gamBytesPerPage, static_cast<size_t>(m_gamBytesPerPage));
    if (!m_pageFile.WritePage(page, g, {}, m_gamBytesPerPage))
      throw ESFSError("TFreeSpaceManager.SaveGAM - can not save page, pageNo = " + std::to_string(g));
    m_pageFile.InitPageRecord(page);
    page.Header.PageType = ptSGAM;
    std::memcpy(page.Data.data(), m_sgamMap.data() + j * m_gamBytesPerPage, static_cast<size_t>(m_gamBytesPerPage));
    if (!m_pageFile.WritePage(page, g + 1, {}, m_gamBytesPerPage))
      throw ESFSError("TFreeSpaceManager.SaveGAM - can not save SGAM page, pageNo = " + std::to_string(g));
  }
}

}  // namespace qb
