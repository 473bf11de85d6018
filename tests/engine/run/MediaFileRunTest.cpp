// Runs whose media file is not where the job says, with the real media: a file
// that has gone, a file replaced by an overwrite, another file chosen at a prompt.
// Each session is read from the file it was written to.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "engine/BackupEngine.h"
#include "cli/ConsoleRunHost.h"
#include "engine/media/BackupMedia.h"
#include "model/BackupManager.h"
#include "support/TempDir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

// A manager in a temporary data folder with the real media and engine; prompts
// read their answers from `answers` (one per line) and print to a file.
class MediaFileRun : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallBackupMediaFactory();
    TManagerOptions options;
    options.DataDir = dir / "data";
    manager = std::make_unique<TBackupManager>(options);
    manager->RestoreLocation = 1;
    out = std::tmpfile();
    in = std::tmpfile();
    host = std::make_unique<TConsoleRunHost>(TConsoleRunHost::Options{false, true, out, in});
    InstallBackupEngine(*host);
    fs::create_directories(src);
    test::WriteFileBytes(src / "a.txt", "first");
  }
  void TearDown() override {
    TBackupEngine::WaitForAllRuns();
    SetEngineFactory(nullptr);
    SetMediaFactory(nullptr);
    std::fclose(out);
    std::fclose(in);
  }

  TCustomBackupJob* NewJob(const std::string& name, const fs::path& media, TMediaHandle handle) {
    TCustomBackupJob* job = manager->NewJob();
    job->Name = name;
    job->MediaFileName = media.string();
    job->MediaHandle = handle;
    job->AddUserFolder(src.string());
    return job;
  }
  // The answers the next prompts read.
  void Answer(const std::string& lines) {
    std::rewind(in);
    std::fputs(lines.c_str(), in);
    std::fflush(in);
    std::rewind(in);
  }
  TConsoleRunHost::TFinishedRun Run(TCustomBackupJob* job, uint8_t kind) {
    kind == kRunBackup ? job->Backup(false) : job->Restore();
    host->PumpUntil([&] { return !job->Engine; });
    TBackupEngine::WaitForAllRuns();
    auto finished = host->TakeFinishedRuns();
    EXPECT_EQ(finished.size(), 1u);
    return finished.empty() ? TConsoleRunHost::TFinishedRun{} : finished.back();
  }
  // Restores one session of `job` below `alt` (with the folder structure).
  TRunResult RestoreSession(TCustomBackupJob* job, size_t index, const fs::path& alt) {
    manager->RestoreCustomLocation = alt.string();
    job->SessionsToRestore = {job->Sessions.at(index).get()};
    return Run(job, kRunRestore).Result;
  }
  std::string Restored(const fs::path& alt) const { return test::ReadFileBytes(alt / (src / "a.txt").relative_path()); }

  test::TempDir dir;
  fs::path src = dir / "src";
  std::unique_ptr<TBackupManager> manager;
  std::FILE* out = nullptr;
  std::FILE* in = nullptr;
  std::unique_ptr<TConsoleRunHost> host;
};

// "Use another" at the overwrite prompt: the session is in the file chosen there,
// and restores from it while the job still names the first file.
TEST_F(MediaFileRun, SessionWrittenToAnotherFileChosenAtThePromptRestoresFromIt) {
  const fs::path first = dir / "m" / "first.qvd";
  const fs::path other = dir / "m" / "other.qvd";
  TCustomBackupJob* job = NewJob("J", first, TMediaHandle::mhAsk);
  EXPECT_FALSE(Run(job, kRunBackup).Result.Failed);  // a new file: nothing to ask
  test::WriteFileBytes(src / "a.txt", "second");
  Answer(other.string() + "\n");
  auto r = Run(job, kRunBackup);
  ASSERT_FALSE(r.Result.Failed) << r.Result.ErrorText;
  ASSERT_EQ(job->Sessions.size(), 2u);
  EXPECT_EQ(job->Sessions[0]->MediaFileName, first.string());
  EXPECT_EQ(job->Sessions[1]->MediaFileName, other.string());
  EXPECT_EQ(job->MediaFileName, first.string());

  TRunResult restored = RestoreSession(job, 1, dir / "r2");
  EXPECT_FALSE(restored.Failed) << restored.ErrorText;
  EXPECT_EQ(Restored(dir / "r2"), "second");
  restored = RestoreSession(job, 0, dir / "r1");
  EXPECT_FALSE(restored.Failed) << restored.ErrorText;
  EXPECT_EQ(Restored(dir / "r1"), "first");
}

