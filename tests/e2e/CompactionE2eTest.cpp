// Compaction and repair through quillbay-cli: forgetting sessions gives their
// space back, the kept sessions restore whole afterwards, and a damaged media file
// is repaired after a copy of it was put aside.

#include <gtest/gtest.h>

#include <random>

#include "CliProcess.h"
#include "E2eSupport.h"
#include "support/TempDir.h"

namespace qb::test {
namespace {

std::string Noise(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

class MediaSpace : public ::testing::Test {
 protected:
  ProcessResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--data-dir", data.string()});
    return RunCli(args);
  }

  TempDir tmp;
  fs::path data = tmp / "data";
  fs::path src = tmp / "src";
  fs::path media = tmp / "media.qvd";
};

TEST_F(MediaSpace, ForgettingHalfTheSessionsShrinksTheMediaFileAndKeepsTheRestWhole) {
  fs::create_directories(src);
  const std::string job = AddJob(data, {.Name = "Job", .Media = media.string(), .Folders = {src.string()}});
  for (int run = 1; run <= 6; ++run) {
    WriteFileBytes(src / "data.bin", Noise(300 * 1024, static_cast<uint32_t>(run)));
    EXPECT_RUN(Cli({"backup", "Job"}), 0);
  }
  const auto before = fs::file_size(media);
  auto r = Cli({"forget", "Job", "--keep-last", "3"});
  EXPECT_RUN(r, 0);
  EXPECT_NE(r.out.find("Compacted the media file from"), std::string::npos) << r.out;
  EXPECT_LT(fs::file_size(media), before * 6 / 10);
  EXPECT_FALSE(fs::exists(media.string() + "-new"));
  EXPECT_FALSE(fs::exists(media.string() + "-journal"));
  EXPECT_RUN(Cli({"container", "check", media.string()}), 0);

  // The kept sessions restore as they were stored; the oldest kept one is run 4's.
  const std::vector<std::string> kept = SessionIds(data, job);
  ASSERT_EQ(kept.size(), 3u);
  const fs::path out = tmp / "out";
  EXPECT_RUN(Cli({"restore", "Job", "--session", kept[0], "--to", out.string()}), 0);
  EXPECT_EQ(ReadFileBytes(out / src.relative_path() / "data.bin"), Noise(300 * 1024, 4));

  // Nothing left to give back: compact leaves the file alone.
  const std::string compacted = ReadFileBytes(media);
  r = Cli({"compact", media.string()});
  EXPECT_RUN(r, 0);
  EXPECT_NE(r.out.find("already compact"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFileBytes(media), compacted);
  // A session taken out by hand: compact gives its space back.
  EXPECT_RUN(Cli({"container", "rm", media.string(), "\\" + kept[2]}), 0);
  r = Cli({"compact", media.string()});
  EXPECT_RUN(r, 0);
  EXPECT_NE(r.out.find("compacted from"), std::string::npos) << r.out;
  EXPECT_LT(fs::file_size(media), compacted.size() * 8 / 10);
  EXPECT_RUN(Cli({"container", "check", media.string()}), 0);

  r = Cli({"compact", (tmp / "none.qvd").string()});
  EXPECT_RUN(r, 1);
  EXPECT_NE(r.err.find("none.qvd"), std::string::npos) << r.err;
}

TEST_F(MediaSpace, RepairTakesOutWhatCannotBeReadAfterCopyingTheMediaAside) {
  fs::create_directories(src);
  WriteFileBytes(src / "kept.txt", "this file stays readable");
  const std::string marker = "DAMAGE-HERE-" + std::string(5000, 'x');
  WriteFileBytes(src / "hurt.txt", marker);
  EXPECT_RUN(Cli({"container", "add", media.string(), (src / "kept.txt").string(), (src / "hurt.txt").string(),
                  "--level", "sfsNone", "--password", ""}),
             0);
  EXPECT_RUN(Cli({"container", "check", "--repair", media.string(), "--password", ""}), 0);
  EXPECT_FALSE(fs::exists(media.string() + ".before-repair"));

  // A bit flipped inside the stored content of hurt.txt.
  std::string bytes = ReadFileBytes(media);
  const size_t at = bytes.find("DAMAGE-HERE-");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 100] ^= 0x10;
  WriteFileBytes(media, bytes);
  EXPECT_RUN(Cli({"container", "check", media.string(), "--password", ""}), 1);

  auto r = Cli({"container", "check", "--repair", media.string(), "--password", ""});
  EXPECT_RUN(r, 1);  // an entry was lost
  EXPECT_NE(r.out.find("taken out: \\hurt.txt: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("kept.txt"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFileBytes(media.string() + ".before-repair"), bytes);
  EXPECT_RUN(Cli({"container", "check", media.string(), "--password", ""}), 0);
  r = Cli({"container", "cat", media.string(), "\\kept.txt", "--password", ""});
  EXPECT_RUN(r, 0);
  EXPECT_EQ(r.out, "this file stays readable");

  // A second repair never overwrites the first one's copy.
  bytes = ReadFileBytes(media);
  bytes[bytes.find("this file stays")] ^= 0x01;
  WriteFileBytes(media, bytes);
  r = Cli({"container", "check", "--repair", media.string(), "--password", ""});
  EXPECT_RUN(r, 1);
  EXPECT_NE(r.err.find(".before-repair exists already"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFileBytes(media), bytes);
}

}  // namespace
}  // namespace qb::test
