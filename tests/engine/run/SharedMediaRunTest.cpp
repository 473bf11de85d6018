// Runs of two jobs that name one media file, at the same time in one process, with
// the real media: they share one media object and both sessions end up whole. And
// runs that find the media file held by another process: they wait for it.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "engine/BackupEngine.h"
#include "cli/ConsoleRunHost.h"
#include "engine/media/BackupMedia.h"
#include "model/Messages.h"
#include "model/BackupManager.h"
#include "support/TempDir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

// The seeded generator gives each seed the same tree: files of 2000 to 91999 bytes of the letters
// 'a' to 'g', with the odd-numbered ones under "sub".
void MakeFiles(const fs::path& root, int count, uint32_t seed) {
  std::mt19937 rng(seed);
  fs::create_directories(root / "sub");
  for (int i = 0; i < count; ++i) {
    std::string bytes(2000 + rng() % 90000, '\0');
    for (auto& c : bytes) c = static_cast<char>('a' + rng() % 7);
    test::WriteFileBytes(root / (i % 2 ? "sub" : "") / ("f" + std::to_string(i)), bytes);
  }
}

// Both jobs name one media file, both backups are started before either ends, and each session
// must then restore byte for byte.
TEST(SharedMediaRun, TwoJobsOnOneMediaFileRunAtOnce) {
  test::TempDir dir;
  // The media and engine factories are set for the whole process, so the test sets them back to
  // nullptr at its end.
  InstallBackupMediaFactory();
  TManagerOptions options;
  options.DataDir = dir / "data";
  TBackupManager manager(options);
  TConsoleRunHost host{{}};
  InstallBackupEngine(host);

  const fs::path media = dir / "m" / "shared.qvd";
  TCustomBackupJob* jobs[2];
  for (int j = 0; j < 2; ++j) {
    const fs::path src = dir / ("src" + std::to_string(j));
    MakeFiles(src, 40, static_cast<uint32_t>(j + 1));
    jobs[j] = manager.NewJob();
    jobs[j]->Name = "J" + std::to_string(j);
    jobs[j]->MediaFileName = media.string();
    jobs[j]->CompressionType = TCompressionType::ctFastCompress;
    jobs[j]->VerifyBackupAccuracy = true;
    jobs[j]->AddUserFolder(src.string());
  }
  // The test rests on the manager handing both jobs the same media object.
  EXPECT_EQ(jobs[0]->Media(), jobs[1]->Media());
  jobs[0]->Backup(false);
  jobs[1]->Backup(false);
  // The progress is taken while the run is live, because Engine is null once the run ends; the
  // shared pointer keeps it readable afterwards.
  auto progress0 = std::dynamic_pointer_cast<TBackupEngine>(jobs[0]->Engine)->Progress();
  // Pumping handles the host's events until both jobs have dropped their engines, and
  // WaitForAllRuns then waits for the run threads, so TakeFinishedRuns sees both results.
  host.PumpUntil([&] { return !jobs[0]->Engine && !jobs[1]->Engine; });
  TBackupEngine::WaitForAllRuns();
  auto finished = host.TakeFinishedRuns();
  ASSERT_EQ(finished.size(), 2u);
  for (const auto& run : finished) {
    EXPECT_FALSE(run.Result.Failed) << run.Result.ErrorText;
    EXPECT_EQ(run.Result.FileErrors, 0);
  }
  // Each run's counters end at its own total: the other run's chunks went elsewhere.
  EXPECT_EQ(progress0->CopiedBytes.load(), progress0->EstimatedTotal.load());
  EXPECT_EQ(progress0->EstimatedFiles.load(), 40);
  // One media entry shows that the second job reused the first job's media.
  EXPECT_EQ(manager.Medias.size(), 1u);

  // Location 1 restores under RestoreCustomLocation, and keeping the folder structure puts each
  // file at its full disk path below that folder.
  manager.RestoreLocation = 1;
  manager.RestoreFolderStructure = true;
  for (int j = 0; j < 2; ++j) {
    ASSERT_EQ(jobs[j]->Sessions.size(), 1u);
    const fs::path alt = dir / ("alt" + std::to_string(j));
    manager.RestoreCustomLocation = alt.string();
    jobs[j]->Restore();
    host.PumpUntil([&] { return !jobs[j]->Engine; });
    TBackupEngine::WaitForAllRuns();
    auto restored = host.TakeFinishedRuns();
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_FALSE(restored[0].Result.Failed) << restored[0].Result.ErrorText;
    const fs::path src = dir / ("src" + std::to_string(j));
    for (const auto& e : fs::recursive_directory_iterator(src)) {
      if (!e.is_regular_file()) continue;
      // relative_path drops the leading "/", so the absolute source path is rebuilt below alt,
      // where the restore placed it.
      EXPECT_EQ(test::ReadFileBytes(alt / e.path().relative_path()), test::ReadFileBytes(e.path()));
    }
  }
  TBackupEngine::WaitForAllRuns();
  SetEngineFactory(nullptr);
  SetMediaFactory(nullptr);
}

