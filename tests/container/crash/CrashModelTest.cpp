// The crash model itself: what it lets a disk lose, and what it keeps.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CrashModel.h"
#include "MemoryStorageEnv.h"

namespace qb::test {
namespace {

using D = TCrashVariant::TData;
using F = TCrashVariant::TFolder;

void Put(TSFSAbstractFile& f, int64_t at, size_t n, uint8_t value) {
  const TFileBytes bytes(n, value);
  f.SetPosition(at);
  ASSERT_EQ(f.Write(bytes.data(), static_cast<int64_t>(n)), static_cast<int64_t>(n));
}

// "/d/a" holds 8192 x. Recorded: 8192 y over it and a sync; then 200 z at 4000
// (across a piece border), a rename to "/d/b", a folder sync, a new empty "/d/c".
TStorageRecording Record() {
  TMemoryStorageEnv env(TDiskImage{{"/d/a", {1, TFileBytes(8192, 'x')}}});
  env.StartRecording();
  auto a = env.NewFile("/d/a", false, false);
  EXPECT_TRUE(a->Open(false));
  Put(*a, 0, 8192, 'y');
  a->Flush();
  Put(*a, 4000, 200, 'z');
  EXPECT_TRUE(env.RenameFile("/d/a", "/d/b"));
  EXPECT_TRUE(env.SyncFolderOf("/d/b"));
  EXPECT_TRUE(env.NewFile("/d/c", false, false)->Open(true));
  return env.StopRecording();
}

TFileBytes Expected(bool lowPiece, bool highPiece) {
  TFileBytes out(8192, 'y');
  if (lowPiece) std::fill(out.begin() + 4000, out.begin() + 4096, 'z');
  if (highPiece) std::fill(out.begin() + 4096, out.begin() + 4200, 'z');
  return out;
}

TEST(CrashModel, KeepsWhatWasSyncedAndMayLoseOrTearTheRest) {
  const TStorageRecording rec = Record();
  ASSERT_EQ(rec.Ops.size(), 6u);  // write, sync, write, rename, folder sync, create
  TCrashModel model(rec);

  struct Case {
    size_t point;
    TCrashVariant variant;
    TDiskImage image;
  };
  const Case cases[] = {
      {0, {D::All, F::All, 0}, {{"/d/a", {1, TFileBytes(8192, 'x')}}}},
      // The unsynced write of y may be lost whole.
      {1, {D::None, F::None, 0}, {{"/d/a", {1, TFileBytes(8192, 'x')}}}},
      {1, {D::All, F::None, 0}, {{"/d/a", {1, Expected(false, false)}}}},
      // Synced: y stays; z may be lost, and the rename too until the folder sync.
      {4, {D::None, F::None, 0}, {{"/d/a", {1, Expected(false, false)}}}},
      {4, {D::All, F::All, 0}, {{"/d/b", {1, Expected(true, true)}}}},
      {4, {D::All, F::None, 0}, {{"/d/a", {1, Expected(true, true)}}}},
      // After the folder sync the rename stays; the creation of c may be lost.
      {6, {D::None, F::None, 0}, {{"/d/b", {1, Expected(false, false)}}}},
      {6, {D::All, F::All, 0}, {{"/d/b", {1, Expected(true, true)}}, {"/d/c", {2, {}}}}},
  };
  for (const Case& c : cases) {
    model.AdvanceTo(c.point);
    EXPECT_TRUE(model.Image(c.variant) == c.image) << "point " << c.point << ", " << c.variant.Describe();
  }

  // Random variants tear the unsynced write at its piece border in every way.
  std::set<std::pair<bool, bool>> seen;
  for (uint32_t seed = 0; seed < 64; ++seed) {
    for (D data : {D::InOrder, D::Scattered}) {
      const TDiskImage image = model.Image({data, F::Prefix, seed});
      ASSERT_TRUE(image.count("/d/b"));
      const TFileBytes& b = image.at("/d/b").Bytes;
      ASSERT_EQ(b.size(), 8192u);
      const std::pair<bool, bool> pieces{b[4000] == 'z', b[4100] == 'z'};
      EXPECT_TRUE(b == Expected(pieces.first, pieces.second)) << "seed " << seed;
      seen.insert(pieces);
      // A disk that writes in order never has the later piece without the earlier.
      if (data == D::InOrder) {
        EXPECT_FALSE(!pieces.first && pieces.second) << "seed " << seed;
      }
    }
  }
  EXPECT_EQ(seen.size(), 4u);
}

TEST(CrashModel, AnUnsyncedAppendMayLeaveOnlyItsNewSize) {
  TMemoryStorageEnv env(TDiskImage{{"/d/log", {1, TFileBytes(100, 'o')}}});
  env.StartRecording();
  auto f = env.NewFile("/d/log", false, false);
  ASSERT_TRUE(f->Open(false));
  Put(*f, 100, 50, 'a');
  const TStorageRecording rec = env.StopRecording();
  TCrashModel model(rec);
  model.AdvanceTo(1);
  TFileBytes appended(100, 'o');
  TFileBytes zeros = appended;
  appended.resize(150, 'a');
  zeros.resize(150, 0);
  // 0: the append was lost, 1: it reached the disk, 2: only its size did.
  std::set<int> seen;
  for (uint32_t seed = 0; seed < 64; ++seed) {
    const TFileBytes bytes = model.Image({D::Scattered, F::All, seed}).at("/d/log").Bytes;
    const int outcome = bytes == TFileBytes(100, 'o') ? 0 : bytes == appended ? 1 : bytes == zeros ? 2 : -1;
    EXPECT_NE(outcome, -1) << "seed " << seed;
    seen.insert(outcome);
  }
  EXPECT_EQ(seen, (std::set<int>{0, 1, 2}));
}

TEST(CrashModel, AnOpenFileFollowsItsInodeThroughRenamesAndDeletes) {
  TMemoryStorageEnv env;
  auto f = env.NewFile("/d/new", false, false);
  ASSERT_TRUE(f->Open(true));
  Put(*f, 0, 10, 'n');
  const std::string identity = env.FileIdentity("/d/new");
  ASSERT_TRUE(env.RenameFile("/d/new", "/d/final"));
  EXPECT_EQ(env.FileIdentity("/d/final"), identity);
  Put(*f, 10, 5, 'm');  // still the same file under its new name
  EXPECT_FALSE(env.FileExists("/d/new"));
  ASSERT_EQ(env.Files().at("/d/final").Bytes.size(), 15u);
  ASSERT_TRUE(env.DeleteFile("/d/final"));
  EXPECT_TRUE(env.Files().empty());
  // Opening with Create truncates an existing file; read-only files refuse writes.
  TMemoryStorageEnv env2(TDiskImage{{"/d/x", {7, TFileBytes(100, 1)}}});
  EXPECT_EQ(env2.FileIdentity("/d/x"), "inode 7");
  auto ro = env2.NewFile("/d/x", false, true);
  ASSERT_TRUE(ro->Open(false));
  EXPECT_EQ(ro->Write("ab", 2), 0);
  EXPECT_EQ(env2.Misuse().size(), 1u);
  auto rw = env2.NewFile("/d/x", false, false);
  ASSERT_TRUE(rw->Open(true));
  EXPECT_EQ(env2.Files().at("/d/x").Bytes.size(), 0u);
  EXPECT_EQ(env2.FileIdentity("/d/x"), "inode 7");
}

}  // namespace
}  // namespace qb::test
