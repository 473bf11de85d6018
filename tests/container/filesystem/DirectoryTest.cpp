// Directory table: path resolution, folders, searches, masks and record reuse.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "container/DIRArray.h"
#include "container/DIRManager.h"
#include "container/FreeSpaceManager.h"
#include "container/SingleFileSystem.h"
#include "support/TempDir.h"

namespace qb {
namespace {

// Makes a new container named c.qvd in the test's folder with zlibFastest packing. The optional
// password goes straight to the constructor, so a test that reopens the file later must pass the
// same one.
std::unique_ptr<TSingleFileSystem> NewContainer(const test::TempDir& dir, const std::string& password = {}) {
  return std::make_unique<TSingleFileSystem>((dir / "c.qvd").string(), kModeCreate, password, "", "",
                                             TSFSCompressionLevel::zlibFastest);
}

// Collects the names a FindFirst/FindNext search yields, looping while the result is 0. FindClose
// runs after the loop whatever result ended it, so no search is left open. A set drops order and
// duplicates, so tests compare membership only.
std::set<std::string> Names(TSingleFileSystem& fs, const std::string& path, uint32_t attr) {
  std::set<std::string> out;
  TSearchRec rec;
  for (int r = fs.FindFirst(path, attr, rec); r == 0; r = fs.FindNext(rec)) out.insert(rec.Name);
  fs.FindClose(rec);
  return out;
}

TEST(PathHelpers, SplitCutAndMasks) {
  struct Split {
    const char* path;
    const char* folder;
    const char* name;
    bool hasFolder;
  };
  // A trailing separator is ignored: "\\a\\b\\" splits like "\\a\\b" into folder "\\a" and name
  // "b". A lone leading separator gives an empty folder but still counts as having one, while
  // "x\\" does not. '/' works like '\\'.
  const Split splits[] = {{"\\a\\b", "\\a", "b", true}, {"\\a\\b\\", "\\a", "b", true}, {"\\x", "", "x", true},
                          {"x", "", "x", false},        {"a/b", "a", "b", true},        {"x\\", "", "x", false}};
  for (const auto& s : splits) {
    std::string folder, name;
    bool has = false;
    sfspath::SplitPath(s.path, folder, name, has);
    EXPECT_EQ(folder, s.folder) << s.path;
    EXPECT_EQ(name, s.name) << s.path;
    EXPECT_EQ(has, s.hasFolder) << s.path;
  }
  struct Mask {
    const char* name;
    const char* mask;
    bool match;
  };
  // Matching ignores case, as "ABC.txt" against "a*.TXT" shows. '?' needs exactly one character.
  // "*." takes only names ending in a dot. An empty mask matches nothing, and a mask must cover
  // the whole name: "abc" fails "abcd", and "abcd" fails "abc".
  const Mask masks[] = {{"abc", "*", true},     {"abc", "*.*", true},        {"abc.", "*.", true},
                        {"abc", "*.", false},   {"ABC.txt", "a*.TXT", true}, {"abc", "a?c", true},
                        {"ac", "a?c", false},   {"[x", "{x", true},          {"abc", "abcd", false},
                        {"abcd", "abc", false}, {"abc", "", false},          {"xay", "*a*", true}};
  for (const auto& m : masks) EXPECT_EQ(sfspath::MatchesMask(m.name, m.mask), m.match) << m.name << " " << m.mask;
  // A long UTF-8 name is cut on a character boundary.
  std::string longName(258, 'a');
  // 258 + 2 + 2 = 262 bytes. A 259-byte limit, the stored length checked in the long-name test,
  // would end inside the first é, so the cut backs off to 258.
  longName += "\xC3\xA9\xC3\xA9";  // two 2-byte characters
  EXPECT_EQ(sfspath::CutName(longName).size(), 258u);
}

TEST(Directory, ResolvesPathsLikeAFileSystem) {
  test::TempDir dir;
  auto fs = NewContainer(dir);
  // Folders keep the case they were created with ("B"), but lookups ignore it, so BuildPath below
  // returns "\\a\\B\\c\\file.txt".
  ASSERT_TRUE(fs->ForceDirectories("\\a\\B\\c"));
  ASSERT_GE(fs->FileCreate("\\a\\B\\c\\file.txt", "", "", ""), 0);
  TDIRManager& d = fs->DIR();
  const int32_t a = d.FindItem("\\a");
  const int32_t b = d.FindItem("\\a\\b");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  struct Case {
    const char* path;
    int32_t expect;
  };
  // These are the codes FindItem is expected to return. A doubled separator and the empty path
  // give -2, the same as a missing name. The root gives -1. ".." at the root stays there, so
  // "..\\a" finds a. A name that exists only in another folder gives -3 rather than -2.
  const Case cases[] = {
      {"\\A\\b", b}, {"/a/b", b},  {"\\a\\b\\", b},   {"\\a\\\\b", -2},  {"", -2},       {"\\", -1},
      {"/", -1},     {"..\\a", a}, {"\\a\\b\\..", a}, {"\\a\\nope", -2}, {"\\a\\c", -3},  // "c" exists, but not in \a
  };
  for (const auto& c : cases) EXPECT_EQ(d.FindItem(c.path), c.expect) << c.path;
  EXPECT_EQ(d.Items().BuildPath(d.FindItem("\\a\\b\\c\\file.txt")), "\\a\\B\\c\\file.txt");
  // Relative paths start at the current directory.
  EXPECT_TRUE(fs->SetCurrentDir("\\a\\b"));
  // CurrentDir reports the stored case, not the case passed to SetCurrentDir.
  EXPECT_EQ(fs->CurrentDir(), "\\a\\B");
  EXPECT_TRUE(fs->FileExists("c\\FILE.TXT"));
  EXPECT_TRUE(fs->FileExists("..\\b\\c"));
  // A failed SetCurrentDir leaves the current directory as it was, which the next line checks.
  EXPECT_FALSE(fs->SetCurrentDir("\\nowhere"));
  EXPECT_EQ(fs->CurrentDir(), "\\a\\B");
}

TEST(Directory, LongNamesAreCutAndFoundByTheirFullForm) {
  test::TempDir dir;
  auto fs = NewContainer(dir);
  // 300 characters is more than a record holds. Records store 259 bytes, yet the full path is
  // still found, so each component is cut the same way before comparing.
  const std::string name(300, 'n');
  ASSERT_TRUE(fs->ForceDirectories("\\" + name + "\\" + name));
  ASSERT_GE(fs->FileCreate("\\" + name + "\\" + name + "\\" + name, "", "", ""), 0);
  EXPECT_TRUE(fs->FileExists("\\" + name + "\\" + name + "\\" + name));
  const int32_t i = fs->DIR().FindItem("\\" + name);
  EXPECT_EQ(fs->DIR().ReadItem(i).FileName.size(), 259u);
  // Forcing the same folders again creates nothing new.
  const int32_t count = fs->DIR().Items().Count();
  ASSERT_TRUE(fs->ForceDirectories("\\" + name + "\\" + name));
  EXPECT_EQ(fs->DIR().Items().Count(), count);
}

// "." and ".." as the last component, or a NUL in a name, would make a record no
// path can name: such entries are refused; names that only look alike are not.
TEST(Directory, NewEntriesNeverGetADamagedName) {
  test::TempDir dir;
  auto fs = NewContainer(dir);
  ASSERT_TRUE(fs->ForceDirectories("\\a\\keep"));
  // The NUL path is built with an explicit length of 6 so the embedded '\0' is kept; a plain C
  // string would end at it.
  for (const std::string& path :
       {std::string("\\a\\."), std::string("\\a\\.."), std::string("\\a\\x\0y", 6), std::string("\\a\\keep\\..")}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(fs->DIR().CreateDir(path));
    EXPECT_LT(fs->FileCreate(path, "", "", ""), 0);
  }
  // After the refusals, neither folder may hold a stray record.
  EXPECT_EQ(Names(*fs, "\\a\\*", faAnyFile), (std::set<std::string>{"keep"}));
  EXPECT_EQ(Names(*fs, "\\a\\keep\\*", faAnyFile), (std::set<std::string>{}));
  // Names that only contain dots, start with a space or hold a colon are ordinary, and each can
  // hold a file.
  for (const char* path : {"\\a\\...", "\\a\\..x", "\\a\\ .", "\\a\\C:"}) {
    EXPECT_TRUE(fs->DIR().CreateDir(path)) << path;
    EXPECT_GE(fs->FileCreate(std::string(path) + "\\f", "", "", ""), 0) << path;
  }
  EXPECT_EQ(Names(*fs, "\\a\\*", faAnyFile), (std::set<std::string>{"keep", "...", "..x", " .", "C:"}));
}

TEST(Directory, SearchesFollowTheAttributeRules) {
  test::TempDir dir;
  auto fs = NewContainer(dir);
  ASSERT_TRUE(fs->ForceDirectories("\\sub"));
  ASSERT_GE(fs->FileCreate("\\plain.txt", "", "", ""), 0);
  ASSERT_GE(fs->FileCreate("\\hidden.txt", "", "", ""), 0);
  ASSERT_GE(fs->FileCreate("\\ro.txt", "", "", ""), 0);
  ASSERT_GE(fs->FileCreate("\\dot.", "", "", ""), 0);
  ASSERT_EQ(fs->FileSetAttr("\\hidden.txt", faHidden), 0);
  ASSERT_EQ(fs->FileSetAttr("\\ro.txt", faReadOnly | faArchive), 0);
  EXPECT_EQ(fs->FileSetAttr("\\missing", 0), -1);
  // With attribute 0, ordinary files are listed, read-only ones included, while hidden files and
  // folders are not. "*.*" also matches "dot.".
  EXPECT_EQ(Names(*fs, "\\*.*", 0), (std::set<std::string>{"plain.txt", "ro.txt", "dot."}));
  // Each added attribute bit adds its own kind of entry: faDirectory adds "sub", and faHidden adds
  // "hidden.txt".
  EXPECT_EQ(Names(*fs, "\\*", faDirectory), (std::set<std::string>{"plain.txt", "ro.txt", "dot.", "sub"}));
  EXPECT_EQ(Names(*fs, "\\*", faDirectory | faHidden),
            (std::set<std::string>{"plain.txt", "ro.txt", "dot.", "sub", "hidden.txt"}));
  EXPECT_EQ(Names(*fs, "\\*.", 0), (std::set<std::string>{"dot."}));
  TSearchRec rec;
  // Each FindFirst here is paired with FindClose, even a failing one. An empty folder gives -5
  // from FindFirst and again from FindNext. After close, FindNext gives -4. OpenSearches of 0
  // confirms every search was released.
  EXPECT_EQ(fs->FindFirst("\\nope\\*", 0, rec), -2);
  fs->FindClose(rec);
  EXPECT_EQ(fs->FindFirst("\\sub\\*", faAnyFile, rec), -5);
  EXPECT_EQ(fs->FindNext(rec), -5);
  fs->FindClose(rec);
  EXPECT_EQ(fs->FindNext(rec), -4);
  EXPECT_EQ(fs->DIR().Items().OpenSearches(), 0);
}

TEST(Directory, DeletedRecordsAndPagesAreReused) {
  test::TempDir dir;
  auto fs = NewContainer(dir);
  // After the delete, the next create must get the freed index and leave DIRItemCount unchanged,
  // so deleted records are reused before new ones are appended.
  const int32_t first = fs->FileCreate("\\a", "", "", "");
  ASSERT_GE(fs->FileCreate("\\b", "", "", ""), 0);
  const int32_t items = fs->PageFile().Header.DIRItemCount;
  ASSERT_TRUE(fs->DeleteFile("\\a"));
  EXPECT_FALSE(fs->FileExists("\\a"));
  EXPECT_EQ(fs->FileCreate("\\c", "", "", ""), first);
  EXPECT_EQ(fs->PageFile().Header.DIRItemCount, items);
  // Deleting a folder takes its entries along, so a record that reuses the
  // folder's slot never shows them.
  ASSERT_TRUE(fs->ForceDirectories("\\d\\e"));
  ASSERT_GE(fs->FileCreate("\\d\\e\\f", "", "", ""), 0);
  ASSERT_TRUE(fs->DeleteFile("\\d"));
  ASSERT_GE(fs->FileCreate("\\g", "", "", ""), 0);
  ASSERT_TRUE(fs->ForceDirectories("\\h"));
  // New records created after the delete must list nothing, which would fail if \\d's old entries
  // still hung off a reused slot.
  EXPECT_EQ(Names(*fs, "\\g\\*", faAnyFile).size(), 0u);
  EXPECT_EQ(Names(*fs, "\\h\\*", faAnyFile).size(), 0u);
}

TEST(Directory, PagesChainAndReadBackAfterReopening) {
  test::TempDir dir;
  auto fs = NewContainer(dir, "pw");
  for (int i = 0; i < 7; ++i) ASSERT_GE(fs->FileCreate("\\f" + std::to_string(i), "", "", ""), 0);
  // Seven records fill one page, so 70 records need 70 / 7 = 10 pages.
  EXPECT_EQ(fs->PageFile().Header.DIRPageCount, 1);
  // The eighth record starts a new page.
  for (int i = 7; i < 7 * 10; ++i) ASSERT_GE(fs->FileCreate("\\f" + std::to_string(i), "", "", ""), 0);
  EXPECT_EQ(fs->PageFile().Header.DIRPageCount, 10);
  EXPECT_EQ(fs->PageFile().Header.DIRItemCount, 70);
  EXPECT_EQ(fs->DIR().DIRPageMap().Count(), 10);
  fs.reset();
  // Everything reads back after reopening, through the chain.
  TSingleFileSystem again((dir / "c.qvd").string(), fmOpenRead, "pw", "", "", TSFSCompressionLevel::sfsNone);
  // The lookup in uppercase also checks case-blind search on a reloaded table.
  EXPECT_EQ(Names(again, "\\*", 0).size(), 70u);
  EXPECT_TRUE(again.FileExists("\\F69"));
}

}  // namespace
}  // namespace qb
