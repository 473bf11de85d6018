// Permission bits of what quillbay-cli writes beside the user's data: media files,
// their parts and lock files, config.dat and log.txt, under a permissive umask.

#include <gtest/gtest.h>

#include "CliProcess.h"
#include "E2eSupport.h"
#include "support/FileModes.h"
#include "support/TempDir.h"

namespace qb::test {
namespace {

class FileModeE2e : public ::testing::Test {
 protected:
  ProcessResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--data-dir", data.string()});
    return RunCli(args);
  }

  TempDir tmp;
  fs::path data = tmp / "data";
  fs::path src = tmp / "src";
  fs::path media = tmp / "media" / "backup.qvd";
};

TEST_F(FileModeE2e, BackupAndContainerCommandsMakeOwnerOnlyFiles) {
  const ScopedUmask umask(0022);
  MakeTree(src, 300000, 11);
  JobSpec spec;
  spec.Media = media.string();
  spec.Folders = {src.string()};
  AddJob(data, spec);

  EXPECT_RUN(Cli({"backup", "Job"}), 0);
  for (const fs::path& file : {media, fs::path(media.string() + ".lock"), data / "config.dat", data / "log.txt"})
    EXPECT_EQ(ModeOf(file), 0600u) << file;

  const fs::path made = tmp / "made.qvd";
  EXPECT_RUN(Cli({"container", "create", made.string(), "--password", "pw", "--part-size", "65536"}), 0);
  EXPECT_RUN(Cli({"container", "add", made.string(), src.string(), "--password", "pw"}), 0);
  ASSERT_TRUE(fs::exists(made.string() + "3")) << "expected several parts";
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(tmp.path())) {
    if (!entry.path().filename().string().starts_with("made.qvd")) continue;
    ++files;
    EXPECT_EQ(ModeOf(entry.path()), 0600u) << entry.path();
  }
  EXPECT_GE(files, 5u);  // the media file, its lock file and at least three parts

  // A media file the user has opened to others keeps its mode when a run appends.
  ASSERT_EQ(::chmod(media.c_str(), 0644), 0);
  EXPECT_RUN(Cli({"backup", "Job"}), 0);
  EXPECT_EQ(ModeOf(media), 0644u);
  EXPECT_EQ(ModeOf(media.string() + ".lock"), 0600u);
}

}  // namespace
}  // namespace qb::test
