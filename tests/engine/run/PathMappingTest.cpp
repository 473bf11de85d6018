/*
 * Tests the mapping between disk paths and the backslash-separated entry paths stored under a
 * session id. It covers building an entry folder from a POSIX file and turning an entry back into
 * its original place or into a place under an alternate folder. It also covers refusing entries
 * that could step outside the target, reading stored names as UTF-8, and the small helpers that
 * build restore items and split off names. Every test calls the mapping functions directly on
 * strings.
 */
#include "engine/PathMapping.h"
#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qb {
namespace {

// Every entry in these cases starts with this id followed by a backslash.
const std::string kId = "{0B6C3B2E-1C55-4C1E-9A43-5E2A4F8E7D10}";

TEST(PathMapping, DiskFileToSessionFolder) {
  struct Case {
    const char* disk;
    std::string folder;
  } cases[] = {
      {"/home/u/a.txt", kId + "\\home\\u\\"},
      {"/a.txt", kId + "\\"},                     // root of the (empty) drive
      {"/home//u///a.txt", kId + "\\home\\u\\"},  // repeated separators name no folder
      {"/srv/ünïcode/ß.txt", kId + "\\srv\\ünïcode\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(BackupFolderFor(kId, c.disk), c.folder) << c.disk;
  // A backslash inside a disk name would read as a separator in the entry, so the mapping must
  // throw instead.
  EXPECT_THROW(BackupFolderFor(kId, "/home/u/back\\slash.txt"), std::runtime_error);
}

TEST(PathMapping, OriginalPlaceOfPosixAndWindowsSessions) {
  EXPECT_EQ(OriginalPlaceOf(kId + "\\home\\u\\a.txt"), "/home/u/a.txt");
  EXPECT_EQ(OriginalPlaceOf(kId + "\\a.txt"), "/a.txt");
  // An entry whose first part is a drive such as "C:", or that starts with a UNC double backslash,
  // was stored on Windows and has no original place here.
  for (const std::string entry : {kId + "\\C:\\Data\\a.txt", kId + "\\\\\\srv\\share\\d\\a.txt"}) {
    try {
      OriginalPlaceOf(entry);
      // A try block is used instead of EXPECT_THROW so the catch can check that the message names
      // both the Windows origin and the alternate location.
      ADD_FAILURE() << entry << " was mapped to a place on this system";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("backed up on Windows"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("alternate location"), std::string::npos) << e.what();
    }
  }
}

// With keep set, the part below the drive or share is kept under "/alt", and with it clear only
// the file name is kept: "C:" is dropped, and for "\\srv\share\d\a.doc" only "d\a.doc" remains.
TEST(PathMapping, AlternatePlaceKeepsThePartBelowTheDrive) {
  struct Case {
    std::string entry;
    bool keep;
    const char* expected;
  } cases[] = {
      {kId + "\\home\\u\\Docs\\a.txt", true, "/alt/home/u/Docs/a.txt"},
      {kId + "\\home\\u\\Docs\\a.txt", false, "/alt/a.txt"},
      {kId + "\\C:\\Data\\Letters\\a.doc", true, "/alt/Data/Letters/a.doc"},
      {kId + "\\C:\\Data\\Letters\\a.doc", false, "/alt/a.doc"},
      {kId + "\\C:\\a.doc", true, "/alt/a.doc"},
      {kId + "\\\\\\srv\\share\\d\\a.doc", true, "/alt/d/a.doc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AlternatePlaceOf(c.entry, "/alt", c.keep), c.expected) << c.entry << " keep=" << c.keep;
}

// Each entry must fail for both functions: parent or current folder parts, an empty part, a
// forward slash inside a part, no session prefix, a bare session folder, or a drive with no file.
TEST(PathMapping, StoredPathsThatWouldLeaveTheTargetAreRefused) {
  for (const std::string entry :
       {kId + "\\..\\..\\etc\\passwd", kId + "\\home\\..\\..\\x", kId + "\\home\\.\\x", kId + "\\home\\\\x",
        kId + "\\a/..\\x", std::string("no-session\\a.txt"), kId + "\\", kId + "\\C:"}) {
    EXPECT_THROW(AlternatePlaceOf(entry, "/alt", true), std::runtime_error) << entry;
    EXPECT_THROW(OriginalPlaceOf(entry), std::runtime_error) << entry;
  }
}

// Stored bytes that are not valid UTF-8 are read as the Windows code page, valid UTF-8 passes
// unchanged, and OriginalPlaceOf applies the same conversion to each name.
TEST(PathMapping, NamesWrittenInTheWindowsCodePageBecomeUtf8) {
  EXPECT_EQ(platform::StoredNameAsUtf8("caf\xE9.txt"), "café.txt");
  EXPECT_EQ(platform::StoredNameAsUtf8("\x80 \x9F"), "€ Ÿ");
  EXPECT_EQ(platform::StoredNameAsUtf8("café.txt"), "café.txt");  // valid UTF-8 stays
  EXPECT_EQ(OriginalPlaceOf(kId + "\\d\\na\xEFve"), "/d/naïve");
}

// A folder item always ends in a backslash, with or without a trailing slash on the disk path, and
// a file item never does.
TEST(PathMapping, RestoreItemsForDiskPaths) {
  EXPECT_EQ(ItemForDiskPath(kId, "/home/u/Docs", true), kId + "\\home\\u\\Docs\\");
  EXPECT_EQ(ItemForDiskPath(kId, "/home/u/Docs/", true), kId + "\\home\\u\\Docs\\");
  EXPECT_EQ(ItemForDiskPath(kId, "/home/u/a.txt", false), kId + "\\home\\u\\a.txt");
  EXPECT_EQ(DiskFolderOf("/home/u/a.txt"), "/home/u/");
  EXPECT_EQ(DiskFileName("/home/u/a.txt"), "a.txt");
  EXPECT_EQ(EntryFileName(kId + "\\home\\a.txt"), "a.txt");
}

}  // namespace
}  // namespace qb
