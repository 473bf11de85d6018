/*
 * Tests the tool's burn and drives commands through the real program. The burn tests cover writing
 * a media file into an ISO image with verification, the exit codes and messages for failing
 * arguments, a missing burner program, and the drive listing. The helpers unpack images with
 * xorriso, change PATH around a single run, and write a shell script named xorriso. That script
 * answers the device query with fixed lines and passes every other call to /usr/bin/xorriso.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "RunCli.h"
#include "support/TempDir.h"

// Passed to posix_spawnp so xorriso gets this process's environment.
extern char** environ;

namespace qb {
namespace {

namespace fs = std::filesystem;

// Unpacks an ISO image with xorriso; its exit code.
int ExtractImage(const fs::path& image, const fs::path& dir) {
  std::vector<std::string> args{"xorriso", "-osirrox", "on", "-indev", image.string(), "-extract", "/", dir.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output and error of xorriso go to /dev/null so its progress text stays out of the
  // test output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "xorriso", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn, such as xorriso not being found, gives -1, so callers comparing with 0 fail.
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the tool with PATH set to `path` (the burner program is found through it).
test::CliResult RunCliWithPath(const std::string& path, const std::vector<std::string>& args) {
  // getenv returns null when PATH is unset; an empty string is saved then.
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", path.c_str(), 1);
  auto r = test::RunCli(args);
  setenv("PATH", saved.c_str(), 1);
  return r;
}

// A folder whose "xorriso" lists the given drive lines and otherwise runs the
// real program.
fs::path FakeBurnerFolder(const test::TempDir& dir, const std::string& deviceLines, int exitCode = 0) {
  auto bin = dir / "bin";
  fs::create_directories(bin);
  // Any argument list containing "-devices" prints deviceLines and exits with exitCode.
  // deviceLines must be shell lines, each ending in a newline. All other calls exec the real
  // program with the same arguments.
  test::WriteFileBytes(bin / "xorriso", "#!/bin/sh\ncase \"$*\" in\n  *-devices*)\n" + deviceLines + "    exit " +
                                            std::to_string(exitCode) + " ;;\nesac\nexec /usr/bin/xorriso \"$@\"\n");
  ::chmod((bin / "xorriso").c_str(), 0755);
  return bin;
}

std::string Pattern(size_t size) {
  // The fixed seed gives the same bytes on every run, so failures repeat.
  std::mt19937 gen(11);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

TEST(CliBurn, BurnsTheMediaFileToAnImageAndVerifies) {
  test::TempDir dir;
  // 524,293 bytes (512 KiB plus 5).
  const std::string media = Pattern(512 * 1024 + 5);
  test::WriteFileBytes(dir / "Backup.qvd", media);
  auto r = test::RunCli(
      {"burn", (dir / "Backup.qvd").string(), "--image", (dir / "disc.iso").string(), "--verify", "--dvd"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Progress lines are checked by substring, so their order and any other output do not matter.
  for (const char* line :
       {"Burn Done\n", "Start Verify...\n", "Verifying file \"/Backup.qvd\"...\n", "Verify Done, 0 errors\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " missing in:\n" << r.out;

  test::TempDir out;
  ASSERT_EQ(ExtractImage(dir / "disc.iso", out.path()), 0);
  // The image's file must match the media byte for byte.
  EXPECT_EQ(test::ReadFileBytes(out / "Backup.qvd"), media);
}

TEST(CliBurn, FailuresNameTheFileAndTheProblem) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "Backup.qvd", "media");
  const std::string media = (dir / "Backup.qvd").string();
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string inMessage;
  } cases[] = {
      {{"burn", (dir / "missing.qvd").string(), "--image", (dir / "x.iso").string()}, 1, "missing.qvd: no such file"},
      {{"burn", media, "--image", (dir / "no-folder" / "x.iso").string()}, 1, "no-folder/x.iso"},
      {{"burn", media, "--image", media}, 1, "the image would replace a file it holds"},
      {{"burn", media, "--drive", "/dev/no-such-drive"}, 1, "/dev/no-such-drive: no such burning drive"},
      {{"burn", media, "--drive", "/dev/sr0", "--image", (dir / "x.iso").string()}, 2, ""},
      {{"burn"}, 2, ""},
      {{"burn", media, "--bogus"}, 2, ""},
  };
  for (const auto& c : cases) {
    // Each case is traced by its last argument.
    SCOPED_TRACE(c.args.back());
    auto r = test::RunCli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.inMessage), std::string::npos) << r.err;
  }
  // No failing case may change the media file or leave an image behind.
  EXPECT_EQ(test::ReadFileBytes(dir / "Backup.qvd"), "media");
  EXPECT_FALSE(fs::exists(dir / "x.iso"));
}

TEST(CliBurn, MissingBurnerProgramIsReported) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "Backup.qvd", "media");
  // The "empty" folder is never created, so no xorriso is found through PATH.
  auto r = RunCliWithPath((dir / "empty").string(),
                          {"burn", (dir / "Backup.qvd").string(), "--image", (dir / "x.iso").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("burning is not available: SDK DLL file not found"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("xorriso"), std::string::npos) << r.err;
  EXPECT_EQ(RunCliWithPath((dir / "empty").string(), {"drives"}).exitCode, 1);
}

TEST(CliBurn, DrivesListsWhatTheBurnerSees) {
  test::TempDir dir;
  // The fake burner exits 32 with a "No drives found" line; drives must still exit 0 and print
  // nothing to standard output.
  auto none = FakeBurnerFolder(dir, "    echo 'I:1: xorriso : SORRY : No drives found'\n", 32);
  auto r = RunCliWithPath(none.string(), {"drives"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("-- No burning drives available --"), std::string::npos) << r.err;

  test::TempDir dir2;
  auto two = FakeBurnerFolder(dir2,
                              "    echo \"R:1: 0  -dev '/dev/sr0' rwrw-- :  'HL-DT-ST' 'DVDRAM GH24NSD1'\"\n"
                              "    echo \"R:1: 1  -dev '/dev/sr1' rwrw-- :  'ASUS' 'BW-16D1HT'\"\n");
  r = RunCliWithPath(two.string(), {"drives"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Each line is the device path, a tab, then vendor and model joined by one space.
  EXPECT_EQ(r.out, "/dev/sr0\tHL-DT-ST DVDRAM GH24NSD1\n/dev/sr1\tASUS BW-16D1HT\n");
}

}  // namespace
}  // namespace qb
