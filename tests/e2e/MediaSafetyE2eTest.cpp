// quillbay-cli backups that do not end normally: killed with SIGKILL, stopped by a
// full disk, and read by another process while they run. The media file must come
// out of each as it was before the run, and the next run must work.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "E2eSupport.h"
#include "support/TempDir.h"

namespace qb::test {
namespace {

// The container password of the media files jobs make.
const std::string kJobPassword = "5E1F7A2C9D04B3E8F6A1C7D2E9B05A4F";

class MediaSafetyE2e : public ::testing::Test {
 protected:
  std::vector<std::string> WithDataDir(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--data-dir", data.string()});
    return args;
  }
  ProcessResult Cli(std::vector<std::string> args) { return RunCli(WithDataDir(std::move(args))); }
  std::string Job(JobSpec spec) {
    if (spec.Media.empty()) spec.Media = media.string();
    if (spec.Folders.empty()) spec.Folders = {src.string()};
    return AddJob(data, spec);
  }
  fs::path Below(const fs::path& alt, const fs::path& tree) const { return alt / tree.relative_path(); }
  std::string Log() const { return ReadFileBytes(data / "log.txt"); }
  std::string Journal() const { return media.string() + "-journal"; }
  std::string NewMedia() const { return media.string() + "-new"; }
  // Size of a file, 0 while it does not exist.
  static uint64_t SizeOf(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
  }
  std::string RollbackNotice() const {
    return media.string() +
           ": The last run on this media file did not finish; the media file was returned to its state "
           "before that run.";
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  }
  static bool Has(const std::string& text, const std::string& part) { return Count(text, part) > 0; }
  // Names in the media file's folder: after a finished run only the media file and
  // its lock file, no journal, no "-new" file, no part file.
  std::set<std::string> MediaFolder() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(media.parent_path())) names.insert(e.path().filename().string());
    return names;
  }
  std::set<std::string> FinishedMediaFolder() const {
    return {media.filename().string(), media.filename().string() + ".lock"};
  }
  // Restores one session (an ID or "latest") to a fresh folder below tmp and
  // compares it with `tree`.
  void ExpectRestores(const std::string& job, const std::string& session, const fs::path& tree, const std::string& to) {
    const fs::path alt = tmp / to;
    auto run = Cli({"restore", job, "--session", session, "--to", alt.string()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_FALSE(Has(run.err, RollbackNotice())) << run.err;
    EXPECT_EQ(CompareTrees(tree, Below(alt, tree)), std::vector<std::string>{});
  }

  TempDir tmp;
  fs::path data = tmp / "data";
  fs::path src = tmp / "src";
  fs::path media = tmp / "media" / "backup.qvd";
};

// A moment of a second backup at which it is killed: once the journal exists and
// the media file has grown by `grownBy` bytes; with `pack`, files below that many
// bytes go into the session's pack.
struct KillPoint {
  const char* name;
  uint64_t grownBy;
  int pack = 0;
};

void PrintTo(const KillPoint& point, std::ostream* out) { *out << point.name; }

class MediaSafetyKill : public MediaSafetyE2e, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(MediaSafetyKill, KilledSecondBackupIsRolledBackByTheNextOpener) {
  const KillPoint point = GetParam();
  MakeTree(src / "first", 300000, 21);
  JobSpec spec;
  spec.Compression = TCompressionType::ctMaximizeCompression;  // slow: the run lasts past every kill point
  spec.PackSmall = point.pack;
  const std::string id = Job(spec);
  ASSERT_EQ(Cli({"backup", "Job"}).exitCode, 0);
  const auto earlier = SessionIds(data, id);
  ASSERT_EQ(earlier.size(), 1u);
  const std::string before = ReadFileBytes(media);

  MakeTree(src / "more", 6000000, 22);
  {
    CliProcess run(WithDataDir({"backup", "Job"}));
    ASSERT_TRUE(run.WaitWhileRunning(
        // A journal whose header is not written yet holds nothing to put back.
        [&] { return SizeOf(Journal()) >= 512 && SizeOf(media) >= before.size() + point.grownBy; }))
        << "the run ended before the media file had grown by " << point.grownBy << " bytes";
    run.Signal(SIGKILL);
    EXPECT_EQ(run.Wait().exitCode, 128 + SIGKILL);
  }
  // Nothing ran after the kill: the journal stays for the next opener.
  ASSERT_TRUE(fs::exists(Journal()));
  EXPECT_EQ(SessionIds(data, id), earlier);

  // The check opens the media file first, which rolls it back, and says so once.
  auto check = Cli({"container", "check", media.string(), "--password", kJobPassword});
  EXPECT_RUN(check, 0);
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(Count(check.err, RollbackNotice()), 1u) << check.err;
  EXPECT_FALSE(fs::exists(Journal()));
  EXPECT_TRUE(ReadFileBytes(media) == before) << "the rolled back media file differs from the one before the run";
  EXPECT_EQ(MediaFolder(), FinishedMediaFolder());
  // Rolled back once: later openers find nothing to put back.
  auto sessions = Cli({"media", "sessions", media.string(), "--json"});
  EXPECT_RUN(sessions, 0);
  EXPECT_EQ(sessions.err, "");
  EXPECT_EQ(Count(sessions.out, "\"session\""), 1u) << sessions.out;
  ExpectRestores("Job", earlier[0], src / "first", "alt1");
  EXPECT_FALSE(fs::exists(Below(tmp / "alt1", src / "more")));

  auto next = Cli({"backup", "Job"});
  EXPECT_RUN(next, 0);
  EXPECT_FALSE(Has(next.err, RollbackNotice()));
  EXPECT_TRUE(Has(next.out, "Processed Files: " + std::to_string(CountFiles(src)))) << next.out;
  EXPECT_EQ(MediaFolder(), FinishedMediaFolder());
  const auto after = SessionIds(data, id);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0], earlier[0]);
  ExpectRestores("Job", earlier[0], src / "first", "alt2");
  ExpectRestores("Job", "latest", src, "alt3");
}

