/*
 * Tests ScanDiskFolder, which walks a source path into a list of TFileStat entries, adds regular
 * file sizes to a running total, and records per-path problems with the system's reason instead of
 * stopping. Each test builds a small tree in a temporary folder and calls the scan with a pattern,
 * a cancel flag and a problem list, and sometimes a TScanExcludes. The tests pass "*.*" when the
 * source is a folder to walk and "" when it is a single file. They compare paths by entry kind
 * through Sorted and PathsOf, so results do not depend on the order the scan visits entries.
 */
#include "engine/DiskScan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/TempDir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

// The vector is taken by value and sorted in place, so the caller's copy is untouched. Both sides
// of each comparison go through it because these tests do not fix a visiting order.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The paths of the entries of one kind.
std::vector<std::string> PathsOf(const std::vector<TFileStat>& list, TFileStat::TKind kind = TFileStat::TKind::File) {
  // The kind defaults to File, so file-only checks can leave it out. Entries of other kinds are
  // dropped and the scan order of the rest is kept.
  std::vector<std::string> paths;
  for (const TFileStat& e : list)
    if (e.Kind == kind) paths.push_back(e.Path);
  return paths;
}

// The tree holds four regular files (two hidden), three links (to a folder above, to a file, and
// dangling), a FIFO and an empty folder. Links must come back as Link entries and are not
// followed. The FIFO must appear under none of the three kinds checked.
TEST(DiskScan, FindsHiddenAndNestedEntriesAndLinksAsLinksButNoSpecialFiles) {
  test::TempDir dir;
  const fs::path root = dir / "src";
  fs::create_directories(root / "sub" / ".hidden");
  test::WriteFileBytes(root / "a.txt", "12345");
  test::WriteFileBytes(root / ".dot", "1");
  test::WriteFileBytes(root / "sub" / "b.bin", std::string(1000, 'x'));
  test::WriteFileBytes(root / "sub" / ".hidden" / "c", "12");
  fs::create_directory_symlink(root, root / "sub" / "loop");  // would recurse forever
  fs::create_symlink(root / "a.txt", root / "link-to-a");     // a link, not the file
  fs::create_symlink(root / "missing", root / "dangling");    // a link all the same
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);      // reading would block
  fs::create_directory(root / "empty");

  // The mode is set explicitly after writing, so the check on Mode below sees exactly 0640
  // whatever the process umask was.
  ASSERT_EQ(::chmod((root / "a.txt").c_str(), 0640), 0);

  std::vector<TFileStat> list;
  int64_t total = 0;
  std::atomic<bool> cancel{false};
  std::vector<ScanProblem> problems;
  // With "*.*" the source is walked as a folder. Compare the "" calls in the next test, which
  // treat it as one file.
  ScanDiskFolder(list, total, "*.*", root.string(), cancel, problems);
  const std::string r = root.string();
  EXPECT_EQ(Sorted(PathsOf(list)), Sorted({r + "/a.txt", r + "/.dot", r + "/sub/b.bin", r + "/sub/.hidden/c"}));
  EXPECT_EQ(Sorted(PathsOf(list, TFileStat::TKind::Link)),
            Sorted({r + "/sub/loop", r + "/link-to-a", r + "/dangling"}));
  // The root itself is reported as a Folder entry, and so are the hidden and the empty folder.
  EXPECT_EQ(Sorted(PathsOf(list, TFileStat::TKind::Folder)), Sorted({r, r + "/sub", r + "/sub/.hidden", r + "/empty"}));
  // Only regular files count toward the total: 5 + 1 + 1000 + 2 = 1008. The links, folders and
  // FIFO add nothing.
  EXPECT_EQ(total, 5 + 1 + 1000 + 2);
  EXPECT_TRUE(problems.empty());
  const auto a = std::find_if(list.begin(), list.end(), [&](const TFileStat& e) { return e.Path == r + "/a.txt"; });
  // Mode equals 0640 exactly, so it holds the permission bits without file-type bits.
  EXPECT_EQ(a->Mode, 0640u);
  EXPECT_EQ(a->Size, 5);
  EXPECT_EQ(a->Uid, ::geteuid());

  // A source named in a roundabout way lists the same entries.
  std::vector<TFileStat> again;
  // total and problems are reused from the first scan; only the new list is fresh. Equal folder
  // paths show that "./" and "sub/../" are resolved, so every entry is built from the same root
  // string r.
  ScanDiskFolder(again, total, "*.*", r + "/./sub/../", cancel, problems);
  EXPECT_EQ(Sorted(PathsOf(again, TFileStat::TKind::Folder)), Sorted(PathsOf(list, TFileStat::TKind::Folder)));
}

