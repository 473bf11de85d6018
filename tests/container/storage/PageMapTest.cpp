#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "StorageTestSupport.h"
#include "container/Endian.h"
#include "container/FreeSpaceManager.h"
#include "container/PageFileManager.h"
#include "container/SFSError.h"
#include "container/UserFilePageMapManager.h"
#include "support/TempDir.h"

namespace qb {
namespace {

constexpr int64_t D = 4064;
constexpr int32_t E = 1016;

struct Store {
  std::unique_ptr<TPageFileManager> pf;
  std::unique_ptr<TFreeSpaceManager> fsm;
  std::unique_ptr<TUserFilePageMapManager> maps;

  Store(const std::string& name, uint32_t mode, const std::string& password = {}) {
    pf = std::make_unique<TPageFileManager>(name, mode, password, "", "", false, 4096, 8, -1);
    pf->Commit();  // from here on the tests look at the file under its own name
    fsm = std::make_unique<TFreeSpaceManager>(*pf);
    maps = std::make_unique<TUserFilePageMapManager>(*pf, *fsm);
  }
  ~Store() {
    maps.reset();
    fsm.reset();
    pf.reset();
  }

  // Grows or shrinks a file's pages to `size` and records the size, as the facade does.
  void SetSize(TDIRRecord& rec, int64_t size) {
    ASSERT_TRUE(maps->Resize(rec, true, size));
    rec.Size = size;
  }
  std::vector<int32_t> DataPages(TDIRRecord& rec) {
    TIntegerArray* m;
    TIntegerArray* d;
    maps->GetMaps(rec, m, d);
    return d->Values();
  }
  std::vector<int32_t> MapPages(TDIRRecord& rec) {
    TIntegerArray* m;
    TIntegerArray* d;
    maps->GetMaps(rec, m, d);
    return m->Values();
  }
  TPageRecord Read(int32_t no) {
    TPageRecord page;
    pf->InitPageRecord(page);
    EXPECT_TRUE(pf->ReadPage(page, no, false)) << no;
    return page;
  }
};

// A fresh map manager over the same files reads the chains from disk.
std::unique_ptr<TUserFilePageMapManager> FreshMaps(Store& s) {
  return std::make_unique<TUserFilePageMapManager>(*s.pf, *s.fsm);
}

TEST(PageMaps, OnePageFileGrowsByOneByte) {
  test::TempDir dir;
  Store s((dir / "a.qvd").string(), kModeCreate);
  TDIRRecord rec;
  s.SetSize(rec, D);
  ASSERT_NE(rec.FirstMapPageNo, -1);
  EXPECT_EQ(s.MapPages(rec).size(), 1u);
  EXPECT_EQ(s.DataPages(rec).size(), 1u);
  s.SetSize(rec, D + 1);
  const auto data = s.DataPages(rec);
  ASSERT_EQ(data.size(), 2u);
  const TPageRecord map = s.Read(rec.FirstMapPageNo);
  EXPECT_EQ(map.Header.PageType, ptMap);
  EXPECT_EQ(map.Header.NextPageNo, -1);
  EXPECT_EQ(le::LoadI32(map.Data.data()), data[0]);
  EXPECT_EQ(le::LoadI32(map.Data.data() + 4), data[1]);
  auto fresh = FreshMaps(s);
  TIntegerArray range;
  ASSERT_TRUE(fresh->GetPageRange(rec, false, range, 2, D - 1));
  EXPECT_EQ(range.Values(), data);
}

TEST(PageMaps, ChainCrossesMapPageBoundary) {
  test::TempDir dir;
  Store s((dir / "b.qvd").string(), kModeCreate);
  TDIRRecord rec;
  ASSERT_TRUE(s.maps->Resize(rec, false, D * E));
  rec.Size = D * E;
  const int32_t first = rec.FirstMapPageNo;
  EXPECT_EQ(s.MapPages(rec), std::vector<int32_t>{first});
  EXPECT_EQ(s.Read(first).Header.NextPageNo, -1);

  ASSERT_TRUE(s.maps->Resize(rec, false, D * E + 1));
  rec.Size = D * E + 1;
  const auto mapPages = s.MapPages(rec);
  ASSERT_EQ(mapPages.size(), 2u);
  const auto data = s.DataPages(rec);
  ASSERT_EQ(data.size(), static_cast<size_t>(E + 1));
  EXPECT_EQ(s.Read(first).Header.NextPageNo, mapPages[1]);
  const TPageRecord second = s.Read(mapPages[1]);
  EXPECT_EQ(second.Header.NextPageNo, -1);
  EXPECT_EQ(le::LoadI32(second.Data.data()), data[E]);

  // Read back from disk through a fresh manager: the same lists.
  auto fresh = FreshMaps(s);
  TIntegerArray* m;
  TIntegerArray* d;
  fresh->GetMaps(rec, m, d);
  EXPECT_EQ(m->Values(), mapPages);
  EXPECT_EQ(d->Values(), data);

  // Shrinking back below the boundary frees the second map page.
  ASSERT_TRUE(s.maps->Resize(rec, false, D * E));
  rec.Size = D * E;
  EXPECT_EQ(s.MapPages(rec), std::vector<int32_t>{first});
  EXPECT_EQ(s.Read(first).Header.NextPageNo, -1);
  EXPECT_TRUE(s.fsm->IsPageFree(mapPages[1]));
  EXPECT_TRUE(s.fsm->IsPageFree(data[E]));
}

TEST(PageMaps, ShrinkToZeroFreesEverything) {
  test::TempDir dir;
  Store s((dir / "z.qvd").string(), kModeCreate);
  TDIRRecord rec;
  s.SetSize(rec, 3 * D);
  const auto data = s.DataPages(rec);
  const int32_t map = rec.FirstMapPageNo;
  s.SetSize(rec, 0);
  EXPECT_EQ(rec.FirstMapPageNo, -1);
  EXPECT_TRUE(s.fsm->IsPageFree(map));
  for (int32_t p : data) EXPECT_TRUE(s.fsm->IsPageFree(p));
  EXPECT_THROW(s.maps->DeletePagesFromEOF(rec, 1), ESFSError);
  TIntegerArray* m;
  TIntegerArray* d;
  EXPECT_THROW(s.maps->GetMaps(rec, m, d), ESFSError);
}

TEST(PageMaps, ExtendingWritesPlainZeroPagesInEncipheredContainer) {
  test::TempDir dir;
  Store s((dir / "e.qvd").string(), kModeCreate, "pw");
  TDIRRecord rec;
  TIntegerArray range;
  ASSERT_TRUE(s.maps->GetPageRange(rec, true, range, 10, 2 * D));  // bytes 8128..8138
  rec.Size = 2 * D + 10;
  ASSERT_EQ(s.DataPages(rec).size(), 3u);
  EXPECT_EQ(range.Count(), 1);
  for (int32_t p : s.DataPages(rec)) {
    const TPageRecord page = s.Read(p);
    EXPECT_EQ(page.Header.PageType, ptData);
    EXPECT_EQ(page.Header.CipherType, ctPlain);
    EXPECT_TRUE(std::all_of(page.Data.begin(), page.Data.end(), [](uint8_t b) { return b == 0; }));
  }
  // A range ending on a page boundary names the page after it when it exists.
  ASSERT_TRUE(s.maps->GetPageRange(rec, false, range, static_cast<int32_t>(D), 0));
  EXPECT_EQ(range.Count(), 2);
}

TEST(PageMaps, ChainEndingEarlyIsRefused) {
  test::TempDir dir;
  Store s((dir / "c.qvd").string(), kModeCreate);
  TDIRRecord rec;
  s.SetSize(rec, D * E + 5);
  const auto mapPages = s.MapPages(rec);
  TPageRecord first = s.Read(mapPages[0]);
  first.Header.NextPageNo = -1;
  ASSERT_TRUE(s.pf->WritePage(first, mapPages[0]));
  auto fresh = FreshMaps(s);
  TIntegerArray* m;
  TIntegerArray* d;
  try {
    fresh->GetMaps(rec, m, d);
    FAIL();
  } catch (const ESFSError& e) {
    EXPECT_STREQ(e.what(), "TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
  }
  // An entry naming the header page or a bitmap page is damage too.
  for (int32_t bad : {0, 1, 3, 100000}) {
    TPageRecord page = s.Read(mapPages[0]);
    le::StoreI32(page.Data.data() + 8, bad);
    ASSERT_TRUE(s.pf->WritePage(page, mapPages[0]));
    auto again = FreshMaps(s);
    EXPECT_THROW(again->GetMaps(rec, m, d), ESFSError) << bad;
  }
}

TEST(PageMaps, FailedAppendGivesPagesBack) {
  test::TempDir dir;
  const std::string name = (dir / "f.qvd").string();
  Store s(name, kModeCreate);
  TDIRRecord rec;
  s.SetSize(rec, 2 * D);
  const auto before = s.DataPages(rec);
  const auto size = std::filesystem::file_size(name);
  {
    test::FileSizeLimit limit(size + 4096);
    // Needs a second map page and many data pages; the data pages cannot be had.
    EXPECT_FALSE(s.maps->AppendPages(rec, E + 40, true));
    EXPECT_EQ(s.maps->LastError(), -17);
  }
  EXPECT_EQ(s.DataPages(rec), before);
  EXPECT_EQ(s.MapPages(rec).size(), 1u);
  // Every page but the file's own and the bitmaps is free again.
  for (int32_t p = 4; p < s.pf->Header.PageCount; ++p) {
    const bool used = p == rec.FirstMapPageNo || std::count(before.begin(), before.end(), p) > 0;
    EXPECT_EQ(s.fsm->IsPageFree(p), !used) << p;
  }
  // A new file whose very first allocation fails keeps no map.
  TDIRRecord other;
  {
    test::FileSizeLimit limit(std::filesystem::file_size(name));
    EXPECT_FALSE(s.maps->Resize(other, true, 100 * D));
  }
  EXPECT_EQ(other.FirstMapPageNo, -1);
}

TEST(PageMaps, ManyFilesBeyondTheCacheLimit) {
  test::TempDir dir;
  Store s((dir / "m.qvd").string(), kModeCreate);
  std::vector<TDIRRecord> recs(150);
  // Files made through the range call, whose record size is only updated
  // afterwards: the cache is dropped on the way and must not make the call
  // allocate the pages twice.
  for (size_t i = 0; i < recs.size(); ++i) {
    TIntegerArray range;
    const int64_t size = static_cast<int64_t>(i % 3 + 1) * D;
    ASSERT_TRUE(s.maps->GetPageRange(recs[i], true, range, static_cast<int32_t>(size), 0));
    recs[i].Size = size;
    EXPECT_EQ(s.DataPages(recs[i]).size(), static_cast<size_t>(i % 3 + 1)) << i;
  }
  for (size_t i = 0; i < recs.size(); ++i) {
    TIntegerArray range;
    const int64_t oldSize = recs[i].Size;
    ASSERT_TRUE(s.maps->GetPageRange(recs[i], true, range, static_cast<int32_t>(D), oldSize));
    recs[i].Size = oldSize + D;
    EXPECT_EQ(s.DataPages(recs[i]).size(), static_cast<size_t>(oldSize / D + 1)) << i;
  }
  auto fresh = FreshMaps(s);
  TIntegerArray* m;
  TIntegerArray* d;
  for (auto& rec : recs) {
    fresh->GetMaps(rec, m, d);
    EXPECT_EQ(d->Count(), s.maps->PagesForSize(rec.Size));
  }
}

}  // namespace
}  // namespace qb
