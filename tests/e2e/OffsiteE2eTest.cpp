// quillbay-cli keeping off-site copies on real servers on 127.0.0.1: a round trip
// through fetch, a second run that sends only what changed (counted in what the
// server stored), refused connections reported with exit code 3, and a stopped
// upload that leaves the earlier copy whole.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <csignal>
#include <set>

#include "CliProcess.h"
#include "E2eSupport.h"
#include "ServerProcess.h"
#include "engine/net/OffsiteCopy.h"
#include "support/TempDir.h"

namespace qb::test {
namespace {

// Plain substring test, the same as in the other test file.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Searching again from at + 1 counts overlapping matches. For example, "aa" occurs twice in "aaa".
size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The name of the effective user, which the job logs in as. An empty string if there is no passwd
// entry.
std::string CurrentUser() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry ? entry->pw_name : "";
}

// Prints both streams only when the exit code does not match.
#define EXPECT_RUN(result, code) \
  EXPECT_EQ((result).exitCode, code) << "stdout:\n" << (result).out << "stderr:\n" << (result).err

// The files below `dir` with their sizes.
std::map<std::string, uint64_t> FilesBelow(const fs::path& dir) {
  // A missing folder gives an empty map, so a count taken before the first upload is 0.
  std::map<std::string, uint64_t> out;
  if (!fs::exists(dir)) return out;
  // Keys are relative to dir, so a file directly inside it, such as "manifest", appears under its
  // bare name.
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) out[fs::relative(entry.path(), dir).string()] = entry.file_size();
  return out;
}

