// Jobs whose media files are encrypted with their password, through quillbay-cli:
// nobody reads such a media file without the password, the password itself is
// stored nowhere, and a plain media file is encrypted anew whole.

#include <gtest/gtest.h>

#include <fstream>

#include "CliProcess.h"
#include "E2eSupport.h"
#include "model/Utils.h"
#include "support/TempDir.h"

namespace qb::test {
namespace {

const std::string kPassword = "Correct-Horse-7";

class EncryptedMedia : public ::testing::Test {
 protected:
  ProcessResult Cli(std::vector<std::string> args, const std::string& input = {}, const fs::path& dataDir = {}) {
    args.insert(args.begin(), {"--data-dir", (dataDir.empty() ? data : dataDir).string()});
    return RunCli(args, input);
  }
  // Every file below `root` whose bytes hold `text`.
  static std::vector<std::string> FilesHolding(const fs::path& root, const std::string& text) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file() && ReadFileBytes(e.path()).find(text) != std::string::npos)
        found.push_back(e.path().string());
    return found;
  }

  TempDir tmp;
  fs::path data = tmp / "data";
  fs::path other = tmp / "other";
  fs::path src = tmp / "src";
  fs::path media = tmp / "media.qvd";
};

TEST_F(EncryptedMedia, NothingReadsItWithoutThePasswordAndEverythingWithIt) {
  fs::create_directories(src);
  WriteFileBytes(src / "letter.txt", "PLAINTEXT-LETTER " + std::string(2000, 'l'));
  EXPECT_RUN(Cli({"job", "add", "Vault", "--media", media.string(), "--folder", src.string(), "--encrypt-media"}), 2);
  EXPECT_RUN(Cli({"job", "add", "Vault", "--media", media.string(), "--folder", src.string(), "--encrypt-media",
                  "--password-stdin"},
                 kPassword + "\n"),
             0);
  auto r = Cli({"backup", "Vault", "--password-stdin"}, "wrong\n");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_FALSE(fs::exists(media));
  EXPECT_RUN(Cli({"backup", "Vault", "--password-stdin"}, kPassword + "\n"), 0);
  ASSERT_TRUE(fs::exists(media));
  EXPECT_EQ(FilesHolding(tmp.path(), "PLAINTEXT-LETTER").size(), 1u);  // the source file only

  // Another data folder, without the password: nothing is listed or read.
  r = Cli({"media", "sessions", media.string()}, {}, other);
  EXPECT_RUN(r, 1);
  EXPECT_NE(r.err.find("encrypted with its job's password"), std::string::npos) << r.err;
  r = Cli({"container", "ls", media.string()}, {}, other);
  EXPECT_RUN(r, 1);
  EXPECT_NE(r.err.find("encrypted with its job's password"), std::string::npos) << r.err;
  r = Cli({"media", "sessions", media.string(), "--password-stdin"}, "Correct-Horse-8\n", other);
  EXPECT_RUN(r, 1);
  EXPECT_NE(r.err.find("Invalid password."), std::string::npos) << r.err;
  EXPECT_RUN(Cli({"import", media.string(), "--all"}, {}, other), 1);

  // With it: list, import, restore; and the container tool with the derived key.
  EXPECT_RUN(Cli({"media", "sessions", media.string(), "--password-stdin"}, kPassword + "\n", other), 0);
  EXPECT_RUN(Cli({"import", media.string(), "--all", "--password-stdin"}, kPassword + "\n", other), 0);
  const fs::path out = tmp / "out";
  EXPECT_RUN(Cli({"restore", "Vault", "--to", out.string(), "--password-stdin"}, kPassword + "\n", other), 0);
  EXPECT_EQ(ReadFileBytes(out / src.relative_path() / "letter.txt"), ReadFileBytes(src / "letter.txt"));
  r = Cli({"media", "key", media.string(), "--password-stdin"}, kPassword + "\n", other);
  EXPECT_RUN(r, 0);
  const std::string key = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(key.size(), 32u);
  r = Cli({"container", "ls", media.string(), "--password-stdin"}, key + "\n", other);
  EXPECT_RUN(r, 0);
  EXPECT_NE(r.out.find("letter.txt"), std::string::npos) << r.out;

  // The password is kept nowhere: not in either data folder (config.dat, log.txt),
  // not as its MD5 text, and not in the media file.
  for (const std::string& secret : {kPassword, MD5Print(MD5String(kPassword))}) {
    EXPECT_TRUE(FilesHolding(data, secret).empty()) << secret;
    EXPECT_TRUE(FilesHolding(other, secret).empty()) << secret;
    EXPECT_EQ(ReadFileBytes(media).find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(ReadFileBytes(data / "config.dat").find("$qb-argon2id$"), std::string::npos);
}

TEST_F(EncryptedMedia, APlainMediaFileIsEncryptedAnewWithEverySession) {
  fs::create_directories(src);
  EXPECT_RUN(Cli({"job", "add", "Old", "--media", media.string(), "--folder", src.string(), "--password-stdin"},
                 kPassword + "\n"),
             0);
  std::vector<std::string> states;
  for (int run = 1; run <= 3; ++run) {
    states.push_back("RUN-" + std::to_string(run) + " " + std::string(5000, static_cast<char>('a' + run)));
    WriteFileBytes(src / "notes.txt", states.back());
    EXPECT_RUN(Cli({"backup", "Old", "--password-stdin"}, kPassword + "\n"), 0);
  }
  EXPECT_RUN(Cli({"reencrypt", "Old", "--password-stdin"}, kPassword + "\n"), 1);  // not switched on yet
  EXPECT_RUN(Cli({"job", "set", "Old", "--encrypt-media", "--password-stdin"}, kPassword + "\n"), 0);
  // The next run tells that the media file is still plain.
  auto r = Cli({"backup", "Old", "--password-stdin"}, kPassword + "\n");
  EXPECT_RUN(r, 0);
  EXPECT_NE(r.out.find("is not encrypted with the job's password"), std::string::npos) << r.out;
  EXPECT_RUN(Cli({"media", "sessions", media.string()}), 0);  // still readable by anyone

  EXPECT_RUN(Cli({"reencrypt", "Old", "--password-stdin"}, "not it\n"), 1);
  r = Cli({"reencrypt", "Old", "--password-stdin"}, kPassword + "\n");
  EXPECT_RUN(r, 0);
  EXPECT_FALSE(fs::exists(media.string() + "-new"));
  EXPECT_RUN(Cli({"media", "sessions", media.string()}), 1);
  EXPECT_RUN(Cli({"media", "sessions", media.string(), "--password-stdin"}, kPassword + "\n"), 0);
  // Every session restores as it was stored (the job lists its sessions oldest first).
  r = Cli({"jobs", "--json"});
  EXPECT_RUN(r, 0);
  std::vector<std::string> ids;
  for (size_t at = 0; (at = r.out.find("\"id\": \"", at)) != std::string::npos; at += 7)
    ids.push_back(r.out.substr(at + 7, r.out.find('"', at + 7) - at - 7));
  ASSERT_EQ(ids.size(), 5u) << r.out;  // the job's, then its four sessions'
  ids.erase(ids.begin());
  for (size_t i = 0; i < 3; ++i) {
    const fs::path out = tmp / ("out" + std::to_string(i));
    EXPECT_RUN(Cli({"restore", "Old", "--session", ids[i], "--to", out.string(), "--password-stdin"}, kPassword + "\n"),
               0);
    EXPECT_EQ(ReadFileBytes(out / src.relative_path() / "notes.txt"), states[i]) << ids[i];
  }
  // A later run appends to the encrypted media file without the notice.
  r = Cli({"backup", "Old", "--password-stdin"}, kPassword + "\n");
  EXPECT_RUN(r, 0);
  EXPECT_EQ(r.out.find("is not encrypted"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qb::test
