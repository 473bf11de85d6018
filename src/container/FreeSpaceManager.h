#pragma once

// The page allocator (docs/media-format.md, "Allocation bitmaps"): pages are
// grouped in extents; a PFS bitmap marks free pages, a GAM bitmap free extents and
// an SGAM bitmap mixed extents that still have free pages. Small objects take
// single pages from mixed extents, large ones whole extents (uniform).

#include <cstdint>
#include <span>
#include <vector>

#include "container/IntegerArray.h"

namespace qb {

class TPageFileManager;

// Thread-safety: none; one thread uses a container at a time.
class TFreeSpaceManager {
 public:
  // Computes the geometry from the page file's header and loads the bitmaps.
  // Throws "TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!",
  // "TFreeSpaceManager.Create - GAMPageCount * FPageSize < FExtentCount!" and the
  // LoadPFS/LoadGAM page messages on damaged containers.
  // REQUIRES: PageFile outlives this object.
  explicit TFreeSpaceManager(TPageFileManager& PageFile);

  // Allocates Count pages into Pages (cleared first), in the order found
  // (ascending within an extent): first from the hint page's extent, then from free
  // (and, unless Uniform, mixed) extents, then from new extents added at the end.
  // The changed bitmap pages are written before returning. Returns false when the
  // container could not be extended; the bitmaps, the counters and the header are
  // then as they were before the call, and Pages is empty.
  [[nodiscard]] bool GetPages(int32_t Count, int32_t HintPage, bool Uniform, TIntegerArray& Pages);
  // Marks the listed pages free (Pages is sorted descending in place), releases
  // extents that became empty, writes the changed bitmap pages, and cuts the
  // container file after the last page still in use when the freed pages ended
  // it (unless Cut is false). PageCount does not change. Page numbers outside the
  // extent area, at or beyond PageCount, or naming a bitmap page are ignored.
  void FreePages(TIntegerArray& Pages, bool Cut = true);
  // Marks the listed pages in use: an extent left without free pages is full,
  // any other one they went into is mixed (its free pages serve any request).
  // The changed bitmap pages are written.
  // REQUIRES: every page is free and lies in the extent area.
  void TakePages(std::span<const int32_t> Pages);

  // What Shrink leaves to the page file: the size to cut the file to and the
  // bitmap pages the cut drops (their old bytes belong to the committed state).
  struct TShrink {
    int64_t FileSize = 0;
    std::vector<int32_t> DroppedBitmapPages;
  };
  // Gives up the extents after the last page in use other than a bitmap page:
  // PageCount, the bitmap page counts and the bitmaps end with the extent that
  // holds it (the bits of the extents given up inside the last bitmap pages kept
  // read free, as AddExtents expects), and the header and the changed bitmap pages
  // are written. Does not cut the file (see TShrink).
  TShrink Shrink();

  // Highest page number in use (PFS bit 0), 0 when none.
  int32_t LastUsedPage() const;
  bool IsPageFree(int32_t PageNo) const;
  bool IsBitmapPage(int32_t PageNo) const;

  int32_t PFSBytesPerPage() const { return m_pfsBytesPerPage; }
  int32_t ExtentsPerPFSPage() const { return m_extentsPerPFSPage; }
  int32_t GAMBytesPerPage() const { return m_gamBytesPerPage; }
  int32_t ExtentsPerGAMPage() const { return m_extentsPerGAMPage; }
  int32_t ExtentCount() const { return m_extentCount; }
  int32_t FreeExtentCount() const { return m_freeExtentCount; }
  int32_t MixedExtentCount() const { return m_mixedExtentCount; }
  const TIntegerArray& PFSPageMap() const { return m_pfsPageMap; }
  const TIntegerArray& GAMPageMap() const { return m_gamPageMap; }
  bool GAMBit(int32_t extent) const { return GetBit(m_gamMap, extent); }
  bool SGAMBit(int32_t extent) const { return GetBit(m_sgamMap, extent); }

 private:
  struct Request {
    int32_t count;
    bool uniform;
    TIntegerArray* pages;
    std::vector<uint8_t> pfsDirty;
    std::vector<uint8_t> gamDirty;
  };
  // Undo log of one GetPages call: bytes changed in the bitmaps and the sizes and
  // counters before the call.
  struct Undo {
    bool active = false;
    std::vector<std::pair<size_t, uint8_t>> pfs, gam, sgam;
    size_t pfsSize = 0, gamSize = 0, sgamSize = 0;
    int32_t pfsPages = 0, gamPages = 0;
    int32_t extentCount = 0, freeExtents = 0, mixedExtents = 0;
    int32_t headerPFS = 0, headerGAM = 0;
  };

  void LoadPFS();
  void LoadGAM();
  void CountExtents();
  void SavePFS(const std::vector<uint8_t>& dirty);
  void SaveGAM(const std::vector<uint8_t>& dirty);
  void AllocFromExtent(int32_t e, Request& req);
  int32_t AddExtents(int32_t Needed, Request& req);
  void ReleaseExtentIfEmpty(int32_t e, std::vector<uint8_t>& gamDirty);
  void BeginUndo();
  void RollBack();

  static bool GetBit(const std::vector<uint8_t>& map, int64_t bit) {
    return (map[static_cast<size_t>(bit >> 3)] >> (bit & 7)) & 1;
  }
  void SetBit(std::vector<uint8_t>& map, std::vector<std::pair<size_t, uint8_t>>& log, int64_t bit, bool value);
  void SetPFS(int64_t r, bool v) { SetBit(m_pfsMap, m_undo.pfs, r, v); }
  void SetGAM(int64_t e, bool v) {
    if (v && e < m_scanFrom) m_scanFrom = static_cast<int32_t>(e);
    SetBit(m_gamMap, m_undo.gam, e, v);
  }
  void SetSGAM(int64_t e, bool v) {
    if (v && e < m_scanFrom) m_scanFrom = static_cast<int32_t>(e);
    SetBit(m_sgamMap, m_undo.sgam, e, v);
  }
  // Moves m_scanFrom to the first extent with a GAM or an SGAM bit.
  void SkipTakenExtents();

  TPageFileManager& m_pageFile;
  int32_t m_pageSize = 0;
  int32_t m_dataSize = 0;     // D
  int32_t m_extentPages = 0;  // X
  int32_t m_firstExtentPage = 1;
  int32_t m_pfsBytesPerPage = 0;
  int32_t m_extentsPerPFSPage = 0;
  int32_t m_gamBytesPerPage = 0;
  int32_t m_extentsPerGAMPage = 0;
  int32_t m_extentCount = 0;
  int32_t m_freeExtentCount = 0;
  int32_t m_mixedExtentCount = 0;
  std::vector<uint8_t> m_pfsMap;
  std::vector<uint8_t> m_gamMap;
  std::vector<uint8_t> m_sgamMap;
  // No extent before this one has a GAM or an SGAM bit: the search for pages
  // starts here instead of at extent 0, with the same result.
  int32_t m_scanFrom = 0;
  TIntegerArray m_pfsPageMap;
  TIntegerArray m_gamPageMap;
  Undo m_undo;
};

}  // namespace qb