// The SFTP server is started for every test. Its files go in tmp/sshd, where AddJob finds
// client_key and known_hosts.
class OffsiteE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(remote);
    sshd.Start("sftp_server.py", {"--dir", (tmp / "sshd").string()}, tmp / "sshd.log");
  }

  // Unlike the network tests, output is not collected here; each test checks its own results.
  ProcessResult Cli(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), {"--data-dir", data.string()});
    return RunCli(args, input);
  }

  // The URL's path is the local remote folder. What the server stores can therefore be read
  // straight from disk through Folder().
  std::string Url() const { return "sftp://127.0.0.1:" + std::to_string(sshd.Port()) + remote.string(); }

  // The job "Off": the source tree, incremental, uncompressed, to an SFTP folder
  // with key login.
  void AddJob(std::vector<std::string> extra = {}) {
    // Logs in with a key and no password. The tests change the key and known_hosts through job set
    // later.
    std::vector<std::string> args = {"job",
                                     "add",
                                     "Off",
                                     "--media",
                                     media.string(),
                                     "--folder",
                                     src.string(),
                                     "--compression",
                                     "none",
                                     "--backup-type",
                                     "incremental",
                                     "--remote",
                                     Url(),
                                     "--remote-user",
                                     CurrentUser(),
                                     "--ssh-key",
                                     (tmp / "sshd" / "client_key").string(),
                                     "--known-hosts",
                                     (tmp / "sshd" / "known_hosts").string()};
    // Extra options go after the defaults.
    args.insert(args.end(), extra.begin(), extra.end());
    ProcessResult r = Cli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // The bytes of the fetched copy equal the media file's.
  void ExpectFetchedCopyIs(const std::string& expected) {
    // The old file is removed first, so a fetch that writes nothing cannot pass on an earlier
    // copy.
    const fs::path back = tmp / "fetched.qvd";
    fs::remove(back);
    ProcessResult r = Cli({"fetch", "Off", "--output", back.string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Using == inside EXPECT_TRUE keeps a mismatch from printing both byte strings.
    EXPECT_TRUE(ReadFileBytes(back) == expected) << "the fetched copy differs from the media file";
  }

  // The copy's folder is the media name plus ".offsite". Tests find a "manifest" file and a
  // "chunks" folder in it.
  fs::path Folder() const { return remote / "backup.qvd.offsite"; }

  TempDir tmp;
  fs::path data = tmp / "data";
  fs::path src = tmp / "src";
  fs::path media = tmp / "media" / "backup.qvd";
  fs::path remote = tmp / "remote";
  ServerProcess sshd;
};

TEST_F(OffsiteE2e, ACopyRoundTripsAndTheNextRunSendsOnlyWhatChanged) {
  // 120u << 20 is 125829120.
  MakeTree(src, 120u << 20, 3);
  AddJob();
  ProcessResult first = Cli({"backup", "Off"});
  EXPECT_RUN(first, 0);
  EXPECT_TRUE(Has(first.out, "Off-site copy at " + Url() + ": sent")) << first.out;
  ExpectFetchedCopyIs(ReadFileBytes(media));

  // A small change: one new file and one file grown.
  WriteFileBytes(src / "docs" / "new note.txt", std::string(30000, 'n'));
  // Names and sizes before the second run; a name missing here was stored by that run.
  const std::map<std::string, uint64_t> before = FilesBelow(Folder());
  ProcessResult second = Cli({"backup", "Off"});
  EXPECT_RUN(second, 0);
  uint64_t received = 0;
  for (const auto& [name, size] : FilesBelow(Folder()))
    if (name == "manifest" || before.count(name) == 0) received += size;
  const uint64_t mediaSize = fs::file_size(media);
  // received × 20 < mediaSize means the server took less than 5% of the media's size.
  EXPECT_LT(received * 20, mediaSize) << "the server took " << received << " bytes of a " << mediaSize
                                      << "-byte media file";
  ExpectFetchedCopyIs(ReadFileBytes(media));
  // The pieces only the first copy used are gone.
  const std::map<std::string, uint64_t> after = FilesBelow(Folder());
  // One manifest plus the number of pieces rounded up. For example, a media of 2.5 pieces gives
  // (2.5c + c − 1) / c = 3 pieces and 4 files in all.
  EXPECT_EQ(after.size(), 1 + (mediaSize + kOffsiteChunkSize - 1) / kOffsiteChunkSize);
}

TEST_F(OffsiteE2e, ARefusedConnectionIsOneReportLineAndExitCode3) {
  MakeTree(src, 100000, 4);
  const std::string password = "Wrong-Pass-4711";
  const std::string knownHosts = (tmp / "sshd" / "known_hosts").string();
  const std::string key = (tmp / "sshd" / "client_key").string();
  struct TCase {
    const char* Name;
    std::string KnownHosts, Key, Input;
    const char* Says;
  };
  // Each case changes one thing. The first two keep the key but use another or an empty
  // known_hosts. The third drops the key and gives a password.
  const TCase cases[] = {
      {"a server whose key changed", (tmp / "sshd" / "known_hosts.other").string(), key, "", "does not match"},
      {"an unknown server", (tmp / "empty_known_hosts").string(), key, "", "is not in"},
      {"a wrong password", knownHosts, "", password + "\n", "login refused"},
  };
  // Written before the loop, so the second case finds an existing, empty file.
  WriteFileBytes(tmp / "empty_known_hosts", "");
  AddJob();
  for (const TCase& c : cases) {
    std::vector<std::string> args = {"job", "set", "Off", "--known-hosts", c.KnownHosts, "--ssh-key", c.Key};
    // The stdin flag is added only when there is a password to feed.
    if (!c.Input.empty()) args.push_back("--remote-password-stdin");
    ASSERT_EQ(Cli(args, c.Input).exitCode, 0) << c.Name;
    ProcessResult r = Cli({"backup", "Off"});
    EXPECT_RUN(r, 3) << c.Name;
    // There must be exactly one failure line per run, not one per attempt.
    EXPECT_EQ(CountOf(r.out, "Off-site copy of \"backup.qvd\" to " + Url() + " failed: "), 1u) << c.Name << r.out;
    EXPECT_TRUE(Has(r.out, c.Says)) << c.Name << ": " << r.out;
    EXPECT_FALSE(Has(r.out + r.err, password)) << c.Name;
  }
  // No case may create the copy's folder on the server.
  EXPECT_FALSE(fs::exists(Folder())) << "nothing reached the server";
}

TEST_F(OffsiteE2e, AStoppedUploadLeavesTheEarlierCopyWhole) {
  // 3u << 20 is 3145728.
  MakeTree(src, 3u << 20, 5);
  AddJob();
  ASSERT_EQ(Cli({"backup", "Off"}).exitCode, 0);
  const std::string earlier = ReadFileBytes(media);

  // The next run sends 4 MB of new pieces at 256 KiB/s and is stopped once the first arrived.
  MakeTree(src / "more", 4u << 20, 6);
  // The comment above gives 256 as KiB/s, which keeps the run busy long enough to be stopped.
  ASSERT_EQ(Cli({"job", "set", "Off", "--limit-upload", "256"}).exitCode, 0);
  // The count before the run. The wait ends once a new piece appears.
  const size_t piecesBefore = FilesBelow(Folder() / "chunks").size();
  {
    // The scope ends the process object before the fetch.
    CliProcess run({"--data-dir", data.string(), "backup", "Off"});
    ASSERT_TRUE(run.WaitWhileRunning([&] { return FilesBelow(Folder() / "chunks").size() > piecesBefore; }));
    // SIGTERM gives exit 4, the same as an interrupt.
    run.Signal(SIGTERM);
    ProcessResult r = run.Wait();
    EXPECT_RUN(r, 4);
  }
  // After the stopped run, fetch must still return the first run's bytes.
  ExpectFetchedCopyIs(earlier);

  // The limit is set to 0 before the full run that follows.
  ASSERT_EQ(Cli({"job", "set", "Off", "--limit-upload", "0"}).exitCode, 0);
  ProcessResult next = Cli({"backup", "Off"});
  EXPECT_RUN(next, 0);
  ExpectFetchedCopyIs(ReadFileBytes(media));
}

}  // namespace
}  // namespace qb::test

