// Power loss at every moment of a media transaction: each recorded write, resize,
// sync, creation, deletion and rename of a run over a media file is a crash point,
// and at each one the writes not yet synced come out whole, lost or torn, and the
// folder changes not yet synced are kept or lost. Whatever the disk then holds, the
// media must read as it was before the run or as the run left it, never as a mix,
// and the next writer must put it back in order.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "CrashModel.h"
#include "CrashTestSupport.h"
#include "MemoryStorageEnv.h"
#include "container/Compaction.h"
#include "container/MediaJournal.h"
#include "container/SingleFileSystem.h"

namespace qb::test {
namespace {

const std::string kMedia = "/vault/media.qvd";
const std::string kPassword = "media password";
// Small parts, so that the media spans several part files and runs add and drop some.
constexpr int64_t kPartSize = 160 * 1024;
constexpr TSFSCompressionLevel kLevel = TSFSCompressionLevel::zlibNormal;
constexpr uint32_t kSeed = 20240611;
// Random variants per crash point, besides the extremes. QB_CRASH_RANDOM_VARIANTS
// and QB_CRASH_SEED override the count and the seed for a deeper run.
constexpr int kRandomVariants = 24;

const std::string kSession1 = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
const std::string kSession2 = "{9A1E4C2B-55D0-4F3E-8E61-2C7B0A9D13F4}";
const std::string kSession3 = "{C3D2E1F0-0A1B-4C5D-9E8F-7A6B5C4D3E2F}";

struct TFileSpec {
  std::string Path;
  TFileBytes Bytes;
};

// The files of one backup session: a tree below "\{GUID}" and the session document.
std::vector<TFileSpec> SessionFiles(const std::string& guid, uint32_t seed) {
  const std::string home = "\\" + guid + "\\home\\u";
  return {
      {home + "\\docs\\report.txt", TextContent(48 * 1024 + 17, seed)},
      {home + "\\docs\\notes.txt", TextContent(3000, seed + 1)},
      {home + "\\pics\\photo.raw", NoiseContent(100 * 1024 + 5, seed + 2)},
      {home + "\\disk.img", SparseContent(70 * 1024, seed + 3)},
      {"\\" + guid + ".session", TextContent(2500, seed + 4)},
  };
}

std::string ParentOf(const std::string& path) { return path.substr(0, path.rfind('\\')); }

// One run over the media, recorded from its open to its commit.
struct TScenario {
  const char* Name;
  bool Recreate;  // create a new media over the old one instead of opening it for writing
  std::vector<std::string> Deletes;
  std::vector<TFileSpec> Writes;
  bool CommitExplicitly;  // else the destructor commits
  bool Compact;           // the changes come first; the recorded run compacts the media
  bool InPlace = false;   // by moving pages inside the media rather than rewriting it
};

void PrintTo(const TScenario& s, std::ostream* os) { *os << s.Name; }

std::vector<TScenario> Scenarios() {
  const std::string s1 = "\\" + kSession1 + "\\home\\u";
  const std::string s2 = "\\" + kSession2 + "\\home\\u";
  // A backup big enough that pages are stored before the commit, in several rounds.
  std::vector<TFileSpec> backup = SessionFiles(kSession3, 300);
  backup.push_back({"\\" + kSession3 + "\\home\\u\\pics\\scan.raw", NoiseContent(96 * 1024, 310)});
  backup.push_back({"\\" + kSession3 + "\\home\\u\\mail.mbox", TextContent(90 * 1024, 311)});
  // The same run with its small files packed: one pack of them, the larger files
  // on their own, then the file table and the document.
  const std::string s3 = "\\" + kSession3;
  std::vector<TFileSpec> packed = {
      {s3 + "\\.pack\\0001", TextContent(64 * 1024 + 33, 320)},
      {s3 + "\\home\\u\\pics\\photo.raw", NoiseContent(100 * 1024 + 5, 321)},
      {s3 + ".files", NoiseContent(3000, 322)},
      {s3 + ".session", TextContent(2500, 323)},
  };
  return {
      {"backup", false, {}, backup, true, false},
      {"packed_backup", false, {}, packed, true, false},
      {"rm", false, {s1 + "\\docs\\report.txt", s1 + "\\pics\\photo.raw", s1 + "\\disk.img"}, {}, true, false},
      {"add",
       false,
       {},
       {{s2 + "\\docs\\added.txt", TextContent(20000, 400)}, {s2 + "\\docs\\added.bin", NoiseContent(9000, 401)}},
       false,
       false},
      // Pages freed by the deletions and the replaced file are written again in
      // the same run: their old bytes belong to the state before it.
      {"replace",
       false,
       {s1 + "\\pics\\photo.raw"},
       {{s1 + "\\docs\\report.txt", TextContent(60 * 1024, 450)},
        {s1 + "\\pics\\new.raw", NoiseContent(110 * 1024, 451)}},
       true,
       false},
      {"create",
       true,
       {},
       {{"\\" + kSession3 + "\\fresh.txt", TextContent(30000, 500)},
        {"\\" + kSession3 + "\\fresh.bin", NoiseContent(200 * 1024, 501)},
        {"\\" + kSession3 + ".session", TextContent(1500, 502)}},
       true,
       false},
      // A session forgotten, then the media rewritten without its pages: the
      // rewrite takes the media file's name in one step.
      {"compact",
       false,
       {s1 + "\\docs\\report.txt", s1 + "\\docs\\notes.txt", s1 + "\\pics\\photo.raw", s1 + "\\disk.img",
        "\\" + kSession1 + ".session"},
       {},
       true,
       true},
      // The same compaction in place: the second session's pages move into the
      // first one's, in one transaction, and a second one cuts the file.
      {"compact_in_place",
       false,
       {s1 + "\\docs\\report.txt", s1 + "\\docs\\notes.txt", s1 + "\\pics\\photo.raw", s1 + "\\disk.img",
        "\\" + kSession1 + ".session"},
       {},
       true,
       true,
       true},
  };
}

void WriteFiles(TSingleFileSystem& fs, const std::vector<TFileSpec>& files) {
  for (const TFileSpec& f : files) {
    const std::string parent = ParentOf(f.Path);
    if (!parent.empty() && !fs.ForceDirectories(parent)) throw std::runtime_error("ForceDirectories " + parent);
    WriteContainerFile(fs, f.Path, f.Bytes, kLevel);
  }
}

void RunChanges(TStorageEnv& env, const TScenario& s) {
  TSingleFileSystem fs(kMedia, s.Recreate ? kModeCreate : fmOpenReadWrite, kPassword, "", "", kLevel, kPartSize, &env);
  for (const std::string& path : s.Deletes)
    if (!fs.DeleteFile(path)) throw std::runtime_error("DeleteFile " + path);
  WriteFiles(fs, s.Writes);
  if (s.CommitExplicitly) fs.Commit();
}

// The recorded run: the scenario's changes, or the compaction that follows them.
void RunScenario(TStorageEnv& env, const TScenario& s) {
  if (!s.Compact) {
    RunChanges(env, s);
    return;
  }
  const TRewriteResult r =
      s.InPlace ? CompactMedia(kMedia, kPassword, {}, &env) : RewriteMedia(kMedia, kPassword, {}, &env);
  if (r.NewSize >= r.OldSize) throw std::runtime_error("the compacted media is not smaller");
  if (r.InPlace != s.InPlace) throw std::runtime_error("the media was compacted the other way");
}

// A media with two committed sessions, made without recording.
void MakeTwoSessionMedia(TMemoryStorageEnv& env) {
  {
    TSingleFileSystem fs(kMedia, kModeCreate, kPassword, "", "", kLevel, kPartSize, &env);
    WriteFiles(fs, SessionFiles(kSession1, 100));
    fs.Commit();
  }
  TSingleFileSystem fs(kMedia, fmOpenReadWrite, kPassword, "", "", kLevel, kPartSize, &env);
  WriteFiles(fs, SessionFiles(kSession2, 200));
  fs.Commit();
}

TMediaState StateOf(const TDiskImage& files) {
  TMemoryStorageEnv env(files);
  TSingleFileSystem fs(kMedia, fmOpenRead | fmShareDenyNone, kPassword, "", "", kLevel, -1, &env);
  return ReadMediaState(fs);
}

// The files (not folders) of a state with their bytes.
std::map<std::string, TFileBytes> FileContents(const TMediaState& state) {
  std::map<std::string, TFileBytes> out;
  for (const auto& [path, entry] : state)
    if (!(entry.Attr & faDirectory)) out[path] = entry.Bytes;
  return out;
}

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// A recorded run and the two states around it.
struct TRecordedRun {
  TStorageRecording Recording;
  TCrashExpectation Expect;
};

TRecordedRun RecordScenario(const TScenario& s) {
  TMemoryStorageEnv env;
  MakeTwoSessionMedia(env);
  if (s.Compact) RunChanges(env, s);  // committed before the compaction is recorded
  TRecordedRun run;
  const TDiskImage before = env.Files();
  run.Expect.Media = kMedia;
  run.Expect.Password = kPassword;
  run.Expect.Before = StateOf(before);
  run.Expect.FilesBefore = FileNames(before);
  env.StartRecording();
  RunScenario(env, s);
  run.Recording = env.StopRecording();
  const TDiskImage after = env.Files();
  run.Expect.After = StateOf(after);
  run.Expect.FilesAfter = FileNames(after);
  EXPECT_TRUE(env.Misuse().empty());
  return run;
}

// What a crash walk found.
struct TWalkResult {
  size_t points = 0;
  size_t images = 0;  // distinct images checked
  size_t seenBefore = 0, seenAfter = 0;
  size_t failures = 0;
  std::set<size_t> failingPoints;
};

// Checks every crash point of `recording` under the extreme variants and
// `randomVariants` random ones.
TWalkResult WalkCrashPoints(const std::string& label, const TStorageRecording& recording,
                            const TCrashExpectation& expect, int randomVariants) {
  TWalkResult result;
  if (EnvInt("QB_CRASH_VERBOSE", 0) != 0)
    for (size_t i = 0; i < recording.Ops.size(); ++i)
      std::printf("  %s op %zu: %s\n", label.c_str(), i, recording.Ops[i].Describe().c_str());
  TCrashModel model(recording);
  std::unordered_map<uint64_t, bool> checked;
  const size_t kReportedFailures = static_cast<size_t>(EnvInt("QB_CRASH_REPORT_LIMIT", 8));
  for (size_t point = 0; point < model.PointCount(); ++point) {
    model.AdvanceTo(point);
    ++result.points;
    const std::string where = label + ", crash point " + std::to_string(point) + " of " +
                              std::to_string(model.PointCount() - 1) + " (before: " + model.NextOp() + "; " +
                              std::to_string(model.PendingDataOps()) + " unsynced writes, " +
                              std::to_string(model.PendingFolderOps()) + " unsynced folder changes)";
    const uint32_t baseSeed = static_cast<uint32_t>(EnvInt("QB_CRASH_SEED", static_cast<int>(kSeed)));
    const uint32_t seed = baseSeed ^ static_cast<uint32_t>(point * 2654435761u);
    for (const TCrashVariant& variant : CrashVariants(seed, randomVariants)) {
      const TDiskImage image = model.Image(variant);
      if (!checked.emplace(ImageHash(image), true).second) continue;
      ++result.images;
      const TImageVerdict verdict = CheckCrashImage(image, expect);
      if (verdict.Seen == TSeen::Before) ++result.seenBefore;
      if (verdict.Seen == TSeen::After) ++result.seenAfter;
      if (verdict.Problems.empty()) continue;
      result.failingPoints.insert(point);
      if (++result.failures > kReportedFailures) continue;
      std::string text;
      for (const std::string& p : verdict.Problems) text += "  " + p + "\n";
      ADD_FAILURE() << where << ", variant: " << variant.Describe() << "\n" << text;
    }
  }
  if (result.failures > kReportedFailures) {
    std::string points;
    for (size_t p : result.failingPoints) {
      points += ' ';
      points += std::to_string(p);
    }
    ADD_FAILURE() << label << ": " << result.failures - kReportedFailures
                  << " more failing crash images; failing crash points:" << points;
  }
  return result;
}

class CrashRecovery : public ::testing::TestWithParam<TScenario> {};

TEST_P(CrashRecovery, EveryCrashPointReadsAsBeforeOrAfterTheRun) {
  const TScenario& s = GetParam();
  const TRecordedRun run = RecordScenario(s);
  const TCrashExpectation& expect = run.Expect;

  // The run itself did what it should, and left only the media's own files.
  std::map<std::string, TFileBytes> want =
      s.Recreate ? std::map<std::string, TFileBytes>() : FileContents(expect.Before);
  if (s.Compact) {
    // Every entry as it was, attributes and times included; the file is smaller.
    ASSERT_TRUE(expect.After == expect.Before) << DescribeDifference(expect.After, expect.Before);
    for (const std::string& path : s.Deletes) ASSERT_EQ(want.count(path), 0u) << path;
    ASSERT_NE(expect.FilesAfter, expect.FilesBefore);
  }
  if (!s.Compact) {
    for (const std::string& path : s.Deletes) ASSERT_EQ(want.erase(path), 1u) << path;
  }
  for (const TFileSpec& f : s.Writes) want[f.Path] = f.Bytes;
  ASSERT_TRUE(FileContents(expect.After) == want) << DescribeDifference(expect.After, expect.Before);
  EXPECT_FALSE(expect.FilesAfter.count(MediaJournalName(kMedia)));
  EXPECT_FALSE(expect.FilesAfter.count(MediaNewName(kMedia)));
  ASSERT_FALSE(run.Recording.Ops.empty());

  const int randomVariants = EnvInt("QB_CRASH_RANDOM_VARIANTS", kRandomVariants);
  const TWalkResult walk = WalkCrashPoints(s.Name, run.Recording, expect, randomVariants);
  // The walk spans the whole run: its first point is the old media, its last the new one.
  EXPECT_GT(walk.seenBefore, 0u);
  EXPECT_GT(walk.seenAfter, 0u);
  std::printf("[ %s ] %zu operations, %zu crash points, %zu distinct images (%zu before, %zu after)\n", s.Name,
              run.Recording.Ops.size(), walk.points, walk.images, walk.seenBefore, walk.seenAfter);
}

// A crash while the next writer rolls back must leave a media that the writer
// after it rolls back the same way.
TEST_P(CrashRecovery, ACrashDuringRecoveryRecoversAgain) {
  const TScenario& s = GetParam();
  const TRecordedRun run = RecordScenario(s);
  // The images to recover from: crash points with a journal or a temporary file
  // beside the media, all writes on disk (the most to undo).
  std::vector<TDiskImage> images;
  {
    TCrashModel model(run.Recording);
    const TCrashVariant all{TCrashVariant::TData::All, TCrashVariant::TFolder::All, 0};
    for (size_t point = 0; point < model.PointCount(); ++point) {
      model.AdvanceTo(point);
      TDiskImage image = model.Image(all);
      if (image.count(MediaJournalName(kMedia)) || image.count(MediaNewName(kMedia)))
        images.push_back(std::move(image));
    }
  }
  ASSERT_FALSE(images.empty()) << "no crash point leaves anything to recover";
  // The last such point holds the most changed pages; one from the middle a half-done run.
  std::vector<TDiskImage> picked = {images.back(), images[images.size() / 2]};
  const int randomVariants = EnvInt("QB_CRASH_RANDOM_VARIANTS", kRandomVariants);
  for (size_t i = 0; i < picked.size(); ++i) {
    TCrashExpectation expect = run.Expect;
    // Recovery may only go back: whatever a reader sees first is what it must end at.
    const TImageVerdict first = CheckCrashImage(picked[i], expect);
    if (!first.Problems.empty()) {
      ADD_FAILURE() << s.Name << ", image " << i << " to recover from fails already: " << first.Problems.front();
      continue;
    }
    if (first.Seen == TSeen::Before) {
      expect.After = expect.Before;
      expect.FilesAfter = expect.FilesBefore;
    } else {
      expect.Before = expect.After;
      expect.FilesBefore = expect.FilesAfter;
    }
    TMemoryStorageEnv env(picked[i]);
    env.StartRecording();
    { TSingleFileSystem fs(kMedia, fmOpenReadWrite, kPassword, "", "", kLevel, -1, &env); }
    const TStorageRecording recovery = env.StopRecording();
    const std::string label = std::string(s.Name) + ", recovery from image " + std::to_string(i);
    const TWalkResult walk = WalkCrashPoints(label, recovery, expect, randomVariants);
    std::printf("[ %s ] %zu operations, %zu crash points, %zu distinct images\n", label.c_str(), recovery.Ops.size(),
                walk.points, walk.images);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, CrashRecovery, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<TScenario>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace qb::test
