// The command line itself: --version, global options after the command, unknown
// commands, the exit codes in --help.

#include <gtest/gtest.h>

#include "RunCli.h"
#include "support/TempDir.h"

namespace qb {
namespace {

using test::RunCli;

TEST(CliUsage, VersionIsTheProjectVersion) {
  const auto r = RunCli({"--version"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The output must be exactly the program name, a space, the project version from the build, and
  // one newline.
  EXPECT_EQ(r.out, std::string("quillbay-cli ") + QB_PROJECT_VERSION + "\n");
}

TEST(CliUsage, GlobalOptionsAlsoStandAfterTheCommand) {
  test::TempDir data;
  const std::string dir = data.path().string();
  // Here --data-dir stands after all the command's own options and still sets the folder the job
  // is added to.
  auto r = RunCli({"job", "add", "Docs", "--media", (data / "docs.qvd").string(), "--folder", dir, "--data-dir", dir});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The same listing must come out whether the global options stand before the command, after it,
  // in --name=value form, or mixed with --no-wait and --json.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--data-dir", dir, "jobs"},
                                                                {"jobs", "--data-dir", dir},
                                                                {"jobs", "--data-dir=" + dir, "--no-wait"},
                                                                {"--no-wait", "jobs", "--json", "--data-dir", dir}}) {
    r = RunCli(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Docs"), std::string::npos) << args[0] << ": " << r.out;
  }
}

TEST(CliUsage, AnUnknownCommandIsNamedWithTheClosestOne) {
  auto r = RunCli({"jbos"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("unknown command 'jbos'; did you mean 'jobs'?"), std::string::npos) << r.err;
  // A nonexistent data folder does not change the outcome: the unknown command is still reported
  // with exit 2.
  r = RunCli({"--data-dir", "/nonexistent", "contianer", "ls", "x.qvd"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("unknown command 'contianer'; did you mean 'container'?"), std::string::npos) << r.err;
  // For a subcommand, the message names and matches the whole two-word command.
  r = RunCli({"container", "lsx", "x.qvd"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("unknown command 'container lsx'; did you mean 'container ls'?"), std::string::npos) << r.err;
  // With no close match, the message lists the commands instead of suggesting one, and nothing
  // goes to standard output.
  r = RunCli({"frobnicate"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("unknown command 'frobnicate'; the commands are: jobs"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // Other usage errors keep their own message and exit code.
  r = RunCli({"jobs", "--bogus"});
  EXPECT_EQ(r.exitCode, 2);
  // An unknown option of a known command is not reported as an unknown command.
  EXPECT_EQ(r.err.find("unknown command"), std::string::npos) << r.err;
}

TEST(CliUsage, HelpListsTheExitCodes) {
  // Both top-level help and a subcommand's help must print the whole table and exit 0.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"container", "ls", "--help"}}) {
    const auto r = RunCli(args);
    EXPECT_EQ(r.exitCode, 0);
    for (const char* line : {"Exit codes:", "  0  done", "  1  failed", "  2  usage",
                             "  3  backup, restore: some files", "  4  backup, restore, daemon"})
      EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
}

}  // namespace
}  // namespace qb