// A media file that has gone while the job has sessions in it is asked for; it is
// not started anew under the name. The overwrite handle still starts it anew.
TEST_F(MediaFileRun, MissingMediaFileWithSessionsIsAskedForAndNeverStartedAnew) {
  const fs::path media = dir / "m" / "b.qvd";
  TCustomBackupJob* job = NewJob("J", media, TMediaHandle::mhAppend);
  ASSERT_FALSE(Run(job, kRunBackup).Result.Failed);
  ASSERT_FALSE(Run(job, kRunBackup).Result.Failed);
  const fs::path moved = dir / "elsewhere" / "b.qvd";
  fs::create_directories(moved.parent_path());
  fs::rename(media, moved);

  Answer("\n");  // the prompt cancelled
  auto r = Run(job, kRunBackup);
  EXPECT_TRUE(r.Result.Failed);
  EXPECT_EQ(r.Result.ErrorText, "The media file " + media.string() + " is missing; its 2 sessions are not reachable.");
  EXPECT_FALSE(fs::exists(media));
  EXPECT_EQ(job->Sessions.size(), 2u);

  Answer(moved.string() + "\n");  // where the file is now
  r = Run(job, kRunBackup);
  ASSERT_FALSE(r.Result.Failed) << r.Result.ErrorText;
  EXPECT_FALSE(fs::exists(media));
  ASSERT_EQ(job->Sessions.size(), 3u);
  EXPECT_EQ(job->Sessions[2]->MediaFileName, moved.string());

  // A job without sessions in the file makes it, and so does the overwrite handle.
  TCustomBackupJob* fresh = NewJob("Fresh", media, TMediaHandle::mhAppend);
  EXPECT_FALSE(Run(fresh, kRunBackup).Result.Failed);
  EXPECT_TRUE(fs::exists(media));
  fs::remove(media);
  job->MediaHandle = TMediaHandle::mhOverwrite;
  EXPECT_FALSE(Run(job, kRunBackup).Result.Failed);
  EXPECT_TRUE(fs::exists(media));
}

// An overwrite replaces the file and every session in it, of any job: those
// sessions leave their jobs rather than stay behind as empty ones.
TEST_F(MediaFileRun, OverwriteDropsTheSessionsTheReplacedFileHeld) {
  const fs::path media = dir / "m" / "shared.qvd";
  const fs::path elsewhere = dir / "m" / "elsewhere.qvd";
  TCustomBackupJob* a = NewJob("A", media, TMediaHandle::mhAppend);
  TCustomBackupJob* b = NewJob("B", media, TMediaHandle::mhAppend);
  TCustomBackupJob* c = NewJob("C", elsewhere, TMediaHandle::mhAppend);
  for (TCustomBackupJob* job : {a, b, a, c}) ASSERT_FALSE(Run(job, kRunBackup).Result.Failed);
  a->MediaHandle = TMediaHandle::mhOverwrite;
  ASSERT_FALSE(Run(a, kRunBackup).Result.Failed);
  ASSERT_EQ(a->Sessions.size(), 1u);
  EXPECT_TRUE(b->Sessions.empty());
  EXPECT_EQ(c->Sessions.size(), 1u);
  EXPECT_FALSE(RestoreSession(a, 0, dir / "r").Failed);
  EXPECT_EQ(Restored(dir / "r"), "first");
}

}  // namespace
}  // namespace qb
