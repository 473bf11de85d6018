// A full disk at any moment of a run: the run fails, and the media reads as it
// was before it (or, where the run had already committed, as after it), passes
// the check, and keeps no journal or temporary file once the next writer opened it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CrashTestSupport.h"
#include "MemoryStorageEnv.h"
#include "container/Compaction.h"
#include "container/ContainerCheck.h"
#include "container/MediaJournal.h"
#include "container/SingleFileSystem.h"

namespace qb::test {
namespace {

const std::string kMedia = "/vault/media.qvd";
const std::string kPassword = "media password";
constexpr int64_t kPartSize = 160 * 1024;
constexpr TSFSCompressionLevel kLevel = TSFSCompressionLevel::zlibNormal;
// Capacities tried from the use before the run up to the most the run needed.
constexpr int kSteps = 40;

void WriteSession(TSingleFileSystem& fs, const std::string& id, uint32_t seed) {
  const std::string home = "\\" + id + "\\home";
  if (!fs.ForceDirectories(home)) throw std::runtime_error("ForceDirectories " + home);
  WriteContainerFile(fs, home + "\\notes.txt", TextContent(40 * 1024 + seed, seed), kLevel);
  WriteContainerFile(fs, home + "\\photo.raw", NoiseContent(120 * 1024, seed + 1), kLevel);
  WriteContainerFile(fs, "\\" + id + ".session", TextContent(2000, seed + 2), kLevel);
}

// A run as the engine makes one: a failure discards everything it changed.
void Backup(TStorageEnv& env, const std::string& id, uint32_t seed) {
  TSingleFileSystem fs(kMedia, fmOpenReadWrite, kPassword, "", "", kLevel, kPartSize, &env);
  try {
    WriteSession(fs, id, seed);
    fs.Commit();
  } catch (...) {
    fs.Rollback();
    throw;
  }
}

void Forget(TStorageEnv& env, const std::string& id) {
  TSingleFileSystem fs(kMedia, fmOpenReadWrite, kPassword, "", "", kLevel, kPartSize, &env);
  if (!fs.DeleteFile("\\" + id) || !fs.DeleteFile("\\" + id + ".session")) throw std::runtime_error("DeleteFile");
  fs.Commit();
}

// The files a run writes take the time of the moment; a run that finished is
// compared with the reference run by everything else.
TMediaState WithoutWriteTimes(TMediaState state) {
  for (auto& [path, entry] : state) entry.WriteTime = 0;
  return state;
}

TMediaState StateOf(TStorageEnv& env) {
  TSingleFileSystem fs(kMedia, fmOpenRead | fmShareDenyNone, kPassword, "", "", kLevel, -1, &env);
  return ReadMediaState(fs);
}

struct TFullDiskCase {
  const char* Name;
  std::function<void(TStorageEnv&)> Run;
};

void PrintTo(const TFullDiskCase& c, std::ostream* os) { *os << c.Name; }

class FullDisk : public ::testing::TestWithParam<TFullDiskCase> {};

TEST_P(FullDisk, TheRunFailsAndTheMediaReadsAsBeforeOrAfter) {
  TMemoryStorageEnv prepared;
  {
    TSingleFileSystem fs(kMedia, kModeCreate, kPassword, "", "", kLevel, kPartSize, &prepared);
    WriteSession(fs, "{one}", 10);
    fs.Commit();
  }
  Backup(prepared, "{two}", 20);
  Forget(prepared, "{one}");
  const TDiskImage image = prepared.Files();
  const TMediaState before = StateOf(prepared);

  TMemoryStorageEnv unlimited(image);
  const int64_t use = unlimited.Use();
  unlimited.TakePeakUse();
  GetParam().Run(unlimited);
  const int64_t peak = unlimited.TakePeakUse();
  const TMediaState after = StateOf(unlimited);
  ASSERT_GT(peak, use);

  int failed = 0;
  for (int step = 0; step <= kSteps; ++step) {
    const int64_t capacity = use + (peak - use) * step / kSteps;
    const std::string where = std::string(GetParam().Name) + " on a disk of " + std::to_string(capacity) + " bytes";
    TMemoryStorageEnv env(image);
    env.SetCapacity(capacity);
    bool finished = true;
    try {
      GetParam().Run(env);
    } catch (const std::exception&) {
      finished = false;
      ++failed;
    }
    // Space comes back (the user deletes something); a reader, then a writer.
    env.SetCapacity(std::nullopt);
    const TMediaState read = StateOf(env);
    EXPECT_TRUE(read == before || (finished && WithoutWriteTimes(read) == WithoutWriteTimes(after)))
        << where << ": the reader sees " << DescribeDifference(read, before);
    {
      TSingleFileSystem fs(kMedia, fmOpenReadWrite, kPassword, "", "", kLevel, -1, &env);
      const TMediaState recovered = ReadMediaState(fs);
      EXPECT_TRUE(recovered == read) << where << ": " << DescribeDifference(recovered, read);
      const TCheckReport check = CheckContainer(fs, "");
      EXPECT_TRUE(check.Sound()) << where << ": " << check.Problems.front();
    }
    EXPECT_FALSE(env.FileExists(MediaJournalName(kMedia))) << where;
    EXPECT_FALSE(env.FileExists(MediaNewName(kMedia))) << where;
    EXPECT_TRUE(env.Misuse().empty()) << where;
  }
  // Every disk smaller than what the run needed at its peak stops it; that much lets it finish.
  EXPECT_EQ(failed, kSteps);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FullDisk,
    ::testing::Values(TFullDiskCase{"backup", [](TStorageEnv& env) { Backup(env, "{three}", 30); }},
                      TFullDiskCase{"compact_in_place",
                                    [](TStorageEnv& env) {
                                      if (!CompactMedia(kMedia, kPassword, {}, &env).InPlace)
                                        throw std::logic_error("not compacted in place");
                                    }},
                      TFullDiskCase{"rewrite", [](TStorageEnv& env) { RewriteMedia(kMedia, kPassword, {}, &env); }}),
    [](const ::testing::TestParamInfo<TFullDiskCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace qb::test