// An entry that finds nothing to save is a problem of the run, named with the
// system's reason; the scan goes on with the next entry.
TEST(DiskScan, SingleFileEntriesAndEntriesThatFindNothing) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "f.txt", "abc");
  std::atomic<bool> cancel{false};
  std::vector<TFileStat> list;
  std::vector<ScanProblem> problems;
  int64_t total = 10;  // adds to what the caller had
  // An empty pattern scans the source as a single file. This is the only call of the five that
  // finds something, so the total becomes 10 + 3 = 13.
  ScanDiskFolder(list, total, "", (dir / "f.txt").string(), cancel, problems);
  ScanDiskFolder(list, total, "", dir.path().string(), cancel, problems);          // a folder as a file
  ScanDiskFolder(list, total, "", (dir / "none").string(), cancel, problems);      // gone
  ScanDiskFolder(list, total, "*.*", (dir / "f.txt").string(), cancel, problems);  // a file as a folder
  ScanDiskFolder(list, total, "*.*", (dir / "gone").string(), cancel, problems);   // gone
  EXPECT_EQ(PathsOf(list), std::vector<std::string>{(dir / "f.txt").string()});
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(total, 13);
  // One problem per failing call, in call order: the second call gives the first problem, the
  // fifth call the fourth. The Reason texts are the usual system error messages.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {dir.path().string(), "Is a directory"},
      {(dir / "none").string(), "No such file or directory"},
      {(dir / "f.txt").string(), "Not a directory"},
      {(dir / "gone").string(), "No such file or directory"}};
  ASSERT_EQ(problems.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(problems[i].Path, expected[i].first);
    EXPECT_EQ(problems[i].Reason, expected[i].second);
  }
}

// The flag is already set when the scan starts, so not even the root folder is listed.
TEST(DiskScan, StopsWhenCancelled) {
  test::TempDir dir;
  for (int i = 0; i < 20; ++i) test::WriteFileBytes(dir / ("f" + std::to_string(i)), "x");
  std::atomic<bool> cancel{true};
  std::vector<TFileStat> list;
  std::vector<ScanProblem> problems;
  int64_t total = 0;
  ScanDiskFolder(list, total, "*.*", dir.path().string(), cancel, problems);
  EXPECT_TRUE(list.empty());
}

// A folder with no permissions is reported as one problem under its own path. Its contents are not
// listed, and the scan still finds the sibling file "ok".
TEST(DiskScan, UnreadableFolderIsAProblemAndTheRestIsFound) {
  if (::geteuid() == 0) GTEST_SKIP() << "runs as root, who reads every folder: no unreadable folder can be made";
  test::TempDir dir;
  fs::create_directories(dir / "locked");
  test::WriteFileBytes(dir / "locked" / "x", "1");
  test::WriteFileBytes(dir / "ok", "22");
  fs::permissions(dir / "locked", fs::perms::none);
  std::atomic<bool> cancel{false};
  std::vector<TFileStat> list;
  std::vector<ScanProblem> problems;
  int64_t total = 0;
  ScanDiskFolder(list, total, "*.*", dir.path().string(), cancel, problems);
  // Permissions are restored before the assertions, so a failing ASSERT that returns early cannot
  // leave the temporary tree unreadable for cleanup.
  fs::permissions(dir / "locked", fs::perms::owner_all);
  EXPECT_EQ(PathsOf(list), std::vector<std::string>{(dir / "ok").string()});
  EXPECT_EQ(total, 2);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].Path, (dir / "locked").string());
  EXPECT_EQ(problems[0].Reason, "Permission denied");
}

