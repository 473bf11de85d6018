/*
 * Checks how the free-space manager hands out and takes back pages of a container with 4096-byte
 * pages and 8-page extents, both in memory and in the bitmap pages it writes. Each test builds a
 * container through the page-file manager, wraps it in a free-space manager, calls GetPages and
 * FreePages, and then inspects counters, header fields and raw file bytes. Several tests reopen
 * the file to check that the stored header and bitmaps alone give back the same state. Pages 1, 2
 * and 3 of the first extent serve as the PFS, GAM and SGAM pages, so the first page handed out is
 * 4. Per the byte checks below, a set bit means a free page in the PFS, a free extent in the GAM
 * and a mixed extent in the SGAM.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "StorageTestSupport.h"
#include "container/Endian.h"
#include "container/FreeSpaceManager.h"
#include "container/PageFileManager.h"
#include "container/SFSError.h"
#include "support/TempDir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;

// Pairs a page-file manager with the free-space manager built on it; fsm is declared after pf, so
// it is destroyed first and never outlives the page file it was given.
struct Container {
  std::unique_ptr<TPageFileManager> pf;
  std::unique_ptr<TFreeSpaceManager> fsm;

  // Makes a new file with 4096-byte pages and 8 pages per extent, the geometry that all the
  // offsets in this file assume.
  static Container Create(const std::string& name) {
    Container c;
    c.pf = std::make_unique<TPageFileManager>(name, kModeCreate, "", "", "", false, 4096, 8, -1);
    c.pf->Commit();  // from here on the tests look at the file under its own name
    c.fsm = std::make_unique<TFreeSpaceManager>(*c.pf);
    return c;
  }
  // Reopens an existing file read-write with the same geometry; the tests below show that the
  // counts come back from the stored header and bitmap pages.
  static Container Open(const std::string& name) {
    Container c;
    c.pf = std::make_unique<TPageFileManager>(name, fmOpenReadWrite, "", "", "", false, 4096, 8, -1);
    c.fsm = std::make_unique<TFreeSpaceManager>(*c.pf);
    return c;
  }
};

// Requests pages and records a failed request as a test failure without stopping, then returns the
// page numbers in the order GetPages put them.
std::vector<int32_t> Get(TFreeSpaceManager& fsm, int32_t count, int32_t hint, bool uniform) {
  TIntegerArray pages;
  EXPECT_TRUE(fsm.GetPages(count, hint, uniform, pages));
  return pages.Values();
}

// Type and first data bytes of page `no` in a one-part container file.
struct RawPage {
  uint8_t type;
  std::vector<uint8_t> data;
};
// Page `no` starts after the 280-byte part header at no * 4096; the type is byte 8 of the page
// header and the data follows its 32 bytes, so data has 4064 bytes. Example: page 2 starts at 280
// + 8192 = 8472.
RawPage PageOnDisk(const std::vector<uint8_t>& file, int32_t no) {
  const size_t at = 280 + static_cast<size_t>(no) * 4096;
  return {file[at + 8], std::vector<uint8_t>(file.begin() + at + 32, file.begin() + at + 4096)};
}

TEST(FreeSpace, FirstAllocationLayout) {
  test::TempDir dir;
  const std::string name = (dir / "a.qvd").string();
  {
    auto c = Container::Create(name);
    // With 4064 data bytes per page, one PFS page holds one byte per extent (8 pages, one bit
    // each), and one GAM page holds one bit per extent: 4064 * 8 = 32512 extents.
    EXPECT_EQ(c.fsm->PFSBytesPerPage(), 4064);
    EXPECT_EQ(c.fsm->ExtentsPerPFSPage(), 4064);
    EXPECT_EQ(c.fsm->GAMBytesPerPage(), 4064);
    EXPECT_EQ(c.fsm->ExtentsPerGAMPage(), 32512);
    // Pages 1..3 are the bitmap pages, so the first free page of extent 0 is 4; PageCount 9 is the
    // header page plus one 8-page extent.
    EXPECT_EQ(Get(*c.fsm, 1, 1, false), std::vector<int32_t>{4});
    EXPECT_EQ(c.pf->Header.PageCount, 9);
    EXPECT_EQ(c.pf->Header.PFSPageCount, 1);
    EXPECT_EQ(c.pf->Header.GAMPageCount, 1);
    EXPECT_EQ(c.fsm->MixedExtentCount(), 1);
    EXPECT_EQ(c.fsm->FreeExtentCount(), 0);
  }
  const auto file = ReadBytes(name);
  ASSERT_EQ(file.size(), 280u + 9 * 4096);
  const RawPage pfs = PageOnDisk(file, 1), gam = PageOnDisk(file, 2), sgam = PageOnDisk(file, 3);
  EXPECT_EQ(pfs.type, ptPFS);
  EXPECT_EQ(gam.type, ptGAM);
  EXPECT_EQ(sgam.type, ptSGAM);
  EXPECT_EQ(pfs.data[0], 0xF0);  // relative pages 0..3 (pages 1..4) used
  EXPECT_EQ(pfs.data[1], 0xFF);
  EXPECT_EQ(pfs.data[4063], 0xFF);
  EXPECT_EQ(gam.data[0], 0xFE);   // extent 0 not free
  EXPECT_EQ(sgam.data[0], 0x01);  // extent 0 mixed
  EXPECT_EQ(sgam.data[1], 0x00);
  // Page 4 was handed out but never written: it is still zero.
  EXPECT_EQ(PageOnDisk(file, 4).type, 0);

  // Reopening must find the same state from disk: page 4 used, page 5 free, and a hint of 5 yields
  // 5 and 6 from mixed extent 0.
  auto again = Container::Open(name);
  EXPECT_EQ(again.fsm->ExtentCount(), 1);
  EXPECT_EQ(again.fsm->MixedExtentCount(), 1);
  EXPECT_FALSE(again.fsm->IsPageFree(4));
  EXPECT_TRUE(again.fsm->IsPageFree(5));
  EXPECT_EQ(Get(*again.fsm, 2, 5, false), (std::vector<int32_t>{5, 6}));
}

TEST(FreeSpace, HintExtentFirstThenFreeExtents) {
  test::TempDir dir;
  auto c = Container::Create((dir / "h.qvd").string());
  Get(*c.fsm, 1, 1, false);                         // extent 0: pages 1..4 used
  EXPECT_EQ(Get(*c.fsm, 16, 9, true).size(), 16u);  // extents 1 and 2, uniform
  // Extent 0 has 4 free pages (5..8). Free two pages of extent 1 to make it hold 2.
  TIntegerArray give;
  give.Add(10);
  give.Add(11);
  // Pages 10 and 11 lie in extent 1 (pages 9..16); freeing them leaves that extent partly used.
  c.fsm->FreePages(give);
  // 9 pages with hint in extent 1 (2 free): those first, then the mixed extent 0,
  // then new free extents.
  const auto pages = Get(*c.fsm, 9, 10, false);
  // Trace: the 2 free pages in hint extent 1, then the 4 free pages 5..8 of mixed extent 0, then
  // the remaining 3 from new extent 3 (pages 25..32), so PageCount becomes 1 + 4 * 8 = 33.
  EXPECT_EQ(pages, (std::vector<int32_t>{10, 11, 5, 6, 7, 8, 25, 26, 27}));
  EXPECT_EQ(c.pf->Header.PageCount, 33);
}

TEST(FreeSpace, UniformRequestSkipsMixedExtents) {
  test::TempDir dir;
  auto c = Container::Create((dir / "u.qvd").string());
  Get(*c.fsm, 1, 1, false);
  // Hint 100 points past the file; the 8-page uniform request passes over the 4 free pages of
  // mixed extent 0 and takes all of new extent 1 (pages 9..16).
  const auto pages = Get(*c.fsm, 8, 100, true);
  EXPECT_EQ(pages, (std::vector<int32_t>{9, 10, 11, 12, 13, 14, 15, 16}));
  // A wholly used uniform extent is marked neither free in the GAM nor mixed in the SGAM.
  EXPECT_FALSE(c.fsm->GAMBit(1));
  EXPECT_FALSE(c.fsm->SGAMBit(1));
}

// Marks every page of the first `extents` extents used, directly in the bitmap
// pages, and makes the header claim them: a large container without writing it
// (the file is extended sparsely).
void FillExtents(const std::string& name, int32_t extents) {
  {
    auto pf = std::make_unique<TPageFileManager>(name, fmOpenReadWrite, "", "", "", false, 4096, 8, -1);
    // The bitmaps start as all free (PFS and GAM bits set) with no mixed extent. Clearing bit r %
    // 8 of byte r / 8 marks relative page r, or extent e, as used. For 4064 extents that clears
    // all 32512 PFS bits and the first 508 GAM bytes.
    std::vector<uint8_t> pfs(4064, 0xFF), gam(4064, 0xFF), sgam(4064, 0);
    for (int64_t r = 0; r < static_cast<int64_t>(extents) * 8; ++r) pfs[r / 8] &= static_cast<uint8_t>(~(1 << (r % 8)));
    for (int32_t e = 0; e < extents; ++e) gam[e / 8] &= static_cast<uint8_t>(~(1 << (e % 8)));
    const std::pair<int32_t, std::vector<uint8_t>*> maps[] = {{1, &pfs}, {2, &gam}, {3, &sgam}};
    const uint8_t types[] = {ptPFS, ptGAM, ptSGAM};
    TPageRecord page;
    for (int i = 0; i < 3; ++i) {
      pf->InitPageRecord(page);
      page.Header.PageType = types[i];
      std::copy(maps[i].second->begin(), maps[i].second->end(), page.Data.begin());
      // The bitmaps go to pages 1, 2 and 3, the pages the first-allocation test finds them in.
      ASSERT_TRUE(pf->WritePage(page, maps[i].first));
    }
    // The header claims every filled page; with 4064 extents that is 1 + 32512 = 32513 pages,
    // which the next test reads as ExtentCount 4064.
    pf->Header.PageCount = 1 + extents * 8;
    pf->SaveHeader();
  }
  // Sizes the file to match the header once the page-file manager is closed, without writing the
  // filled pages themselves.
  fs::resize_file(name, 280 + (1 + static_cast<uintmax_t>(extents) * 8) * 4096);
}

class FullFirstPFSRange : public ::testing::Test {
 protected:
  void SetUp() override {
    // Allocating one page writes the first PFS, GAM and SGAM pages; the temporary Container is
    // destroyed at the end of this statement, which closes the file before FillExtents reopens it.
    ASSERT_TRUE(Container::Create(name).fsm->GetPages(1, 1, false, *std::make_unique<TIntegerArray>()));
    // 4064 full extents fill the whole range of the first PFS page, so the next extent needs a new
    // PFS page.
    FillExtents(name, 4064);
  }
  test::TempDir dir;
  const std::string name = (dir / "big.qvd").string();
};

TEST_F(FullFirstPFSRange, NewPFSPageAtExtent4064CountsSevenPages) {
  {
    auto c = Container::Open(name);
    EXPECT_EQ(c.fsm->ExtentCount(), 4064);
    EXPECT_EQ(c.fsm->FreeExtentCount(), 0);
    EXPECT_EQ(c.fsm->MixedExtentCount(), 0);
    // Extent 4064 starts at page 32513, which becomes the second PFS page and leaves 7 pages
    // (32514..32520) for the request; one GAM page still covers up to 32512 extents, so no GAM
    // page is added.
    const auto pages = Get(*c.fsm, 7, 1, false);
    EXPECT_EQ(pages, (std::vector<int32_t>{32514, 32515, 32516, 32517, 32518, 32519, 32520}));
    EXPECT_EQ(c.fsm->ExtentCount(), 4065);  // one extent was enough
    EXPECT_EQ(c.pf->Header.PFSPageCount, 2);
    EXPECT_EQ(c.pf->Header.GAMPageCount, 1);
    EXPECT_EQ(c.pf->Header.PageCount, 32513 + 8);
    EXPECT_EQ(c.fsm->PFSPageMap().Values(), (std::vector<int32_t>{1, 32513}));
  }
  auto c = Container::Open(name);
  // The new PFS page is recognised after reopening and is not free; the next allocation goes on
  // after that extent, at 32521.
  EXPECT_TRUE(c.fsm->IsBitmapPage(32513));
  EXPECT_FALSE(c.fsm->IsPageFree(32513));
  EXPECT_EQ(Get(*c.fsm, 1, 1, false), std::vector<int32_t>{32521});
}

TEST_F(FullFirstPFSRange, PartlyUsedPFSExtentIsMixedOnDisk) {
  {
    auto c = Container::Open(name);
    // Three of the seven pages after the new PFS page are taken, which leaves extent 4064 partly
    // used.
    EXPECT_EQ(Get(*c.fsm, 3, 1, false), (std::vector<int32_t>{32514, 32515, 32516}));
  }
  // The GAM page must have been written: extent 4064 is not free but mixed.
  auto c = Container::Open(name);
  EXPECT_FALSE(c.fsm->GAMBit(4064));
  EXPECT_TRUE(c.fsm->SGAMBit(4064));
  EXPECT_EQ(c.fsm->MixedExtentCount(), 1);
  EXPECT_EQ(c.fsm->FreeExtentCount(), 0);
  // Four pages (32517..32520) remain in the mixed extent and one more comes from new extent 4065,
  // which makes ExtentCount 4066.
  EXPECT_EQ(Get(*c.fsm, 5, 1, false), (std::vector<int32_t>{32517, 32518, 32519, 32520, 32521}));
  EXPECT_EQ(c.fsm->ExtentCount(), 4066);
}

// After the low extents fill up, an extent freed there is found again first, by
// both kinds of request.
TEST(FreeSpace, PagesFreedInAFullRegionAreFoundAgain) {
  test::TempDir dir;
  auto c = Container::Create((dir / "r.qvd").string());
  std::vector<int32_t> all;
  for (int i = 0; i < 40; ++i) {
    // Forty uniform 8-page requests with hint 0 take forty whole extents; `all` keeps their pages
    // in allocation order.
    const auto got = Get(*c.fsm, 8, 0, true);
    all.insert(all.end(), got.begin(), got.end());
  }
  // Frees the 8 pages that one request returned, starting at index `first`, so that extent is
  // empty again.
  auto freeExtent = [&](size_t first) {
    TIntegerArray give;
    for (size_t i = first; i < first + 8; ++i) give.Add(all[i]);
    c.fsm->FreePages(give);
  };
  freeExtent(16);
  // The extent from the third request, once freed, is exactly what the next uniform request gets
  // back.
  EXPECT_EQ(Get(*c.fsm, 8, 0, true), std::vector<int32_t>(all.begin() + 16, all.begin() + 24));
  freeExtent(8);
  // After the second request's extent is freed, a one-page request takes its first page.
  EXPECT_EQ(Get(*c.fsm, 1, 0, false), std::vector<int32_t>{all[8]});
}

TEST(FreeSpace, FreeingTheEndCutsTheFileButKeepsPageCount) {
  test::TempDir dir;
  const std::string name = (dir / "cut.qvd").string();
  auto c = Container::Create(name);
  Get(*c.fsm, 1, 1, false);                   // page 4
  const auto big = Get(*c.fsm, 16, 9, true);  // pages 9..24
  ASSERT_EQ(c.pf->Header.PageCount, 25);
  TPageRecord page;
  c.pf->InitPageRecord(page);
  // Writing the 16 pages grows the file to all 25 pages, so a later cut shows in its size.
  for (int32_t p : big) ASSERT_TRUE(c.pf->WritePage(page, p));
  TIntegerArray ignored;
  ignored.Add(500);  // beyond PageCount
  ignored.Add(2);    // a bitmap page: never freed
  ignored.Add(0);    // the header page
  // Page 500 lies beyond PageCount 25, page 2 is the GAM page and page 0 is the header; none of
  // them changes the bitmaps or the file size.
  c.fsm->FreePages(ignored);
  EXPECT_FALSE(c.fsm->IsPageFree(2));
  EXPECT_EQ(fs::file_size(name), 280u + 25 * 4096);
  TIntegerArray give;
  for (int32_t p : big) give.Add(p);
  // Freeing pages 9..24 empties extents 1 and 2; the file is cut after the last used page, 4,
  // while PageCount still counts both extents.
  c.fsm->FreePages(give);
  EXPECT_EQ(c.pf->Header.PageCount, 25);
  EXPECT_EQ(fs::file_size(name), 280u + 5 * 4096);  // cut after page 4
  EXPECT_EQ(c.fsm->LastUsedPage(), 4);
  EXPECT_FALSE(c.fsm->IsPageFree(2));
  EXPECT_EQ(c.fsm->FreeExtentCount(), 2);
  // Allocating those pages again grows the file when they are written.
  const auto again = Get(*c.fsm, 8, 9, true);
  EXPECT_EQ(again.front(), 9);
  ASSERT_TRUE(c.pf->WritePage(page, again.back()));
  ASSERT_TRUE(c.pf->FlushPages());
  EXPECT_EQ(fs::file_size(name), 280u + 17 * 4096);
  c.fsm.reset();
  c.pf.reset();
  // ExtentCount 3 covers extents 0..2 after reopening; page 16 is used and page 17, in extent 2,
  // is free.
  auto reopened = Container::Open(name);
  EXPECT_EQ(reopened.fsm->ExtentCount(), 3);
  EXPECT_FALSE(reopened.fsm->IsPageFree(16));
  EXPECT_TRUE(reopened.fsm->IsPageFree(17));
}

TEST(FreeSpace, FailedGrowthRollsBackEverything) {
  test::TempDir dir;
  const std::string name = (dir / "rb.qvd").string();
  auto c = Container::Create(name);
  Get(*c.fsm, 4, 1, false);  // pages 4..7
  const auto fileBefore = ReadBytes(name);
  const int32_t pfsBefore = c.pf->Header.PFSPageCount;
  {
    // Lets the file grow by one page only, while the 19 pages still needed after page 8 call for
    // three new 8-page extents.
    test::FileSizeLimit limit(fileBefore.size() + 4096);
    TIntegerArray pages;
    // Takes page 8 from extent 0, then needs new extents the disk cannot hold.
    EXPECT_FALSE(c.fsm->GetPages(20, 1, false, pages));
    // On failure the output array is empty and no longer holds page 8, which was taken earlier in
    // the same call.
    EXPECT_EQ(pages.Count(), 0);
  }
  // File bytes, header counters and bitmap state all match the state before the call, and page 8
  // is free again.
  EXPECT_EQ(ReadBytes(name), fileBefore);
  EXPECT_EQ(c.pf->Header.PageCount, 9);
  EXPECT_EQ(c.pf->Header.PFSPageCount, pfsBefore);
  EXPECT_EQ(c.fsm->ExtentCount(), 1);
  EXPECT_EQ(c.fsm->FreeExtentCount(), 0);
  EXPECT_EQ(c.fsm->MixedExtentCount(), 1);
  EXPECT_TRUE(c.fsm->IsPageFree(8));
  // Later allocations behave as if the failed call never happened.
  EXPECT_EQ(Get(*c.fsm, 2, 1, false), (std::vector<int32_t>{8, 9}));
  c.fsm.reset();
  c.pf.reset();
  // Reopening shows that the rollback and the later allocation were both stored: extent 1 exists,
  // with page 9 used and page 10 free.
  auto reopened = Container::Open(name);
  EXPECT_EQ(reopened.fsm->ExtentCount(), 2);
  EXPECT_FALSE(reopened.fsm->IsPageFree(9));
  EXPECT_TRUE(reopened.fsm->IsPageFree(10));
}

TEST(FreeSpace, HeaderClaimingTooFewBitmapPagesIsRefused) {
  test::TempDir dir;
  const std::string name = (dir / "few.qvd").string();
  ASSERT_TRUE(Container::Create(name).fsm->GetPages(1, 1, false, *std::make_unique<TIntegerArray>()));
  {
    auto pf = std::make_unique<TPageFileManager>(name, fmOpenReadWrite, "", "", "", false, 4096, 8, -1);
    // With no PFS pages, the header claims fewer bitmap pages than its extents need, and opening
    // refuses it with the message below.
    pf->Header.PFSPageCount = 0;
    pf->SaveHeader();
  }
  try {
    Container::Open(name);
    FAIL();
  } catch (const ESFSError& e) {
    EXPECT_STREQ(e.what(), "TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!");
  }
}

}  // namespace
}  // namespace qb
