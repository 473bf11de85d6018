/*
 * Checks an open container by reading it once and fills a TCheckReport with problem lines and
 * counts. Checker::Run makes four passes in a fixed order: bitmap pages, directory pages, then
 * each directory entry with its map pages, data pages and stream blocks, and last the allocation.
 * The first three passes record every page they meet through Use, in m_refs (how often) and
 * m_owner (who first). The allocation pass compares those counts with the free-space bitmaps, so
 * it must run last. An entry that gains problems while it is checked is listed as damaged, with
 * its first problem.
 */
#include "container/ContainerCheck.h"

#include <exception>
#include <string>

#include "container/Checksum.h"
#include "container/DIRArray.h"
#include "container/DIRManager.h"
#include "container/FreeSpaceManager.h"
#include "container/PageFileManager.h"
#include "container/SFSAdvancedFileStream.h"
#include "container/SFSError.h"
#include "container/SingleFileSystem.h"
#include "container/UserFilePageMapManager.h"

namespace qb {

namespace {

// Turns a page-file read error code into the text of a problem line; codes not listed keep their
// number in the text.
std::string PageText(int32_t code) {
  switch (code) {
    case prHeaderReadShort: return "page header cannot be read";
    case prDataReadShort: return "page data cannot be read";
    case prChecksumMismatch: return "page checksum mismatch";
    default: return "page cannot be read (code " + std::to_string(code) + ")";
  }
}

class Checker {
 public:
  Checker(TSingleFileSystem& fs, const std::string& filePassword, TCheckReport& report)
      : m_fs(fs), m_pf(fs.PageFile()), m_free(fs.FreeSpace()), m_password(filePassword), m_report(report) {
    // One use counter and one owner name per page, indexed by page number; a negative PageCount
    // gives empty tables, which is why Use range-checks before indexing.
    m_refs.assign(static_cast<size_t>(std::max(m_pf.Header.PageCount, 0)), 0);
    m_owner.assign(m_refs.size(), {});
    // m_page is the one record every Verify reads into.
    m_pf.InitPageRecord(m_page);
  }

  void Run() {
    CheckBitmapPages();
    CheckDirectoryPages();
    CheckEntries();
    CheckAllocation();
  }

 private:
  void Problem(const std::string& text) { m_report.Problems.push_back(text); }
  // Entry `index` is damaged when problems were found since `before`.
  void NoteDamage(int32_t index, size_t before) {
    // Only the first problem since `before` is kept, and std::map::emplace leaves an entry already
    // listed as it is.
    if (m_report.Problems.size() > before) m_report.DamagedEntries.emplace(index, m_report.Problems[before]);
  }

  // Records a use of a page; false (with a problem) when it cannot be a page.
  bool Use(int32_t page, const std::string& owner) {
    // Pages before FirstExtentPage or at or past PageCount have no slot in m_refs and cannot
    // belong to anything.
    if (page < m_pf.Header.FirstExtentPage || page >= m_pf.Header.PageCount) {
      Problem(owner + ": page " + std::to_string(page) + " lies outside the container");
      return false;
    }
    auto& n = m_refs[static_cast<size_t>(page)];
    // Example: a page first used by "\a (map)" and then by "\b" reports "page N is used twice: by
    // \a (map) and by \b"; a third use adds no line. Only a first use returns true, so each page
    // is verified at most once.
    if (++n == 2)
      Problem("page " + std::to_string(page) + " is used twice: by " + m_owner[static_cast<size_t>(page)] + " and by " +
              owner);
    else if (n == 1)
      m_owner[static_cast<size_t>(page)] = owner;
    return n == 1;
  }

  // Reads a page's checksum (no deciphering); expects a page type.
  void Verify(int32_t page, uint8_t type, int32_t size, const std::string& owner) {
    // On a failed read, the type and checksum kind of the stale m_page are not looked at.
    if (!m_pf.ReadPage(m_page, page, true, {}, size)) {
      Problem(owner + ": page " + std::to_string(page) + ": " + PageText(m_pf.LastError()));
      return;
    }
    if (m_page.Header.PageType != type)
      Problem(owner + ": page " + std::to_string(page) + " has page type " + std::to_string(m_page.Header.PageType) +
              ", expected " + std::to_string(type));
    // A reader accepts any data under a kind it does not know: such a page is
    // not protected by a checksum at all.
    if (m_page.Header.ChecksumKind != kChecksumXor && m_page.Header.ChecksumKind != kChecksumCrc16)
      Problem(owner + ": page " + std::to_string(page) + " has the unknown checksum kind " +
              std::to_string(m_page.Header.ChecksumKind));
  }