INSTANTIATE_TEST_SUITE_P(Moments, MediaSafetyKill,
                         ::testing::Values(KillPoint{"JournalAppears", 0}, KillPoint{"FirstBlocks", 64 * 1024},
                                           KillPoint{"MidRun", 1024 * 1024}, KillPoint{"LateInRun", 2 * 1024 * 1024},
                                           KillPoint{"PackedFirstBlocks", 64 * 1024, 64 * 1024},
                                           KillPoint{"PackedMidRun", 1024 * 1024, 64 * 1024}),
                         [](const ::testing::TestParamInfo<KillPoint>& info) { return info.param.name; });

TEST_F(MediaSafetyE2e, KilledFirstBackupLeavesNoMediaFileAndTheNextRunMakesIt) {
  MakeTree(src, 5000000, 23);
  JobSpec spec;
  spec.Compression = TCompressionType::ctMaximizeCompression;
  const std::string id = Job(spec);
  {
    CliProcess run(WithDataDir({"backup", "Job"}));
    // A new media file is written under its "-new" name until the commit.
    ASSERT_TRUE(run.WaitWhileRunning([&] { return fs::exists(Journal()) && SizeOf(NewMedia()) >= 1024 * 1024; }))
        << "the run ended before its new media file had grown to 1 MiB";
    run.Signal(SIGKILL);
    EXPECT_EQ(run.Wait().exitCode, 128 + SIGKILL);
  }
  EXPECT_FALSE(fs::exists(media));
  EXPECT_TRUE(SessionIds(data, id).empty());

  // A reader finds no media file.
  auto sessions = Cli({"media", "sessions", media.string(), "--json"});
  EXPECT_RUN(sessions, 1);
  EXPECT_TRUE(Has(sessions.err, media.string())) << sessions.err;

  auto next = Cli({"backup", "Job"});
  EXPECT_RUN(next, 0);
  EXPECT_EQ(MediaFolder(), FinishedMediaFolder());
  ASSERT_EQ(SessionIds(data, id).size(), 1u);
  auto check = Cli({"container", "check", media.string(), "--password", kJobPassword});
  EXPECT_RUN(check, 0);
  EXPECT_EQ(check.out, "");
  ExpectRestores("Job", "latest", src, "alt");
}

