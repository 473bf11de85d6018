/*
 * Tests exclude patterns and marker files in isolation. A pattern is parsed once with
 * ParseExcludePattern, given a home folder. PatternExcludes then judges it on a path relative to
 * the selected folder, the matching absolute path and a folder flag. TExcludeRules is checked
 * separately for its two marker flags and for HasMarker on real folders. The tables spell out the
 * pattern rules: with no slash a pattern matches the name at any depth, a trailing slash limits it
 * to folders, a slash elsewhere anchors it, "**" spans parts, and "~" matches under the home
 * folder.
 */
#include "engine/Excludes.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace qb {
namespace {

// One row of the table: a pattern, a path below "/data", whether that path is a folder, and
// whether the pattern should exclude it.
struct MatchCase {
  const char* pattern;
  const char* relative;  // below the selected folder "/data"
  bool folder;
  bool excluded;
};

TEST(Excludes, PatternTable) {
  const MatchCase cases[] = {
      // No slash: the name, at any depth, files and folders alike.
      {"*.tmp", "a.tmp", false, true},
      {"*.tmp", "deep/er/a.tmp", false, true},
      {"*.tmp", "x.tmp", true, true},
      {"*.tmp", "a.tmp.keep", false, false},
      {"*.tmp", "tmp.d/file", false, false},
      {"a?c", "sub/abc", false, true},
      {"a?c", "sub/ac", false, false},
      {"*.[oa]", "lib.a", false, true},
      {"*.[oa]", "lib.so", false, false},
      {"[!.]*", ".hidden", false, false},
      {"file[0-9]", "file7", false, true},
      {"\\*star", "*star", false, true},
      {"\\*star", "xstar", false, false},
      // A trailing slash: folders only.
      {"node_modules/", "web/node_modules", true, true},
      {"node_modules/", "web/node_modules", false, false},
      {".cache/", ".cache", true, true},
      {".cache/", "x/.cache", true, true},
      {".cache/", ".cache2", true, false},
      // A slash inside: anchored to the selected folder.
      {"build/out/*.o", "build/out/main.o", false, true},
      {"build/out/*.o", "x/build/out/main.o", false, false},
      {"build/out/*.o", "build/out/sub/main.o", false, false},  // * stops at "/"
      {"/build/out/*.o", "build/out/main.o", false, true},
      {"/logs", "logs", true, true},
      {"/logs", "old/logs", true, false},
      {"build/*", "build/a", false, true},
      {"build/*", "build", true, false},
      // "**": any number of parts, none included.
      {"**/cache/", "cache", true, true},
      {"**/cache/", "a/b/cache", true, true},
      {"**/cache/", "a/b/cache", false, false},
      {"src/**/*.o", "src/x.o", false, true},
      {"src/**/*.o", "src/a/b/x.o", false, true},
      {"src/**/*.o", "lib/src/a/x.o", false, false},
      {"src/**", "src/a/b", false, true},
      {"**/*.log", "a.log", false, true},
      {"a/**b/c", "a/x/yb/c", false, true},
      // Never the selected folder itself; an empty pattern matches nothing.
      {"*", "", true, false},
      {"", "a", false, false},
      {"   ", "a", false, false},
  };
  for (const MatchCase& c : cases) {
    // Every pattern gets the same home folder, so "~" forms cannot affect these rows.
    const TExcludePattern p = ParseExcludePattern(c.pattern, "/home/me");
    // The absolute path is the relative one under "/data/". An empty relative path stands for
    // "/data/" itself.
    const std::string absolute = std::string("/data/") + c.relative;
    EXPECT_EQ(PatternExcludes(p, c.relative, absolute, c.folder), c.excluded)
        << "pattern \"" << c.pattern << "\" on \"" << c.relative << "\"" << (c.folder ? " (folder)" : "");
  }
}

TEST(Excludes, HomeAndAbsolutePatternsMatchTheAbsolutePath) {
  struct Case {
    const char* pattern;
    const char* relative;
    const char* absolute;
    bool folder;
    bool excluded;
  };
  const Case cases[] = {
      {"~/Downloads/", "Downloads", "/home/me/Downloads", true, true},
      {"~/Downloads/", "me/Downloads", "/home/me/Downloads", true, true},  // selected "/home"
      {"~/Downloads/", "Downloads", "/srv/Downloads", true, false},        // not the home's
      {"~/Downloads/", "Downloads", "/home/me/Downloads", false, false},   // a file
      {"~/*.iso", "a.iso", "/home/me/a.iso", false, true},
      {"~/*.iso", "x/a.iso", "/home/me/x/a.iso", false, false},
      {"/home/me/tmp/", "tmp", "/home/me/tmp", true, true},  // a leading "/" matches the absolute path too
  };
  for (const Case& c : cases) {
    // The home folder is given with a trailing slash here. The absolute paths set in each row
    // decide whether a "~" pattern applies.
    const TExcludePattern p = ParseExcludePattern(c.pattern, "/home/me/");
    EXPECT_EQ(PatternExcludes(p, c.relative, c.absolute, c.folder), c.excluded)
        << "pattern \"" << c.pattern << "\" on \"" << c.absolute << "\"";
  }
}

TEST(Excludes, MarkersNeedTheirFlagAndACacheTagItsSignature) {
  test::TempDir dir;
  // A cache tag only counts if its content starts with this line.
  const std::string signature = "Signature: 8a477f597d28d172789f06886806bc55";
  struct Case {
    const char* folder;
    const char* file;
    std::string content;
  };
  // "wrong" differs only in the last character, "short" is cut to 20 characters, "lower" has the
  // right content under a lower-case name, and "plain" has it under another name.
  const Case cases[] = {
      {"nobackup", ".nobackup", ""},
      {"tagged", "CACHEDIR.TAG", signature + "\n# a cache\n"},
      {"exact", "CACHEDIR.TAG", signature},
      {"wrong", "CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc5X\n"},
      {"short", "CACHEDIR.TAG", signature.substr(0, 20)},
      {"lower", "cachedir.tag", signature},
      {"plain", "readme", signature},
  };
  for (const Case& c : cases) {
    std::filesystem::create_directory(dir / c.folder);
    test::WriteFileBytes(dir / c.folder / c.file, c.content);
  }
  // The first flag switches on the ".nobackup" marker and the second the cache tag. All four flag
  // combinations are checked on every folder.
  const TExcludeRules none({}, false, false, "");
  const TExcludeRules noBackup({}, true, false, "");
  const TExcludeRules caches({}, false, true, "");
  const TExcludeRules both({}, true, true, "");
  // A rule set with no patterns and both flags off is Empty. One flag alone is enough to make it
  // non-empty.
  EXPECT_TRUE(none.Empty());
  EXPECT_FALSE(caches.Empty());
  for (const Case& c : cases) {
    const std::string path = (dir / c.folder).string();
    const bool isNoBackup = std::string(c.folder) == "nobackup";
    // Only "tagged" (the signature then a newline) and "exact" (the signature alone) pass as
    // caches.
    const bool isCache = std::string(c.folder) == "tagged" || std::string(c.folder) == "exact";
    EXPECT_FALSE(none.HasMarker(path)) << c.folder;
    EXPECT_EQ(noBackup.HasMarker(path), isNoBackup) << c.folder;
    EXPECT_EQ(caches.HasMarker(path), isCache) << c.folder;
    EXPECT_EQ(both.HasMarker(path), isNoBackup || isCache) << c.folder;
  }
}

}  // namespace
}  // namespace qb
