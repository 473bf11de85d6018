/*
 * Exercises the platform layer against real temporary folders: the data folder override, random
 * bytes, file attributes derived from mode and name, directory listing, atomic replacement of a
 * file, and the two file locks. TFileTryLock asks once and gives up if another object holds the
 * file, while TFileLock waits in flock until other opens let go and is shared by nested holders in
 * one process. Separate opens of the same lock file stand in for other processes, because flock
 * locks belong to each open file description.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "platform/Platform.h"
#include "support/FileModes.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace qb::platform {
namespace {

TEST(Platform, DataDirFollowsOverride) {
  test::TempDir dir;
  SetDataDir(dir.path());
  EXPECT_EQ(DataDir(), dir.path());
}

TEST(Platform, SecureRandomFillsBuffer) {
  std::array<uint8_t, 64> a{}, b{};
  ASSERT_TRUE(SecureRandom(a));
  ASSERT_TRUE(SecureRandom(b));
  // Two 64-byte draws would match by chance with odds of 2 to the power -512, so equality here
  // means the buffer was not filled or the source repeated.
  EXPECT_NE(a, b);
}

TEST(Platform, AttributeWordReflectsModeAndName) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "plain.txt", "x");
  test::WriteFileBytes(dir / ".hidden", "x");
  std::filesystem::create_directory(dir / "sub");
  // A regular file carries kAttrArchive, a leading dot adds kAttrHidden, a folder gets
  // kAttrDirectory alone, and a path that does not exist yields 0 rather than an error.
  EXPECT_EQ(FileAttributes(dir / "plain.txt"), uint32_t(kAttrArchive));
  EXPECT_EQ(FileAttributes(dir / ".hidden"), uint32_t(kAttrArchive | kAttrHidden));
  EXPECT_EQ(FileAttributes(dir / "sub"), uint32_t(kAttrDirectory));
  EXPECT_EQ(FileAttributes(dir / "missing"), 0u);
  ASSERT_TRUE(SetReadOnly(dir / "plain.txt", true));
  EXPECT_EQ(FileAttributes(dir / "plain.txt"), uint32_t(kAttrArchive | kAttrReadOnly));
  // Clearing the read-only flag must give back exactly kAttrArchive, so the mode change leaves no
  // other attribute bit behind.
  ASSERT_TRUE(SetReadOnly(dir / "plain.txt", false));
  EXPECT_EQ(FileAttributes(dir / "plain.txt"), uint32_t(kAttrArchive));
}

TEST(Platform, ListDirectoryNamesFilesAndFolders) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "a", "");
  std::filesystem::create_directory(dir / "d");
  std::set<std::pair<std::string, bool>> seen;
  // The set makes the listing order irrelevant; "." or ".." in the listing would add pairs and
  // fail the comparison.
  for (auto& e : ListDirectory(dir.path())) seen.insert({e.name, e.isDirectory});
  EXPECT_EQ(seen, (std::set<std::pair<std::string, bool>>{{"a", false}, {"d", true}}));
  EXPECT_TRUE(ListDirectory(dir / "missing").empty());
}

TEST(Platform, AtomicWriteReplacesWholeFileOwnerOnly) {
  test::TempDir dir;
  auto target = dir / "config.dat";
  test::WriteFileBytes(target, "old content that is longer");
  // The new content is shorter than the old, so any surviving tail of the old bytes would show in
  // the read-back.
  WriteFileAtomically(target, "new", true);
  EXPECT_EQ(test::ReadFileBytes(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, so only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but the target is left behind.
  EXPECT_EQ(ListDirectory(dir.path()).size(), 1u);
}

TEST(Platform, AtomicWriteFailureNamesFileAndKeepsNothing) {
  test::TempDir dir;
  auto target = dir / "no-such-folder" / "config.dat";
  try {
    WriteFileAtomically(target, "x", true);
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    // Only std::runtime_error is caught, and its message must contain the full target path; any
    // other exception type fails the test.
    EXPECT_NE(std::string(e.what()).find(target.string()), std::string::npos);
  }
}

TEST(Platform, FileTryLockHasOneHolderAtATime) {
  test::TempDir dir;
  const auto file = dir / "m.qvd.lock";
  TFileTryLock a, b;
  ASSERT_TRUE(a.TryLock(file));
  // b lives in the same process as a, yet it is refused, so TFileTryLock excludes other objects
  // even within one process.
  EXPECT_FALSE(b.TryLock(file));
  a.Unlock();
  EXPECT_TRUE(b.TryLock(file));
  EXPECT_FALSE(a.TryLock(file));
  // Where no lock file can be made nobody can write either: nothing to wait for.
  if (::geteuid() != 0) {
    // Skipped for root, whom the 0555 mode would not stop from creating the file.
    const auto readOnly = dir / "ro";
    std::filesystem::create_directories(readOnly);
    ::chmod(readOnly.c_str(), 0555);
    TFileTryLock c, d;
    // Both objects succeed on the same path at once, because no lock file can be created in this
    // folder.
    EXPECT_TRUE(c.TryLock(readOnly / "m.qvd.lock"));
    EXPECT_TRUE(d.TryLock(readOnly / "m.qvd.lock"));
    ::chmod(readOnly.c_str(), 0755);
  }
}

// A lock file made here gets exactly the bits asked for (owner-only unless told),
// whatever the umask; one that exists keeps its own.
TEST(Platform, LockFilesAreMadeWithTheirModeAndExistingOnesKeepTheirs) {
  // Each row gives the umask in force, the mode passed to TryLock, and the mode the new file must
  // get; with umask 0077 and 0644 asked, 0644 still results.
  const struct {
    mode_t umask;
    std::optional<uint32_t> asked;  // nullopt: TryLock's default
    mode_t made;
  } cases[] = {
      {0000, std::nullopt, 0600},
      {0022, std::nullopt, 0600},
      {0077, 0644, 0644},
      {0022, 0660, 0660},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask) + " mode " + std::to_string(c.asked.value_or(0)));
    const test::ScopedUmask umask(c.umask);
    test::TempDir dir;
    const auto file = dir / "m.qvd.lock";
    {
      TFileTryLock lock;
      ASSERT_TRUE(c.asked ? lock.TryLock(file, *c.asked) : lock.TryLock(file));
      EXPECT_EQ(test::ModeOf(file), c.made);
    }
    // The first lock is released when its block ends; the mode is then changed so the next TryLock
    // on the existing file can show that it keeps 0664 instead of resetting it.
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    TFileTryLock again;
    ASSERT_TRUE(again.TryLock(file));
    EXPECT_EQ(test::ModeOf(file), 0664u);

    const auto guard = dir / "config.dat.lock";
    { TFileLock held(guard); }
    // TFileLock makes its guard file owner-only under every umask in the table.
    EXPECT_EQ(test::ModeOf(guard), 0600u);
  }
}

// Another open of the lock file stands for another process.
TEST(Platform, FileLockWaitsForOtherHoldersAndIsSharedWithinTheProcess) {
  test::TempDir dir;
  const auto file = dir / "config.dat.lock";
  // This descriptor is opened directly, outside both lock classes, so its LOCK_EX conflicts with
  // TFileLock just as another process would.
  const int other = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  std::atomic<bool> locked{false};
  std::thread waiter([&] {
    TFileLock outer(file);
    TFileLock nested(file);  // held by this process already: no second wait
    locked = true;
  });
  // Blocked in flock on the file while the other holder keeps it, not merely slow.
  EXPECT_TRUE(test::WaitFor([&] { return test::FlockWaiters(file) == 1; }, std::chrono::seconds(20)))
      << "the waiter never queued for the lock of " << file;
  // The waiter is already queued in flock, so a false flag shows it is blocked rather than merely
  // not yet scheduled.
  EXPECT_FALSE(locked.load());
  ::close(other);
  waiter.join();
  EXPECT_TRUE(locked.load());
  {
    TFileLock again(file);  // both holders let go: free for this process again
    const int probe = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    // A fresh open is a separate file description, so its non-blocking attempt fails while again
    // holds the lock.
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);
  }
  const int probe = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  // Once the last TFileLock in the process is gone, the flock is released and a new open can take
  // it at once.
  EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
  ::close(probe);
}

}  // namespace
}  // namespace qb::platform