// Flushes and rewinds so that everything written to the temporary file so far is read back.
std::string TextOf(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

// Counts the opens of one file from the moment it is made (inotify IN_OPEN).
class LockFileOpens {
 public:
  // The file must already exist for the watch to be added, and IN_NONBLOCK lets Count return once
  // no event is queued.
  explicit LockFileOpens(const fs::path& file) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (m_fd < 0 || ::inotify_add_watch(m_fd, file.c_str(), IN_OPEN) < 0)
      throw std::runtime_error("cannot watch " + file.string() + ": " + std::strerror(errno));
  }
  ~LockFileOpens() { ::close(m_fd); }
  LockFileOpens(const LockFileOpens&) = delete;
  LockFileOpens& operator=(const LockFileOpens&) = delete;

  // Drains every queued event and adds its opens to the running total. Each record is a fixed
  // header plus len name bytes, so at advances by both; memcpy avoids reading a header at an
  // unaligned address.
  int Count() {
    char buffer[4096];
    for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;)
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        inotify_event event{};
        std::memcpy(&event, buffer + at, sizeof event);
        if (event.mask & IN_OPEN) ++m_opens;
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    return m_opens;
  }

 private:
  int m_fd;
  int m_opens = 0;
};

// A lock of its own on the media file stands for another process holding it.
TEST(SharedMediaRun, RunsWaitWhileAnotherProcessHoldsTheMediaFile) {
  test::TempDir dir;
  InstallBackupMediaFactory();
  TManagerOptions options;
  options.DataDir = dir / "data";
  TBackupManager manager(options);
  // The host writes its messages to this file, so the "in use" line can be checked later.
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  TConsoleRunHost host{{false, false, out, stdin}};
  InstallBackupEngine(host);

  const fs::path src = dir / "src";
  MakeFiles(src, 6, 7);
  TCustomBackupJob* job = manager.NewJob();
  job->Name = "J";
  job->MediaFileName = (dir / "m" / "held.qvd").string();
  job->AddUserFolder(src.string());
  fs::create_directories(dir / "m");

  // Starts a run of the given kind and pumps until its status shows it waiting for the media,
  // giving up after 20 seconds so a stuck run fails the check instead of hanging.
  auto waitingFor = [&](uint8_t kind) {
    kind == kRunBackup ? job->Backup(false) : job->Restore();
    auto progress = std::dynamic_pointer_cast<TBackupEngine>(job->Engine)->Progress();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    host.PumpUntil([&] {
      return progress->GetTexts().StatusText == msg::WaitingForMedia || std::chrono::steady_clock::now() > deadline;
    });
    EXPECT_EQ(progress->GetTexts().StatusText, msg::WaitingForMedia);
    // Still waiting: it tries the lock again (each try opens the lock file), and
    // a second try shows the first one found the file still held.
    LockFileOpens opens(MediaLockFile(job->MediaFileName));
    const auto retryDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    host.PumpUntil([&] { return opens.Count() >= 2 || std::chrono::steady_clock::now() > retryDeadline; });
    EXPECT_GE(opens.Count(), 2) << "the run did not try the held media file again";
    EXPECT_TRUE(job->Engine);  // still waiting
  };
  auto finish = [&] {
    host.PumpUntil([&] { return !job->Engine; });
    TBackupEngine::WaitForAllRuns();
    auto finished = host.TakeFinishedRuns();
    EXPECT_EQ(finished.size(), 1u);
    // A default result is returned when no run finished, so the checks that follow still run after
    // the failed count check.
    return finished.empty() ? TRunResult{} : finished.back().Result;
  };

  // This lock, taken by the test itself, stands for another process holding the media file.
  platform::TFileTryLock other;
  {
    SCOPED_TRACE("a backup waits, then runs");
    ASSERT_TRUE(other.TryLock(MediaLockFile(job->MediaFileName)));
    waitingFor(kRunBackup);
    // While the backup is waiting, it has not created the media file.
    EXPECT_FALSE(fs::exists(job->MediaFileName));
    // Releasing the lock lets the waiting run take it on its next try.
    other.Unlock();
    TRunResult r = finish();
    EXPECT_FALSE(r.Failed || r.Cancelled) << r.ErrorText;
    EXPECT_EQ(job->Sessions.size(), 1u);
    EXPECT_NE(TextOf(out).find(job->MediaFileName + " is in use by another backup or restore."), std::string::npos);
  }
  const std::string mediaBytes = test::ReadFileBytes(job->MediaFileName);
  // For each kind, cancelling a run that is still waiting must leave the media bytes and the
  // session count unchanged and create no restore folder.
  for (uint8_t kind : {kRunBackup, kRunRestore}) {
    SCOPED_TRACE(kind == kRunBackup ? "a waiting backup cancelled" : "a waiting restore cancelled");
    manager.RestoreLocation = 1;
    manager.RestoreCustomLocation = (dir / "alt").string();
    ASSERT_TRUE(other.TryLock(MediaLockFile(job->MediaFileName)));
    waitingFor(kind);
    // The lock stays held until the run has finished, so the run cannot take it before the cancel
    // reaches it.
    host.CancelAll();
    TRunResult r = finish();
    other.Unlock();
    EXPECT_TRUE(r.Cancelled);
    EXPECT_FALSE(r.Failed) << r.ErrorText;
    EXPECT_EQ(job->Sessions.size(), 1u);
    EXPECT_EQ(test::ReadFileBytes(job->MediaFileName), mediaBytes);
    EXPECT_FALSE(fs::exists(dir / "alt"));
  }
  // Closes the captured output and clears both factories for the tests that follow.
  std::fclose(out);
  SetEngineFactory(nullptr);
  SetMediaFactory(nullptr);
}

}  // namespace
}  // namespace qb
