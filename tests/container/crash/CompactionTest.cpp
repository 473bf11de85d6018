// Compaction and repair: the media file written anew reads exactly as before,
// only smaller, and passes the check; a repair takes out what does not read and
// nothing else; a rewrite that stops leaves the media file as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CrashModel.h"
#include "CrashTestSupport.h"
#include "MemoryStorageEnv.h"
#include "container/Compaction.h"
#include "container/ContainerCheck.h"
#include "container/DIRManager.h"
#include "container/FreeSpaceManager.h"
#include "container/MediaJournal.h"
#include "container/SFSError.h"
#include "container/SFSFileStream.h"
#include "container/UserFilePageMapManager.h"

namespace qb::test {
namespace {

const std::string kMedia = "/vault/media.qvd";
constexpr TSFSCompressionLevel kLevel = TSFSCompressionLevel::zlibNormal;
constexpr int64_t kOnePart = int64_t{1} << 40;
const std::string kFilePassword = "own secret";

struct TLayout {
  const char* Name;
  const char* Password;
  int64_t PartSize;
  bool InPlace;  // CompactMedia moving pages inside the media; else RewriteMedia
};

void PrintTo(const TLayout& l, std::ostream* os) { *os << l.Name; }

std::string Session(int n) { return "\\{session-" + std::to_string(n) + "}"; }

// Session n: a few files of each kind below its folder, and its document.
void WriteSession(TSingleFileSystem& fs, int n) {
  const std::string home = Session(n) + "\\home\\u";
  const uint32_t seed = static_cast<uint32_t>(n) * 100;
  ASSERT_TRUE(fs.ForceDirectories(home + "\\docs"));
  ASSERT_TRUE(fs.ForceDirectories(home + "\\empty"));
  WriteContainerFile(fs, home + "\\docs\\report.txt", TextContent(90 * 1024 + n, seed), kLevel);
  WriteContainerFile(fs, home + "\\photo.raw", NoiseContent(150 * 1024 + 7 * n, seed + 1), kLevel);
  WriteContainerFile(fs, home + "\\disk.img", SparseContent(64 * 1024, seed + 2), TSFSCompressionLevel::sfsNone);
  WriteContainerFile(fs, home + "\\tiny", TextContent(3, seed + 3), kLevel);
  WriteContainerFile(fs, Session(n) + ".session", TextContent(2000, seed + 4), kLevel);
}

// A file with its own password, read back with it.
void WriteSecret(TSingleFileSystem& fs) {
  const TFileBytes bytes = NoiseContent(20000, 77);
  TSFSFileStream s(&fs, "\\secret.bin", kModeCreate, kFilePassword, "", "", kLevel);
  ASSERT_EQ(s.Write(bytes.data(), static_cast<int32_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
}

TFileBytes ReadSecret(TSingleFileSystem& fs) {
  TSFSFileStream s(&fs, "\\secret.bin", fmOpenRead, kFilePassword, "", "", kLevel);
  TFileBytes out(static_cast<size_t>(s.GetSize()));
  EXPECT_EQ(s.Read(out.data(), static_cast<int32_t>(out.size())), static_cast<int32_t>(out.size()));
  return out;
}

int64_t StreamSize(TMemoryStorageEnv& env) {
  int64_t size = 0;
  for (const auto& [name, file] : env.Files())
    if (name.rfind(kMedia, 0) == 0) size += static_cast<int64_t>(file.Bytes.size());
  return size;
}

class Compaction : public ::testing::TestWithParam<TLayout> {
 protected:
  // The file with its own password opens with it (once: a wrong one is skipped).
  std::unique_ptr<TSingleFileSystem> Open(TMemoryStorageEnv& env, uint32_t mode) {
    auto fs = std::make_unique<TSingleFileSystem>(kMedia, mode, GetParam().Password, "", "", kLevel,
                                                  GetParam().PartSize, &env);
    fs->OnPassword = [](TSingleFileSystem*, const std::string&, std::string& password, bool& skip) {
      skip = password == kFilePassword;
      password = kFilePassword;
    };
    return fs;
  }
  TRewriteResult Compact(TMemoryStorageEnv& env, const TRewriteOptions& options) {
    return GetParam().InPlace ? CompactMedia(kMedia, GetParam().Password, options, &env)
                              : RewriteMedia(kMedia, GetParam().Password, options, &env);
  }
  // Sessions `sessions` written one run each, as backups add them.
  void MakeMedia(TMemoryStorageEnv& env, const std::vector<int>& sessions, bool secret) {
    Open(env, kModeCreate)->Commit();
    for (int n : sessions) {
      auto fs = Open(env, fmOpenReadWrite);
      WriteSession(*fs, n);
      if (secret && n == sessions.front()) WriteSecret(*fs);
      fs->Commit();
    }
  }
};

TEST_P(Compaction, KeepsEveryLiveEntryAndShrinksToTheSizeOfAFreshMedia) {
  TMemoryStorageEnv env;
  MakeMedia(env, {1, 2, 3, 4, 5, 6}, true);
  {
    auto fs = Open(env, fmOpenReadWrite);
    for (int n : {1, 3, 4}) {
      ASSERT_TRUE(fs->DeleteFile(Session(n)));
      ASSERT_TRUE(fs->DeleteFile(Session(n) + ".session"));
    }
    fs->Commit();
  }
  TMediaState before;
  {
    auto fs = Open(env, fmOpenRead | fmShareDenyNone);
    before = ReadMediaState(*fs);
    EXPECT_TRUE(MeasureSpace(*fs).WorthCompacting());
  }
  const int64_t sizeBefore = StreamSize(env);

  int64_t lastDone = -1, total = 0;
  TRewriteOptions options;
  options.Progress = [&](int64_t done, int64_t all) {
    EXPECT_GT(done, lastDone);
    lastDone = done;
    total = all;
    return true;
  };
  const TRewriteResult r = Compact(env, options);
  EXPECT_EQ(r.InPlace, GetParam().InPlace);
  EXPECT_EQ(lastDone, total);
  EXPECT_EQ(r.Unreachable, 0);
  EXPECT_TRUE(r.LeftOut.empty());
  EXPECT_LT(r.NewSize, r.OldSize);
  EXPECT_FALSE(env.FileExists(MediaNewName(kMedia)));
  EXPECT_FALSE(env.FileExists(MediaJournalName(kMedia)));

  {
    auto fs = Open(env, fmOpenRead | fmShareDenyNone);
    const TMediaState after = ReadMediaState(*fs);
    EXPECT_TRUE(after == before) << DescribeDifference(after, before);
    EXPECT_EQ(ReadSecret(*fs), NoiseContent(20000, 77));
    const TCheckReport check = CheckContainer(*fs, kFilePassword);
    EXPECT_TRUE(check.Sound()) << check.Problems.front();
    EXPECT_FALSE(MeasureSpace(*fs).WorthCompacting());
    EXPECT_EQ(r.Files, check.Files);
    EXPECT_EQ(r.Folders, check.Folders);
  }
  // As small as a media file written with only the kept sessions.
  TMemoryStorageEnv fresh;
  MakeMedia(fresh, {2, 5, 6}, true);
  const int64_t sizeAfter = StreamSize(env);
  EXPECT_LT(sizeAfter, sizeBefore);
  EXPECT_LE(sizeAfter, StreamSize(fresh) * 105 / 100) << "fresh " << StreamSize(fresh);

  // A later run writes to the compacted media as to any other.
  {
    auto fs = Open(env, fmOpenReadWrite);
    WriteSession(*fs, 7);
    fs->Commit();
  }
  auto fs = Open(env, fmOpenRead | fmShareDenyNone);
  EXPECT_TRUE(CheckContainer(*fs, kFilePassword).Sound());
  EXPECT_EQ(ReadMediaState(*fs).count(Session(7) + ".session"), 1u);
}

TEST_P(Compaction, StoppedHalfWayLeavesTheMediaFileAsItWas) {
  TMemoryStorageEnv env;
  MakeMedia(env, {1, 2, 3}, false);
  {
    auto fs = Open(env, fmOpenReadWrite);
    ASSERT_TRUE(fs->DeleteFile(Session(2)));
    fs->Commit();
  }
  const TDiskImage before = env.Files();
  TMediaState state;
  {
    auto fs = Open(env, fmOpenRead | fmShareDenyNone);
    state = ReadMediaState(*fs);
  }
  TRewriteOptions options;
  options.Progress = [](int64_t done, int64_t total) { return done * 2 < total; };
  EXPECT_THROW(Compact(env, options), ERewriteStopped);
  if (!GetParam().InPlace) {
    EXPECT_TRUE(env.Files() == before);
    return;
  }
  // In place, pages that were free hold what was copied so far; nothing else changed.
  EXPECT_EQ(FileNames(env.Files()), FileNames(before));
  EXPECT_EQ(StreamSize(env), [&] {
    TMemoryStorageEnv old(before);
    return StreamSize(old);
  }());
  auto fs = Open(env, fmOpenRead | fmShareDenyNone);
  EXPECT_TRUE(ReadMediaState(*fs) == state);
  EXPECT_TRUE(CheckContainer(*fs, "").Sound());
}

INSTANTIATE_TEST_SUITE_P(Layouts, Compaction,
                         ::testing::Values(TLayout{"plain", "", kOnePart, false},
                                           TLayout{"password", "media pw", kOnePart, false},
                                           TLayout{"parts", "media pw", 96 * 1024, false},
                                           TLayout{"plain_in_place", "", kOnePart, true},
                                           TLayout{"password_in_place", "media pw", kOnePart, true},
                                           TLayout{"parts_in_place", "media pw", 96 * 1024, true}),
                         [](const ::testing::TestParamInfo<TLayout>& info) { return std::string(info.param.Name); });

// A media long enough for a second group of bitmap pages (a PFS page covers
// 32512 pages of 4 KiB): compacted in place, it gives the group up; a crash
// before the cut's commit brings it back; a later run adds it again.
TEST(CompactionInPlace, GivesUpTheBitmapPagesAfterTheCutAndARollbackBringsThemBack) {
  TMemoryStorageEnv env;
  const auto none = TSFSCompressionLevel::sfsNone;
  {
    TSingleFileSystem fs(kMedia, kModeCreate, "", "", "", kLevel, kOnePart, &env);
    WriteContainerFile(fs, "\\old.img", NoiseContent(100 << 20, 1), none);
    WriteContainerFile(fs, "\\kept.img", NoiseContent(34 << 20, 2), none);
    ASSERT_EQ(fs.PageFile().Header.PFSPageCount, 2);
    ASSERT_TRUE(fs.DeleteFile("\\old.img"));
    fs.Commit();
  }
  TMediaState before;
  {
    TSingleFileSystem fs(kMedia, fmOpenRead | fmShareDenyNone, "", "", "", kLevel, -1, &env);
    before = ReadMediaState(fs);
  }
  env.StartRecording();
  const TRewriteResult r = CompactMedia(kMedia, "", {}, &env);
  const TStorageRecording recording = env.StopRecording();
  EXPECT_TRUE(r.InPlace);
  EXPECT_LT(StreamSize(env), 35 << 20);
  auto expectSound = [&](TMemoryStorageEnv& e, int32_t pfsPages) {
    TSingleFileSystem fs(kMedia, fmOpenReadWrite, "", "", "", kLevel, -1, &e);
    EXPECT_EQ(fs.PageFile().Header.PFSPageCount, pfsPages);
    const TCheckReport check = CheckContainer(fs, "");
    EXPECT_TRUE(check.Sound()) << check.Problems.front();
    EXPECT_TRUE(ReadMediaState(fs) == before);
  };
  expectSound(env, 1);

  // Power lost after the cut, before its journal went.
  size_t point = recording.Ops.size();
  while (point > 0 && !(recording.Ops[point - 1].Kind == TStorageOpKind::Delete &&
                        recording.Ops[point - 1].Name == MediaJournalName(kMedia)))
    --point;
  ASSERT_GT(point, 0u);
  TCrashModel model(recording);
  model.AdvanceTo(point - 1);
  TMemoryStorageEnv crashed(model.Image({TCrashVariant::TData::All, TCrashVariant::TFolder::All, 0}));
  ASSERT_TRUE(crashed.FileExists(MediaJournalName(kMedia)));
  expectSound(crashed, 2);

  {
    TSingleFileSystem fs(kMedia, fmOpenReadWrite, "", "", "", kLevel, -1, &env);
    WriteContainerFile(fs, "\\again.img", NoiseContent(100 << 20, 3), none);
    fs.Commit();
  }
  TSingleFileSystem fs(kMedia, fmOpenRead | fmShareDenyNone, "", "", "", kLevel, -1, &env);
  EXPECT_EQ(fs.PageFile().Header.PFSPageCount, 2) << fs.PageFile().Header.PageCount << " " << StreamSize(env);
  EXPECT_TRUE(CheckContainer(fs, "").Sound());
}

// The page of a file's data that holds byte 0, by page number.
int32_t FirstDataPage(TSingleFileSystem& fs, const std::string& path) {
  TDIRRecord rec = fs.DIR().ReadItem(fs.DIR().FindItem(path));
  TIntegerArray* maps = nullptr;
  TIntegerArray* data = nullptr;
  fs.PageMaps().GetMaps(rec, maps, data);
  return (*data)[0];
}

TEST(Repair, TakesOutTheDamagedFileAndGivesBackLeakedPages) {
  TMemoryStorageEnv env;
  const std::string damaged = Session(1) + "\\home\\u\\photo.raw";
  int32_t page = 0;
  {
    TSingleFileSystem fs(kMedia, kModeCreate, "", "", "", kLevel, kOnePart, &env);
    WriteSession(fs, 1);
    WriteSession(fs, 2);
    page = FirstDataPage(fs, damaged);
    // Pages taken and never given to any entry, as an interrupted writer of old left them.
    TIntegerArray leaked;
    ASSERT_TRUE(fs.FreeSpace().GetPages(5, 1, false, leaked));
    fs.Commit();
  }
  TDiskImage image = env.Files();
  image[kMedia].Bytes[static_cast<size_t>(280 + int64_t{page} * kStandardPageSize + 100)] ^= 0x5A;
  TMemoryStorageEnv broken(image);
  TMediaState healthy;
  {
    TSingleFileSystem fs(kMedia, fmOpenRead | fmShareDenyNone, "", "", "", kLevel, -1, &broken);
    const TCheckReport check = CheckContainer(fs, "");
    ASSERT_FALSE(check.Sound());
    ASSERT_EQ(check.DamagedEntries.size(), 1u);
    TMemoryStorageEnv clean(env.Files());
    TSingleFileSystem good(kMedia, fmOpenRead | fmShareDenyNone, "", "", "", kLevel, -1, &clean);
    healthy = ReadMediaState(good);
  }

  // A compaction refuses it, naming the file, and changes nothing.
  try {
    RewriteMedia(kMedia, "", {}, &broken);
    ADD_FAILURE() << "a damaged page was copied";
  } catch (const ESFSError& e) {
    EXPECT_NE(std::string(e.what()).find(damaged), std::string::npos) << e.what();
  }
  EXPECT_TRUE(broken.Files() == image);

  TRewriteOptions repair;
  repair.LeaveOutDamaged = true;
  const TRewriteResult r = RewriteMedia(kMedia, "", repair, &broken);
  ASSERT_EQ(r.LeftOut.size(), 1u);
  EXPECT_EQ(r.LeftOut[0].rfind(damaged + ": ", 0), 0u) << r.LeftOut[0];
  TSingleFileSystem fs(kMedia, fmOpenRead | fmShareDenyNone, "", "", "", kLevel, -1, &broken);
  const TCheckReport check = CheckContainer(fs, "");
  EXPECT_TRUE(check.Sound()) << check.Problems.front();
  healthy.erase(damaged);
  const TMediaState repaired = ReadMediaState(fs);
  EXPECT_TRUE(repaired == healthy) << DescribeDifference(repaired, healthy);
}

// Re-encryption: the rewrite with a new container password enciphers every page
// of the container's key anew (from a media without a password, every data page);
// a file with its own password keeps its key.
TEST(Reencryption, EveryPageTakesTheNewKeyAndTheOldPasswordNoLongerOpens) {
  // Random bytes: the codec stores them as they are, so a plain media file shows them.
  const TFileBytes markerBytes = NoiseContent(4000, 4242);
  const TFileBytes marker(markerBytes.begin() + 100, markerBytes.begin() + 164);
  for (const std::string oldPassword : {"", "old media pw"}) {
    SCOPED_TRACE("old password \"" + oldPassword + "\"");
    TMemoryStorageEnv env;
    auto open = [&](const std::string& password, uint32_t mode) {
      auto fs = std::make_unique<TSingleFileSystem>(kMedia, mode, password, "", "", kLevel, kOnePart, &env);
      fs->OnPassword = [](TSingleFileSystem*, const std::string&, std::string& pw, bool& skip) {
        skip = pw == kFilePassword;
        pw = kFilePassword;
      };
      return fs;
    };
    {
      auto fs = open(oldPassword, kModeCreate);
      WriteSession(*fs, 1);
      WriteSecret(*fs);
      WriteContainerFile(*fs, "\\marker.bin", markerBytes, kLevel);
      fs->Commit();
    }
    auto holdsMarker = [&] {
      const TFileBytes& bytes = env.Files().at(kMedia).Bytes;
      return std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end()) != bytes.end();
    };
    EXPECT_EQ(holdsMarker(), oldPassword.empty());
    const TMediaState before = ReadMediaState(*open(oldPassword, fmOpenRead | fmShareDenyNone));

    TRewriteOptions options;
    options.NewKey = TSingleFileSystem::TNewKey{"new media key", "which key?", "an answer"};
    RewriteMedia(kMedia, oldPassword, options, &env);

    EXPECT_FALSE(holdsMarker());
    EXPECT_THROW(open(oldPassword, fmOpenRead | fmShareDenyNone), ESFSError);
    auto fs = open("new media key", fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(fs->ControlQuestion(), "which key?");
    const TMediaState after = ReadMediaState(*fs);
    EXPECT_TRUE(after == before) << DescribeDifference(after, before);
    EXPECT_EQ(ReadSecret(*fs), NoiseContent(20000, 77));
    const TCheckReport check = CheckContainer(*fs, kFilePassword);
    EXPECT_TRUE(check.Sound()) << check.Problems.front();
  }
}

}  // namespace
}  // namespace qb::test