  void CheckBitmapPages() {
    const int32_t x = m_pf.Header.ExtentPageCount;
    const TIntegerArray& pfs = m_free.PFSPageMap();
    const TIntegerArray& gam = m_free.GAMPageMap();
    if (pfs.Count() != m_pf.Header.PFSPageCount) Problem("header: PFS page count does not match the bitmap pages");
    if (gam.Count() != m_pf.Header.GAMPageCount) Problem("header: GAM page count does not match the bitmap pages");
    for (int32_t i = 0; i < pfs.Count(); ++i) {
      // Example: with x = 8 and 100 extents per PFS page, PFS page 0 must sit at page 1 and PFS
      // page 1 at page 801.
      const int32_t expect = 1 + i * m_free.ExtentsPerPFSPage() * x;
      if (pfs[i] != expect) Problem("PFS page " + std::to_string(i) + " is not at page " + std::to_string(expect));
      if (Use(pfs[i], "PFS bitmap")) Verify(pfs[i], ptPFS, m_free.PFSBytesPerPage(), "PFS bitmap");
      // A bitmap page must itself be marked in use, or a later allocation could hand it out.
      if (m_free.IsPageFree(pfs[i])) Problem("PFS page " + std::to_string(pfs[i]) + " is marked free");
    }
    for (int32_t j = 0; j < gam.Count(); ++j) {
      // Each GAM page is followed directly by its SGAM page, so both pages are counted and
      // verified, and both must be marked in use.
      const int32_t expect = 2 + j * m_free.ExtentsPerGAMPage() * x;
      if (gam[j] != expect) Problem("GAM page " + std::to_string(j) + " is not at page " + std::to_string(expect));
      if (Use(gam[j], "GAM bitmap")) Verify(gam[j], ptGAM, m_free.GAMBytesPerPage(), "GAM bitmap");
      if (Use(gam[j] + 1, "SGAM bitmap")) Verify(gam[j] + 1, ptSGAM, m_free.GAMBytesPerPage(), "SGAM bitmap");
      for (int32_t p : {gam[j], gam[j] + 1})
        if (m_free.IsPageFree(p)) Problem("bitmap page " + std::to_string(p) + " is marked free");
    }
  }

  void CheckDirectoryPages() {
    const TDIRManager& dir = m_fs.DIR();
    for (int32_t k = 0; k < dir.DIRPageMap().Count(); ++k)
      if (Use(dir.DIRPageMap()[k], "directory"))
        Verify(dir.DIRPageMap()[k], ptDirectory, dir.PageDataBytes(), "directory");
  }

  void CheckEntries() {
    const TDIRArray& items = m_fs.DIR().Items();
    for (int32_t i = 0; i < items.Count(); ++i) {
      // Every record is visited, deleted ones included; a deleted record must have given up its
      // page map and is otherwise skipped.
      TDIRRecord rec = items.Item(i);
      const std::string path = items.BuildPath(i);
      if (rec.Deleted != 0) {
        if (rec.FirstMapPageNo != -1) Problem("deleted record " + std::to_string(i) + " still holds pages");
        continue;
      }
      // ParentID -1 is the root; any other value must name a live folder record. This problem
      // comes before problemsBefore is taken, so it does not mark the entry damaged.
      if (rec.ParentID != -1 && (rec.ParentID < 0 || rec.ParentID >= items.Count() ||
                                 items.Item(rec.ParentID).Deleted != 0 || items.Item(rec.ParentID).IsDirectory == 0))
        Problem(path + ": its folder (record " + std::to_string(rec.ParentID) + ") is missing");
      const size_t problemsBefore = m_report.Problems.size();
      // The name is checked before the folder branch, because folders leave through continue and
      // would never reach the last NoteDamage.
      if (!sfspath::IsValidName(rec.FileName)) {
        Problem(path + ": " + sfspath::kInvalidName);
        NoteDamage(i, problemsBefore);
      }
      if (rec.IsDirectory != 0) {
        ++m_report.Folders;
        if (rec.FirstMapPageNo != -1) Problem(path + ": a folder holds pages");
        continue;
      }
      ++m_report.Files;
      if (rec.Size < 0) Problem(path + ": negative size");
      // NoteDamage here also picks up a negative size or a bad name found above.
      if (rec.FirstMapPageNo == -1) {
        if (rec.Size > 0) Problem(path + ": " + std::to_string(rec.Size) + " bytes but no page map");
        NoteDamage(i, problemsBefore);
        continue;
      }
      TIntegerArray* maps = nullptr;
      TIntegerArray* data = nullptr;
      try {
        // When the map chain cannot be read, none of the entry's pages are counted, so
        // CheckAllocation may report them as leaked.
        m_fs.PageMaps().GetMaps(rec, maps, data);
      } catch (const std::exception& e) {
        Problem(path + ": page map: " + e.what());
        NoteDamage(i, problemsBefore);
        continue;
      }
      const TIntegerArray mapPages = *maps;
      const TIntegerArray dataPages = *data;
      for (int32_t p : mapPages.Values())
        if (Use(p, path + " (map)")) Verify(p, ptMap, -1, path + " (map)");
      // pagesOk turns false only when Verify of a data page adds a problem; pages skipped by Use
      // leave it unchanged.
      bool pagesOk = true;
      for (int32_t p : dataPages.Values()) {
        if (!Use(p, path)) continue;
        const size_t before = m_report.Problems.size();
        Verify(p, ptData, -1, path);
        if (m_report.Problems.size() != before) pagesOk = false;
      }
      // Below a damaged name the path leads elsewhere: the blocks cannot be read by it.
      if (pagesOk && ReachableByPath(i)) CheckBlocks(path, rec);
      // Everything found since problemsBefore counts against the entry: name, size, map, page or
      // block problems.
      NoteDamage(i, problemsBefore);
    }
  }

