// A job's exclude rules through quillbay-cli: set with job add, applied by the
// backup, seen in the report, the media and the restore.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "CliProcess.h"
#include "E2eSupport.h"
#include "model/Utils.h"
#include "support/TempDir.h"

namespace qb::test {
namespace {

TEST(ExcludesE2e, ExcludedEntriesStayOffTheMediaAndTheRestRestores) {
  TempDir tmp;
  const fs::path data = tmp / "data", src = tmp / "src", media = tmp / "media" / "backup.qvd";
  // Every command gets the test's own data folder, so job settings, sessions and the log stay
  // inside the temporary folder.
  auto cli = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--data-dir", data.string()});
    return RunCli(args);
  };
  // A cache tag with this signature line excludes its folder; fakecache's tag, with a different
  // signature, leaves its folder backed up.
  const std::string signature = "Signature: 8a477f597d28d172789f06886806bc55\n";
  struct Entry {
    const char* path;
    std::string content;
    bool kept;
  };
  // Each entry's kept flag says whether it must appear on the media and in the restore; the
  // content of an excluded entry names the rule that drops it.
  const Entry tree[] = {
      {"keep.txt", "kept", true},
      {"a.tmp", "by name", false},
      {"docs/b.txt", "kept", true},
      {"docs/c.tmp", "by name, deeper", false},
      {"docs/node_modules", "a file: the pattern takes folders only", true},
      {"web/node_modules/lib.js", "in an excluded folder", false},
      {"web/index.html", "kept", true},
      {"build/out/main.o", "anchored", false},
      {"build/out/sub/x.o", "* does not cross /", true},
      {"other/build/out/main.o", "not below the selected folder's build", true},
      {".cache/junk", "a hidden folder by name", false},
      {"deep/x/y/gen/file", "** in front", false},
      {"deep/x/y/z", "kept", true},
      {"private/.nobackup", "", false},
      {"private/secret", "marked folder", false},
      {"cache/CACHEDIR.TAG", signature, false},
      {"cache/blob", "tagged cache", false},
      {"fakecache/CACHEDIR.TAG", "Signature: 0123456789abcdef0123456789abcdef\n", true},
      {"fakecache/blob", "the tag's signature is wrong", true},
  };
  for (const Entry& e : tree) {
    // Parents are created first because entries such as build/out/sub/x.o sit several folders
    // deep.
    fs::create_directories((src / e.path).parent_path());
    WriteFileBytes(src / e.path, e.content);
  }
  auto add = cli({"job", "add", "Job", "--media", media.string(), "--folder", src.string(), "--exclude", "*.tmp",
                  "--exclude", "node_modules/", "--exclude", "/build/out/*.o", "--exclude", ".cache/", "--exclude",
                  "**/gen/", "--exclude-nobackup", "--exclude-caches"});
  ASSERT_EQ(add.exitCode, 0) << add.err;
  // The job id printed by job add is needed to find the job's sessions in the data folder.
  const std::string jobId = Trim(add.out);

  auto backup = cli({"backup", "Job"});
  EXPECT_RUN(backup, 0);
  // a.tmp, docs/c.tmp, build/out/main.o; web/node_modules, .cache, deep/x/y/gen, private, cache.
  EXPECT_NE(backup.out.find("Excluded by the job's rules: 3 files, 5 folders."), std::string::npos) << backup.out;

  const std::vector<std::string> sessions = SessionIds(data, jobId);
  ASSERT_EQ(sessions.size(), 1u);
  auto ls = cli({"media", "ls", media.string(), sessions[0], "--json"});
  EXPECT_RUN(ls, 0);
  std::set<std::string> listed;
  // Only restores_to values without a double quote are captured; each is an absolute path under
  // src.
  const std::regex item(R"re("restores_to": "([^"]*)")re");
  for (std::sregex_iterator it(ls.out.begin(), ls.out.end(), item), end; it != end; ++it) listed.insert((*it)[1].str());
  ASSERT_FALSE(listed.empty()) << ls.out;
  for (const Entry& e : tree) EXPECT_EQ(listed.count((src / e.path).string()), e.kept ? 1u : 0u) << e.path;
  // Beyond the table's own entries, nothing at all may be listed below an excluded folder.
  for (const char* folder : {"web/node_modules", ".cache", "deep/x/y/gen", "private", "cache"})
    for (const std::string& path : listed)
      EXPECT_EQ(path.find((src / folder).string() + "/"), std::string::npos) << path;

  const fs::path alt = tmp / "alt";
  EXPECT_RUN(cli({"restore", "Job", "--to", alt.string()}), 0);
  const fs::path expected = tmp / "expected";
  for (const Entry& e : tree) {
    if (!e.kept) continue;
    fs::create_directories((expected / e.path).parent_path());
    WriteFileBytes(expected / e.path, e.content);
  }
  // The restore recreates src's absolute path below alt, so the restored tree must match the kept
  // entries exactly, with no differences reported.
  EXPECT_EQ(CompareTrees(expected, alt / src.relative_path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace qb::test