namespace qb::test {
namespace {

// The same job over WebDAV (rclone, TLS with its own certificate) and S3 (s3rver,
// path-style on 127.0.0.1): a round trip, a second run that sends a part, and the
// refusals each store must report as the run's one error line.
struct TStoreCase {
  // Also used as the test name and to choose which secret goes on stdin.
  const char* Name;
  // Starts the server in `dir`; returns the job options that reach it.
  std::function<std::vector<std::string>(ServerProcess&, const fs::path& dir)> Start;
  // Options that make the store refuse, and the words the report must hold.
  std::vector<std::string> Refused;
  const char* RefusedSays;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const TStoreCase& c, std::ostream* os) { *os << c.Name; }

constexpr const char* kDavUser = "dav-user";
constexpr const char* kDavPassword = "Dav-Pa55-e2e";
// Key and secret are the same string. The key goes in as --remote-user and the secret on stdin.
constexpr const char* kS3Key = "S3RVER";
constexpr const char* kS3Secret = "S3RVER";

class OffsiteStoresE2e : public ::testing::TestWithParam<TStoreCase> {
 protected:
  ProcessResult Cli(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), {"--data-dir", data.string()});
    return RunCli(args, input);
  }

  TempDir tmp;
  fs::path data = tmp / "data";
  fs::path src = tmp / "src";
  fs::path media = tmp / "media" / "backup.qvd";
  ServerProcess server;
};

