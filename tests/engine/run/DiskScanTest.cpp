#include "engine/DiskScan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support/TempDir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(DiskScan, FindsHiddenAndNestedFilesButNoSpecialFilesOrLinkedFolders) {
  test::TempDir dir;
  const fs::path root = dir / "src";
  fs::create_directories(root / "sub" / ".hidden");
  test::WriteFileBytes(root / "a.txt", "12345");
  test::WriteFileBytes(root / ".dot", "1");
  test::WriteFileBytes(root / "sub" / "b.bin", std::string(1000, 'x'));
  test::WriteFileBytes(root / "sub" / ".hidden" / "c", "12");
  fs::create_directory_symlink(root, root / "sub" / "loop");          // would recurse forever
  fs::create_symlink(root / "a.txt", root / "link-to-a");               // counts as the file
  fs::create_symlink(root / "missing", root / "dangling");              // names nothing
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);               // reading would block
  fs::create_directory(root / "empty");

  std::vector<std::string> list;
  int64_t total = 0;
  std::atomic<bool> cancel{false};
  ScanDiskFolder(list, total, "*.*", root.string(), cancel);
  const std::string r = root.string();
  EXPECT_EQ(Sorted(list), Sorted({r + "/a.txt", r + "/.dot", r + "/sub/b.bin", r + "/sub/.hidden/c",
                                  r + "/link-to-a"}));
  EXPECT_EQ(total, 5 + 1 + 1000 + 2 + 5);
}

TEST(DiskScan, SingleFileEntries) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "f.txt", "abc");
  std::atomic<bool> cancel{false};
  std::vector<std::string> list;
  int64_t total = 10;  // adds to what the caller had
  ScanDiskFolder(list, total, "", (dir / "f.txt").string(), cancel);
  ScanDiskFolder(list, total, "", dir.path().string(), cancel);  // a folder as a file adds nothing
  ScanDiskFolder(list, total, "", (dir / "none").string(), cancel);
  ScanDiskFolder(list, total, "*.*", (dir / "f.txt").string(), cancel);  // a file as a folder: nothing
  EXPECT_EQ(list, std::vector<std::string>{(dir / "f.txt").string()});
  EXPECT_EQ(total, 13);
}

TEST(DiskScan, StopsWhenCancelled) {
  test::TempDir dir;
  for (int i = 0; i < 20; ++i) test::WriteFileBytes(dir / ("f" + std::to_string(i)), "x");
  std::atomic<bool> cancel{true};
  std::vector<std::string> list;
  int64_t total = 0;
  ScanDiskFolder(list, total, "*.*", dir.path().string(), cancel);
  EXPECT_TRUE(list.empty());
}

TEST(DiskScan, UnreadableFolderIsSkippedSilently) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  test::TempDir dir;
  fs::create_directories(dir / "locked");
  test::WriteFileBytes(dir / "locked" / "x", "1");
  test::WriteFileBytes(dir / "ok", "22");
  fs::permissions(dir / "locked", fs::perms::none);
  std::atomic<bool> cancel{false};
  std::vector<std::string> list;
  int64_t total = 0;
  ScanDiskFolder(list, total, "*.*", dir.path().string(), cancel);
  fs::permissions(dir / "locked", fs::perms::owner_all);
  EXPECT_EQ(list, std::vector<std::string>{(dir / "ok").string()});
  EXPECT_EQ(total, 2);
}

}  // namespace
}  // namespace qb
