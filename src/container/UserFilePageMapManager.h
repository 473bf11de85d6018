#pragma once

// Page maps of stored files (docs/media-format.md, "Page maps"): a chain of map
// pages, starting at a directory record's FirstMapPageNo, lists the file's data
// pages in order. This class reads, caches, grows and shrinks those chains and
// translates byte ranges into data pages; it never copies file bytes.

#include <cstdint>
#include <map>
#include <memory>

#include "container/DirectoryRecord.h"
#include "container/IntegerArray.h"

namespace qb {

class TPageFileManager;
class TFreeSpaceManager;

// Thread-safety: none; one thread uses a container at a time.
// Every operation takes the caller's copy of a directory record, reads its Size
// and may change its FirstMapPageNo; the caller writes the record back.
class TUserFilePageMapManager {
 public:
  // REQUIRES: PageFile and FreeSpace outlive this object.
  TUserFilePageMapManager(TPageFileManager& PageFile, TFreeSpaceManager& FreeSpace);
  ~TUserFilePageMapManager();
  TUserFilePageMapManager(const TUserFilePageMapManager&) = delete;
  TUserFilePageMapManager& operator=(const TUserFilePageMapManager&) = delete;

  // Data pages needed for Size bytes: ceil(Size / (PageSize - 32)); 0 for Size <= 0.
  int32_t PagesForSize(int64_t Size) const;

  // The file's map pages and data pages (the first N map entries, N =
  // PagesForSize(FileRec.Size)), from the cache or read from the chain. The arrays
  // belong to the cache and stay valid until the next call of any operation here.
  // Throws "TUserFilePageMapManager.GetMaps - Invalid parameter
  // FileRec.FirstMapPageNo" (no map), "... - Error on reading map page.", "... -
  // Invalid page No in map chain." (chain ends early, or names a page outside the
  // container's data area).
  void GetMaps(TDIRRecord& FileRec, TIntegerArray*& UFPMMap, TIntegerArray*& FileMap);

  // Adds PageCount data pages at the end of the file, and the map pages they need,
  // and writes the changed map pages; with WriteEmpty every new data page is
  // written as a plain zero page. On failure returns false with LastError -17
  // (the container could not grow) or the page file's write code; the pages this
  // call allocated are then given back and the map is as before.
  // Throws "TUserFilePageMapManager.AppendPages - PageCount <= 0." for PageCount <= 0.
  [[nodiscard]] bool AppendPages(TDIRRecord& FileRec, int32_t PageCount, bool WriteEmpty);
  // Frees the last PageCount data pages and the map pages no longer needed; a file
  // left without data pages loses its map (FirstMapPageNo -1).
  // Throws "TUserFilePageMapManager.DeletePagesFromEOF - File map not exists.".
  void DeletePagesFromEOF(TDIRRecord& FileRec, int32_t PageCount);
  // Makes the data page count fit NewSize bytes (FileRec.Size is not changed).
  // False when growing failed (LastError as for AppendPages).
  [[nodiscard]] bool Resize(TDIRRecord& FileRec, bool WriteEmpty, int64_t NewSize);
  // The data pages holding bytes Offset .. Offset + Count of the file into Pages,
  // growing the file first when Extend and the range ends beyond FileRec.Size.
  // When the end is a multiple of the data size the list names one page past the
  // range if the file has it. False when growing failed.
  [[nodiscard]] bool GetPageRange(TDIRRecord& FileRec, bool Extend, TIntegerArray& Pages, int32_t Count,
                                  int64_t Offset);

  // Moves the file's pages: every map or data page named in Moved (old page ->
  // new page) is replaced by its new page in the chain, and the map pages are
  // written anew at their places (FirstMapPageNo changes when the first one
  // moved). Data bytes are not copied, and the old pages are not freed.
  // Throws as GetMaps, and when a map page cannot be written.
  void Relocate(TDIRRecord& FileRec, const std::map<int32_t, int32_t>& Moved);

  int32_t EntriesPerMapPage() const { return m_entriesPerMapPage; }
  int32_t LastError() const { return m_lastError; }

 private:
  void ApplyCacheLimit();
  void WriteMapPages(const TIntegerArray& maps, const TIntegerArray& data, int32_t first, int32_t count);
  void Forget(int32_t firstMapPageNo);
  bool ValidPage(int32_t pageNo) const;

  TPageFileManager& m_pageFile;
  int32_t m_lastError = 0;
  TFreeSpaceManager& m_freeSpace;
  std::map<int32_t, std::unique_ptr<TIntegerArray>> m_ufpmMaps;  // FirstMapPageNo -> map pages
  std::map<int32_t, std::unique_ptr<TIntegerArray>> m_fileMaps;  // FirstMapPageNo -> data pages
  int32_t m_entriesPerMapPage = 0;
  TIntegerArray m_scratch;
};

}  // namespace qb