TEST(DiskScan, ExcludeRulesLeaveOutEntriesWithoutEnteringExcludedFolders) {
  test::TempDir dir;
  const fs::path root = dir / "src";
  fs::create_directories(root / "app" / "node_modules" / "lib");
  fs::create_directories(root / "build" / "out" / "deep");
  fs::create_directories(root / "keep" / "sub");
  fs::create_directories(root / "private");
  fs::create_directories(root / "cache");
  fs::create_directories(root / "notcache");
  test::WriteFileBytes(root / "a.txt", "1");
  test::WriteFileBytes(root / "a.tmp", "22");
  test::WriteFileBytes(root / "keep" / "sub" / "b.tmp", "333");
  test::WriteFileBytes(root / "keep" / "sub" / "node_modules", "a file, not a folder");
  test::WriteFileBytes(root / "app" / "node_modules" / "lib" / "x.js", "4444");
  test::WriteFileBytes(root / "build" / "out" / "main.o", "55555");
  test::WriteFileBytes(root / "build" / "out" / "deep" / "main.o", "6");
  test::WriteFileBytes(root / "private" / ".nobackup", "");
  test::WriteFileBytes(root / "private" / "secret", "7");
  test::WriteFileBytes(root / "cache" / "CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55\n");
  test::WriteFileBytes(root / "cache" / "blob", "8");
  test::WriteFileBytes(root / "notcache" / "CACHEDIR.TAG", "Signature: not the one\n");
  test::WriteFileBytes(root / "notcache" / "blob", "9");
  fs::create_symlink(root / "a.txt", root / "link.tmp");

  // Judging by ExcludesTest, the two flags switch on the ".nobackup" marker and the CACHEDIR.TAG
  // check. Together with the three patterns, they exclude some files and folders.
  const TExcludeRules rules({"*.tmp", "node_modules/", "/build/out/*.o"}, true, true, "");
  TScanExcludes excludes;
  excludes.Rules = &rules;
  std::vector<TFileStat> list;
  int64_t total = 0;
  std::atomic<bool> cancel{false};
  std::vector<ScanProblem> problems;
  ScanDiskFolder(list, total, "*.*", root.string(), cancel, problems, &excludes);
  const std::string r = root.string();
  // a.txt matches no rule. keep/sub/node_modules is a file, so the folder-only pattern skips it.
  // deep/main.o survives because "*" in the anchored pattern stops at "/". notcache's tag lacks
  // the expected signature, so both of its files stay.
  EXPECT_EQ(Sorted(PathsOf(list)), Sorted({r + "/a.txt", r + "/keep/sub/node_modules", r + "/build/out/deep/main.o",
                                           r + "/notcache/CACHEDIR.TAG", r + "/notcache/blob"}));
  // app, build and keep are still listed; only app/node_modules, private and cache are missing,
  // and nothing beneath them is visited.
  EXPECT_EQ(Sorted(PathsOf(list, TFileStat::TKind::Folder)),
            Sorted({r, r + "/app", r + "/build", r + "/build/out", r + "/build/out/deep", r + "/keep", r + "/keep/sub",
                    r + "/notcache"}));
  // link.tmp is the only link, and "*.tmp" removes it just as it removes files.
  EXPECT_TRUE(PathsOf(list, TFileStat::TKind::Link).empty());
  // The sizes add up as a.txt 1, the node_modules file's 20 characters, deep/main.o 1,
  // notcache/CACHEDIR.TAG's 23 bytes and notcache/blob 1, giving 46.
  EXPECT_EQ(total, 1 + 20 + 1 + 23 + 1);
  // a.tmp, b.tmp, link.tmp, build/out/main.o; node_modules, private, cache.
  EXPECT_EQ(excludes.Files, 4);
  // Only the excluded folders themselves count. Entries inside them, such as node_modules/lib, are
  // never reached, so they add nothing.
  EXPECT_EQ(excludes.Folders, 3);
  EXPECT_TRUE(problems.empty());

  // Without rules (or with empty ones) everything is there.
  const TExcludeRules empty;
  TScanExcludes none;
  none.Rules = &empty;
  std::vector<TFileStat> all;
  // total and problems carry over from the first scan. Only the listing is compared here.
  ScanDiskFolder(all, total, "*.*", root.string(), cancel, problems, &none);
  // All 13 regular files of the tree are found, including .nobackup, secret and both files in
  // cache. link.tmp is a Link entry, so it is not counted here.
  EXPECT_EQ(PathsOf(all).size(), 13u);
  // With empty rules nothing is counted as excluded.
  EXPECT_EQ(none.Files + none.Folders, 0);
}

}  // namespace
}  // namespace qb
