#include <gtest/gtest.h>

#include "RunCli.h"
#include "support/TempDir.h"

namespace qb {
namespace {

TEST(CliJobs, ListsTheJobsOfTheDataFolderAsJson) {
  test::TempDir data;
  std::filesystem::copy_file(std::filesystem::path(QB_SHARED_FIXTURES) / "config/config-de-DE.dat",
                             data / "config.dat");
  auto r = test::RunCli({"--data-dir", data.path().string(), "jobs", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"name\": \"Documents\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"date\": \"2026-11-30T21:05:12\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"name\": \"  Photos to NAS  \", \"media\": \"C:\\\\My Backups\\\\photos.qvd\", "
                       "\"active\": true"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"schedule\": {\"enabled\": true, \"interval\": 3}"), std::string::npos);
}

TEST(CliJobs, BrokenConfigFailsWithTheReasonAndIsLeftAlone) {
  test::TempDir data;
  test::WriteFileBytes(data / "config.dat", "<Configuration RestoreLocation=\"x\"/>");
  auto r = test::RunCli({"--data-dir", data.path().string(), "jobs"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("RestoreLocation"), std::string::npos) << r.err;
  EXPECT_EQ(test::ReadFileBytes(data / "config.dat"), "<Configuration RestoreLocation=\"x\"/>");
}

TEST(CliJobs, UnknownCommandIsAUsageError) {
  EXPECT_EQ(test::RunCli({"no-such-command"}).exitCode, 2);
  EXPECT_EQ(test::RunCli({}).exitCode, 2);
}

}  // namespace
}  // namespace qb