// A small tmpfs mounted on a folder for one test, unmounted when it goes out of scope.
class SmallDisk {
 public:
  SmallDisk(const fs::path& where, const std::string& size) : m_where(where) {
    fs::create_directories(where);
    m_mounted = ::mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (m_mounted) ::umount2(m_where.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return m_mounted; }

 private:
  fs::path m_where;
  bool m_mounted = false;
};

TEST_F(MediaSafetyE2e, FullDiskStopsTheRunWithOneLineAndRollsItBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs for the media file";
  SmallDisk disk(media.parent_path(), "8m");
  if (!disk.Mounted()) GTEST_SKIP() << "needs root and tmpfs: mounting an 8 MiB tmpfs failed";

  MakeTree(src / "first", 200000, 24);
  const std::string id = Job({});  // no compression: the second run needs more than the disk has
  auto first = Cli({"backup", "Job"});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  const auto earlier = SessionIds(data, id);
  ASSERT_EQ(earlier.size(), 1u);
  const uint64_t sizeBefore = fs::file_size(media);

  MakeTree(src / "more", 12000000, 25);
  auto full = Cli({"backup", "Job"});
  EXPECT_RUN(full, 1);
  // The report names the disk once and stops there: no file after it is tried.
  const std::string head = "Error: The disk holding " + media.string() + " is full (";
  const auto lines = SplitLines(full.out);
  size_t errors = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with(head)) continue;
    ++errors;
    EXPECT_TRUE(std::regex_match(lines[i].substr(head.size()), std::regex(R"(\d+ bytes free\)\.)"))) << lines[i];
    for (size_t j = i + 1; j < lines.size(); ++j) EXPECT_FALSE(lines[j].starts_with("Cannot backup file")) << full.out;
  }
  EXPECT_EQ(errors, 1u) << full.out;
  EXPECT_EQ(Count(Log(), head), 1u) << Log();

  EXPECT_EQ(fs::file_size(media), sizeBefore);
  EXPECT_EQ(MediaFolder(), FinishedMediaFolder());
  EXPECT_EQ(SessionIds(data, id), earlier);
  auto check = Cli({"container", "check", media.string(), "--password", kJobPassword});
  EXPECT_RUN(check, 0);
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.err, "");
  ExpectRestores("Job", earlier[0], src / "first", "alt");
  EXPECT_FALSE(fs::exists(Below(tmp / "alt", src / "more")));
}

TEST_F(MediaSafetyE2e, ReadersWaitForARunningBackupAndSeeItsSession) {
  MakeTree(src / "first", 200000, 26);
  JobSpec spec;
  spec.Compression = TCompressionType::ctMaximizeCompression;  // slow: still running while the readers start
  const std::string id = Job(spec);
  ASSERT_EQ(Cli({"backup", "Job"}).exitCode, 0);
  MakeTree(src / "more", 8000000, 27);

  CliProcess backup(WithDataDir({"backup", "Job"}));
  ASSERT_TRUE(backup.WaitWhileRunning([&] { return fs::exists(Journal()); })) << "the run never changed the media file";
  CliProcess sessions(WithDataDir({"media", "sessions", media.string(), "--json"}));
  CliProcess listing(WithDataDir({"container", "ls", media.string(), "--password", kJobPassword}));
  auto refused = Cli({"--no-wait", "container", "ls", media.string(), "--password", kJobPassword});
  ASSERT_TRUE(backup.WaitWhileRunning([] { return true; }))
      << "the backup ended before the --no-wait reader did; it needs more data";
  EXPECT_RUN(refused, 1);
  const std::string inUse = "The media file " + media.string() + " is in use by another backup or restore.";
  EXPECT_TRUE(Has(refused.err, inUse)) << refused.err;
  EXPECT_EQ(refused.out, "");
  // The backup still holds the media file, so the readers are still waiting.
  EXPECT_TRUE(sessions.WaitWhileRunning([] { return true; }));
  EXPECT_TRUE(listing.WaitWhileRunning([] { return true; }));

  auto ran = backup.Wait();
  EXPECT_RUN(ran, 0);
  const auto ids = SessionIds(data, id);
  ASSERT_EQ(ids.size(), 2u);
  for (CliProcess* reader : {&sessions, &listing}) {
    auto read = reader->Wait();
    EXPECT_RUN(read, 0);
    // Told once that it waits, and nothing else: no rollback, no damage.
    EXPECT_EQ(read.err, inUse + " Waiting until it is free ...\n");
    EXPECT_TRUE(Has(read.out, ids[0]) && Has(read.out, ids[1])) << read.out;
  }
  EXPECT_EQ(MediaFolder(), FinishedMediaFolder());
}

}  // namespace
}  // namespace qb::test