  // No name from the record up to the root is damaged (a broken parent chain is
  // reported on its own).
  bool ReachableByPath(int32_t index) const {
    const TDIRArray& items = m_fs.DIR().Items();
    // The walk ends at the root, at an index outside the table or after Count() + 1 steps. A
    // parent loop with valid names therefore counts as reachable.
    for (int32_t steps = 0; index >= 0 && index < items.Count() && steps <= items.Count(); ++steps) {
      const TDIRRecord& rec = items.Item(index);
      if (!sfspath::IsValidName(rec.FileName)) return false;
      index = rec.ParentID;
    }
    return true;
  }

  void CheckBlocks(const std::string& path, const TDIRRecord& rec) {
    std::string password;
    // When the file's own password does not match, the file is listed in Unchecked rather than as
    // a problem.
    if (rec.Encrypted != 0) {
      if (!m_fs.DIR().CheckItemPassword(path, m_password)) {
        m_report.Unchecked.push_back(path);
        return;
      }
      password = m_password;
    }
    try {
      // A file that cannot be opened gives one problem line. A block that fails is reported and
      // the following blocks are still tried; Blocks counts every block tried.
      TSFSAdvancedFileStream s(&m_fs, path, fmOpenRead, password, "", "", TSFSCompressionLevel::sfsNone);
      for (int32_t b = 0; b < s.BlockCount(); ++b) {
        ++m_report.Blocks;
        try {
          s.LoadBlock(b);
        } catch (const std::exception& e) {
          Problem(path + ": block " + std::to_string(b) + ": " + e.what());
        }
      }
    } catch (const std::exception& e) {
      Problem(path + ": " + e.what());
    }
  }

  void CheckAllocation() {
    const int32_t first = m_pf.Header.FirstExtentPage;
    const int32_t x = m_pf.Header.ExtentPageCount;
    // Past extentArea no page counts as in use, whatever the bitmap holds. Example: first = 8, 10
    // extents of 8 pages give 88, so a referenced page 90 is reported as marked free.
    const int32_t extentArea = first + m_free.ExtentCount() * x;
    // A page that is referenced but free is reported with its first owner; a page in use that
    // nothing references is reported as leaked.
    for (int32_t p = first; p < m_pf.Header.PageCount; ++p) {
      const bool used = p < extentArea && !m_free.IsPageFree(p);
      const int refs = m_refs[static_cast<size_t>(p)];
      if (used) ++m_report.PagesInUse;
      if (refs > 0 && !used)
        Problem("page " + std::to_string(p) + " (" + m_owner[static_cast<size_t>(p)] + ") is marked free");
      if (refs == 0 && used)
        Problem("page " + std::to_string(p) + " is marked in use but nothing refers to it (leaked)");
    }
    // A set GAM bit requires all x pages of the extent to be free. A set SGAM bit requires a clear
    // GAM bit and at least one free page. Example with x = 8: SGAM set with 3 pages free is
    // accepted, with 0 free it is reported.
    for (int32_t e = 0; e < m_free.ExtentCount(); ++e) {
      int32_t freePages = 0;
      for (int32_t k = 0; k < x; ++k) freePages += m_free.IsPageFree(first + e * x + k) ? 1 : 0;
      if (m_free.GAMBit(e) && freePages != x)
        Problem("extent " + std::to_string(e) + " is marked free but has pages in use");
      if (m_free.SGAMBit(e) && (m_free.GAMBit(e) || freePages == 0))
        Problem("extent " + std::to_string(e) + " is marked mixed with free pages but is not");
    }
  }

  TSingleFileSystem& m_fs;
  TPageFileManager& m_pf;
  TFreeSpaceManager& m_free;
  std::string m_password;
  TCheckReport& m_report;
  std::vector<int> m_refs;
  std::vector<std::string> m_owner;
  TPageRecord m_page;
};

}  // namespace

// The checker writes straight into `report`, which is then returned by value.
TCheckReport CheckContainer(TSingleFileSystem& FileSystem, const std::string& FilePassword) {
  TCheckReport report;
  Checker(FileSystem, FilePassword, report).Run();
  return report;
}

}  // namespace qb