TEST_P(OffsiteStoresE2e, ACopyRoundTripsAndARefusalIsTheRunsOneError) {
  MakeTree(src, 6u << 20, 11);
  std::vector<std::string> add = {"job",        "add",           "Off",  "--media",       media.string(), "--folder",
                                  src.string(), "--compression", "none", "--backup-type", "incremental"};
  // Starts the server and returns the options that reach it, appended to the job.
  const std::vector<std::string> reach = GetParam().Start(server, tmp / "server");
  add.insert(add.end(), reach.begin(), reach.end());
  // The WebDAV case needs the login password; the S3 case needs the secret.
  const std::string secret = GetParam().Name == std::string("webdav") ? kDavPassword : kS3Secret;
  ASSERT_EQ(Cli(add, secret + "\n").exitCode, 0);

  ProcessResult first = Cli({"backup", "Off"});
  EXPECT_RUN(first, 0);
  WriteFileBytes(src / "late.txt", std::string(5000, 'x'));
  ProcessResult second = Cli({"backup", "Off"});
  EXPECT_RUN(second, 0);
  // The number of pieces, rounded up; "sent N of" with N equal to that count would mean every
  // piece was sent again.
  const size_t pieces = (fs::file_size(media) + kOffsiteChunkSize - 1) / kOffsiteChunkSize;
  EXPECT_TRUE(Has(second.out, ": sent ")) << second.out;
  EXPECT_FALSE(Has(second.out, ": sent " + std::to_string(pieces) + " of")) << "sent every piece again:\n"
                                                                            << second.out;
  const fs::path back = tmp / "fetched.qvd";
  ProcessResult fetched = Cli({"fetch", "Off", "--output", back.string()});
  EXPECT_RUN(fetched, 0);
  EXPECT_TRUE(fs::exists(back) && ReadFileBytes(back) == ReadFileBytes(media));

  std::vector<std::string> set = {"job", "set", "Off"};
  set.insert(set.end(), GetParam().Refused.begin(), GetParam().Refused.end());
  // The same wrong text goes to stdin in both cases. Only the WebDAV options carry
  // --remote-password-stdin; the S3 options change the bucket instead.
  ASSERT_EQ(Cli(set, "Wrong-Secret-99\n").exitCode, 0);
  ProcessResult refused = Cli({"backup", "Off"});
  EXPECT_RUN(refused, 3);
  // The refusal appears as exactly one copy line.
  EXPECT_EQ(CountOf(refused.out, "Off-site copy of \"backup.qvd\" to "), 1u) << refused.out;
  EXPECT_TRUE(Has(refused.out, GetParam().RefusedSays)) << refused.out;
  EXPECT_FALSE(Has(refused.out + refused.err, "Wrong-Secret-99"));
}

INSTANTIATE_TEST_SUITE_P(
    Stores, OffsiteStoresE2e,
    ::testing::Values(TStoreCase{"webdav",
                                 [](ServerProcess& server, const fs::path& dir) {
                                   // "copies" must exist under root before the server starts,
                                   // because the URL's path is /copies.
                                   fs::create_directories(dir / "root" / "copies");
                                   server.Start(
                                       "webdav_server.py",
                                       {"--work", dir.string(), "--user", kDavUser, "--password", kDavPassword},
                                       dir.parent_path() / "webdav.log");
                                   // --ca-file points at cert.pem in dir, so the client accepts
                                   // the server's own TLS certificate.
                                   return std::vector<std::string>{
                                       "--remote",
                                       "https://127.0.0.1:" + std::to_string(server.Port()) + "/copies",
                                       "--remote-user",
                                       kDavUser,
                                       "--remote-password-stdin",
                                       "--ca-file",
                                       (dir / "cert.pem").string()};
                                 },
                                 {"--remote-password-stdin"},
                                 "login refused"},
                      TStoreCase{"s3",
                                 [](ServerProcess& server, const fs::path& dir) {
                                   fs::create_directories(dir);
                                   // --bucket makes the bucket "copies" that the URL names.
                                   server.Start(
                                       "s3_server.py",
                                       {"--dir", dir.string(), "--bucket", "copies", "--modules", QB_S3_MODULES},
                                       dir.parent_path() / "s3.log");
                                   // The endpoint is plain HTTP on 127.0.0.1. The copy goes under
                                   // laptop/daily in the bucket "copies".
                                   return std::vector<std::string>{"--remote",
                                                                   "s3://copies/laptop/daily",
                                                                   "--s3-endpoint",
                                                                   "http://127.0.0.1:" + std::to_string(server.Port()),
                                                                   "--s3-region",
                                                                   "us-east-1",
                                                                   "--remote-user",
                                                                   kS3Key,
                                                                   "--remote-password-stdin"};
                                 },
                                 {"--remote", "s3://no-such-bucket/laptop"},
                                 "the bucket \"no-such-bucket\" does not exist"}),
    [](const ::testing::TestParamInfo<TStoreCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace qb::test
