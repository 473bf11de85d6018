/*
 * Runs the command-line program against a temporary data folder and checks the jobs command: its
 * JSON listing of a shared fixture configuration, the one-line-per-job names listing, failure on
 * an unreadable configuration, and usage errors. Each test builds its own data folder, so the
 * tests share no state.
 */
#include <gtest/gtest.h>

#include "RunCli.h"
#include "support/TempDir.h"

namespace qb {
namespace {

TEST(CliJobs, ListsTheJobsOfTheDataFolderAsJson) {
  test::TempDir data;
  // The fixture is copied into the temporary folder, so the run works on a private copy and the
  // shared fixture file is never touched.
  std::filesystem::copy_file(std::filesystem::path(QB_SHARED_FIXTURES) / "config/config-de-DE.dat",
                             data / "config.dat");
  auto r = test::RunCli({"--data-dir", data.path().string(), "jobs", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"name\": \"Documents\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"date\": \"2026-11-30T21:05:12\""), std::string::npos) << r.out;
  // Blanks at both ends of the name must survive. Each backslash of the media path is escaped in
  // the JSON text, so the C++ literal holds four backslashes for every one in the path.
  EXPECT_NE(r.out.find("\"name\": \"  Photos to NAS  \", \"media\": \"C:\\\\My Backups\\\\photos.qvd\", "
                       "\"active\": true"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"schedule\": {\"enabled\": true, \"interval\": 3}"), std::string::npos);
}

// jobs --names feeds the shell completions: one line per job, the name as it is
// (blanks kept), or the ID when the name is empty or would span lines.
TEST(CliJobs, NamesListsOneLinePerJob) {
  const std::string fixture =
      test::ReadFileBytes(std::filesystem::path(QB_SHARED_FIXTURES) / "config/config-de-DE.dat");
  struct Case {
    const char* documentsName;  // as written in config.dat
    const char* expected;
  };
  const Case cases[] = {
      {"Documents", "Documents\n  Photos to NAS  \nUntitled\n"},
      {"", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}\n  Photos to NAS  \nUntitled\n"},
      {"Docu&#10;ments", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}\n  Photos to NAS  \nUntitled\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.documentsName);
    test::TempDir data;
    std::string config = fixture;
    const std::string from = "Name=\"Documents\"";
    // Asserting first keeps the replace below from getting npos as its position, which would throw
    // std::out_of_range.
    ASSERT_NE(config.find(from), std::string::npos);
    // Only the first occurrence is rewritten. The cases show that an empty name, and one holding
    // an XML line-feed entity, both fall back to the job's ID.
    config.replace(config.find(from), from.size(), std::string("Name=\"") + c.documentsName + "\"");
    test::WriteFileBytes(data / "config.dat", config);
    auto r = test::RunCli({"--data-dir", data.path().string(), "jobs", "--names"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
  }
  // Combining --names and --json is a usage error (exit 2). The check needs no data folder.
  EXPECT_EQ(test::RunCli({"jobs", "--names", "--json"}).exitCode, 2);
}

TEST(CliJobs, BrokenConfigFailsWithTheReasonAndIsLeftAlone) {
  test::TempDir data;
  test::WriteFileBytes(data / "config.dat", "<Configuration RestoreLocation=\"x\"/>");
  auto r = test::RunCli({"--data-dir", data.path().string(), "jobs"});
  EXPECT_EQ(r.exitCode, 1);
  // The message must name the offending attribute. The file must also stay byte-for-byte unchanged
  // after the failed run.
  EXPECT_NE(r.err.find("RestoreLocation"), std::string::npos) << r.err;
  EXPECT_EQ(test::ReadFileBytes(data / "config.dat"), "<Configuration RestoreLocation=\"x\"/>");
}

TEST(CliJobs, UnknownCommandIsAUsageError) {
  EXPECT_EQ(test::RunCli({"no-such-command"}).exitCode, 2);
  // An empty argument list is also a usage error.
  EXPECT_EQ(test::RunCli({}).exitCode, 2);
}

}  // namespace
}  // namespace qb
