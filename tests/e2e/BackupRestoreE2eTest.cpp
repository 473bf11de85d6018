// quillbay-cli backup and restore, run as a program on generated folder trees with
// the real media.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

#include "CliProcess.h"
#include "E2eSupport.h"
#include "model/Utils.h"
#include "support/TempDir.h"

namespace qb::test {
namespace {

constexpr int kNobody = 65534;

class E2e : public ::testing::Test {
 protected:
  ProcessResult Cli(std::vector<std::string> args, const std::string& input = {}, int asUser = -1) {
    args.insert(args.begin(), {"--data-dir", data.string()});
    return RunCli(args, input, asUser);
  }
  std::string Job(JobSpec spec) {
    if (spec.Media.empty()) spec.Media = media.string();
    if (spec.Folders.empty() && spec.Files.empty()) spec.Folders = {src.string()};
    return AddJob(data, spec);
  }
  // Where a restore below `alt` with the folder structure puts the source tree.
  fs::path Below(const fs::path& alt, const fs::path& tree) const { return alt / tree.relative_path(); }
  std::string Log() const { return ReadFileBytes(data / "log.txt"); }
  // Root reads every file: tests of unreadable files run the program as an
  // ordinary user then, owning the test's folder. The user to run as, or -1.
  int OrdinaryUser() {
    if (::geteuid() != 0) return -1;
    ChownTree(tmp.path(), kNobody);
    return kNobody;
  }
  static std::string CrLf(const std::string& stdoutReport) {
    std::string text;
    for (const auto& line : SplitLines(stdoutReport)) text += line + "\r\n";
    return text + "\r\n";
  }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  TempDir tmp;
  fs::path data = tmp / "data";
  fs::path src = tmp / "src";
  fs::path media = tmp / "media" / "backup.qvd";
};

TEST_F(E2e, EveryCompressionChoiceRestoresByteIdentical) {
  MakeTree(src, 700000, 1);
  uint64_t treeBytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(src))
    if (e.is_regular_file()) treeBytes += e.file_size();
  struct Choice {
    TCompressionType type;
    TCustomCompressionLevel custom;
  };
  std::vector<Choice> choices = {{TCompressionType::ctNoCompress, TCustomCompressionLevel::clNone},
                                 {TCompressionType::ctFastCompress, TCustomCompressionLevel::clNone},
                                 {TCompressionType::ctMaximizeCompression, TCustomCompressionLevel::clNone}};
  for (int level = 1; level <= 9; ++level)
    choices.push_back({TCompressionType::ctCustom, static_cast<TCustomCompressionLevel>(level)});
  for (size_t i = 0; i < choices.size(); ++i) {
    SCOPED_TRACE("choice " + std::to_string(i));
    JobSpec spec;
    spec.Name = "job" + std::to_string(i);
    spec.Media = (tmp / "media" / (spec.Name + ".qvd")).string();
    spec.Compression = choices[i].type;
    spec.Custom = choices[i].custom;
    Job(spec);
    auto backup = Cli({"backup", spec.Name});
    EXPECT_RUN(backup, 0);
    EXPECT_TRUE(Has(backup.out, "Processed Files: " + std::to_string(CountFiles(src))));
    const fs::path alt = tmp / ("alt" + std::to_string(i));
    auto restore = Cli({"restore", spec.Name, "--to", alt.string()});
    EXPECT_RUN(restore, 0);
    EXPECT_EQ(CompareTrees(src, Below(alt, src)), std::vector<std::string>{});
    // The restore counts the files' own lengths, not what they take packed.
    EXPECT_TRUE(Has(restore.out, "Total Bytes: " + FormatSize(treeBytes))) << restore.out;
  }
}

TEST_F(E2e, SecondBackupAppendsASessionThatRestoresOnItsOwn) {
  MakeTree(src, 400000, 2);
  const std::string id = Job({});
  EXPECT_RUN(Cli({"backup", "Job"}), 0);
  const fs::path first = tmp / "first";
  fs::copy(src, first, fs::copy_options::recursive);
  WriteFileBytes(src / "docs" / "new.txt", "added for the second session");
  WriteFileBytes(src / "empty.bin", "no longer empty");
  EXPECT_RUN(Cli({"backup", "Job"}), 0);
  auto sessions = SessionIds(data, id);
  ASSERT_EQ(sessions.size(), 2u);

  auto one = Cli({"restore", "Job", "--session", sessions[0], "--to", (tmp / "r1").string()});
  EXPECT_RUN(one, 0);
  EXPECT_EQ(CompareTrees(first, Below(tmp / "r1", src)), std::vector<std::string>{});
  auto two = Cli({"restore", "Job", "--session", "latest", "--to", (tmp / "r2").string()});
  EXPECT_RUN(two, 0);
  EXPECT_EQ(CompareTrees(src, Below(tmp / "r2", src)), std::vector<std::string>{});
}

// An overwrite drops the sessions the replaced file held. A session the media
// file does not hold (left in the settings by an older version) fails to restore
// instead of restoring nothing as a success.
TEST_F(E2e, OverwrittenSessionsLeaveTheJobAndAMissingSessionFailsToRestore) {
  MakeTree(src, 20000, 3);
  const std::string id = Job({});
  EXPECT_RUN(Cli({"backup", "Job"}), 0);
  const std::string overwritten = SessionIds(data, id).at(0);
  EXPECT_RUN(Cli({"job", "set", "Job", "--media-handle", "overwrite"}), 0);
  EXPECT_RUN(Cli({"backup", "Job"}), 0);
  auto sessions = SessionIds(data, id);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_NE(sessions[0], overwritten);
  AddSession(data, id, overwritten);
  auto gone = Cli({"restore", "Job", "--session", overwritten, "--to", (tmp / "r").string()});
  EXPECT_RUN(gone, 1);
  EXPECT_TRUE(Has(gone.out + gone.err, "Session " + overwritten + " is not in media file " + media.string() + "."))
      << gone.out << gone.err;
  EXPECT_RUN(Cli({"restore", "Job", "--session", sessions[0], "--to", (tmp / "r").string()}), 0);
  EXPECT_EQ(CompareTrees(src, Below(tmp / "r", src)), std::vector<std::string>{});
}

// A session is read from the file it was written to, wherever the job points now;
// an import records the file's absolute path and adds no session twice; a media
// file that has gone is not started anew while sessions are in it.
TEST_F(E2e, EachSessionIsReadFromItsOwnMediaFile) {
  MakeTree(src, 20000, 9);
  const fs::path other = tmp / "media" / "other.qvd";
  const std::string id = Job({});
  EXPECT_RUN(Cli({"backup", "Job"}), 0);
  const fs::path first = tmp / "first";
  fs::copy(src, first, fs::copy_options::recursive);
  WriteFileBytes(src / "later.txt", "only in the second file");
  EXPECT_RUN(Cli({"job", "set", "Job", "--media", other.string()}), 0);
  EXPECT_RUN(Cli({"backup", "Job"}), 0);
  const auto sessions = SessionIds(data, id);
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_RUN(Cli({"restore", "Job", "--session", sessions[0], "--to", (tmp / "r0").string()}), 0);
  EXPECT_EQ(CompareTrees(first, Below(tmp / "r0", src)), std::vector<std::string>{});

  // Another data folder imports both files by relative paths, the first twice.
  const fs::path data2 = tmp / "data2";
  auto Cli2 = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--data-dir", data2.string()});
    return RunCli(args);
  };
  const std::string relMedia = fs::relative(media).string(), relOther = fs::relative(other).string();
  ASSERT_NE(relMedia.front(), '/');
  EXPECT_RUN(Cli2({"import", relMedia, "--all"}), 0);
  EXPECT_RUN(Cli2({"import", relOther, "--all"}), 0);
  auto again = Cli2({"import", relMedia, "--all"});
  EXPECT_RUN(again, 0);
  EXPECT_TRUE(Has(again.out, "Nothing to import.")) << again.out;
  EXPECT_EQ(SessionIds(data2, id), sessions);
  auto jobs = Cli2({"jobs", "--json"});
  EXPECT_TRUE(Has(jobs.out, "\"media\": \"" + media.string() + "\"")) << jobs.out;
  auto second = Cli2({"restore", "Job", "--session", sessions[1], "--to", (tmp / "r1").string()});
  EXPECT_RUN(second, 0);
  EXPECT_EQ(CompareTrees(src, Below(tmp / "r1", src)), std::vector<std::string>{});

  // The job's file is gone (an unplugged disk): the run fails and makes no file.
  fs::rename(other, tmp / "away.qvd");
  auto missing = Cli({"backup", "Job"});
  EXPECT_RUN(missing, 1);
  EXPECT_TRUE(Has(missing.out + missing.err,
                  "The media file " + other.string() + " is missing; its 1 session is not reachable."))
      << missing.out << missing.err;
  EXPECT_FALSE(fs::exists(other));
  EXPECT_EQ(SessionIds(data, id), sessions);
}

TEST_F(E2e, RestoreToTheOriginalPlaceUnderEachReplaceRule) {
  MakeTree(src, 200000, 3);
  const fs::path changed = src / "docs" / "letters" / "changed.txt";
  WriteFileBytes(changed, "stored");
  Job({});
  EXPECT_RUN(Cli({"backup", "Job"}), 0);
  const fs::path original = tmp / "original";
  fs::copy(src, original, fs::copy_options::recursive);
  fs::remove_all(src / "photos");
  WriteFileBytes(changed, "edited on disk");

  auto never = Cli({"restore", "Job", "--replace", "never"});
  EXPECT_RUN(never, 0);
  EXPECT_EQ(ReadFileBytes(changed), "edited on disk");
  EXPECT_EQ(CompareTrees(original / "photos", src / "photos"), std::vector<std::string>{});
  // Restored folders get the user's default permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status(src / "photos").permissions(), static_cast<fs::perms>(0777 & ~mask));

  // The disk file is newer than the stored one: "older" keeps it ...
  EXPECT_RUN(Cli({"restore", "Job", "--replace", "older"}), 0);
  EXPECT_EQ(ReadFileBytes(changed), "edited on disk");
  // ... until it is older.
  fs::last_write_time(changed, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
  EXPECT_RUN(Cli({"restore", "Job", "--replace", "older"}), 0);
  EXPECT_EQ(ReadFileBytes(changed), "stored");

  WriteFileBytes(changed, "edited again");
  EXPECT_RUN(Cli({"restore", "Job", "--replace", "always"}), 0);
  EXPECT_EQ(ReadFileBytes(changed), "stored");
  EXPECT_EQ(CompareTrees(original, src), std::vector<std::string>{});
}

// A stored file keeps its own modification and access times: a restore gives
// them back, and "older" weighs the disk file against the file's own time, not
// the time of the backup.
TEST_F(E2e, RestoredFilesGetTheirOwnTimesAndOlderUsesThem) {
  MakeTree(src, 50000, 10);
  const fs::path dated = src / "dated.txt";
  WriteFileBytes(dated, "from 2010");
  auto at = [](int year) {
    const std::chrono::sys_days day{std::chrono::year{year} / 3 / 4};
    return fs::file_time_type::clock::from_sys(day + std::chrono::hours(5) + std::chrono::milliseconds(250));
  };
  fs::last_write_time(dated, at(2010));
  Job({});
  EXPECT_RUN(Cli({"backup", "Job"}), 0);

  EXPECT_RUN(Cli({"restore", "Job", "--to", (tmp / "alt").string()}), 0);
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    const fs::path restored = Below(tmp / "alt", e.path());
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(fs::last_write_time(restored)),
              std::chrono::floor<std::chrono::seconds>(e.last_write_time()))
        << restored;
  }

  // Edited on disk in 2015: newer than the stored file (2010), though older than
  // the backup, so "older" keeps it; edited in 2005 it is replaced.
  WriteFileBytes(dated, "edited");
  fs::last_write_time(dated, at(2015));
  EXPECT_RUN(Cli({"restore", "Job", "--replace", "older"}), 0);
  EXPECT_EQ(ReadFileBytes(dated), "edited");
  fs::last_write_time(dated, at(2005));
  EXPECT_RUN(Cli({"restore", "Job", "--replace", "older"}), 0);
  EXPECT_EQ(ReadFileBytes(dated), "from 2010");
  EXPECT_EQ(fs::last_write_time(dated), at(2010));
}

TEST_F(E2e, RestoreChosenItemsToAnAlternateFolderWithAndWithoutStructure) {
  MakeTree(src, 300000, 4);
  WriteFileBytes(src / "docs" / "letters" / "x.txt", "x");
  WriteFileBytes(src / "photos" / "x.txt", "other x");
  Job({});
  EXPECT_RUN(Cli({"backup", "Job"}), 0);

  // A folder given by its disk path, with the structure.
  const fs::path alt = tmp / "alt";
  auto folder = Cli({"restore", "Job", "--to", alt.string(), (src / "docs").string()});
  EXPECT_RUN(folder, 0);
  EXPECT_EQ(CompareTrees(src / "docs", Below(alt, src / "docs")), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(Below(alt, src / "photos")));

  // Flat: one file given by its disk path, then two files of the same name that land
  // on the same destination under the replace rule.
  const fs::path flat = tmp / "flat";
  EXPECT_RUN(Cli({"restore", "Job", "--to", flat.string(), "--flat", (src / "empty.bin").string()}), 0);
  EXPECT_TRUE(fs::exists(flat / "empty.bin"));
  EXPECT_EQ(fs::file_size(flat / "empty.bin"), 0u);
  EXPECT_RUN(Cli({"restore", "Job", "--to", flat.string(), "--flat", "--replace", "always",
                  (src / "docs" / "letters" / "x.txt").string(), (src / "photos" / "x.txt").string()}),
             0);
  const std::string x = ReadFileBytes(flat / "x.txt");
  EXPECT_TRUE(x == "x" || x == "other x") << x;

  // --flat needs --to.
  EXPECT_EQ(Cli({"restore", "Job", "--flat"}).exitCode, 2);
}

TEST_F(E2e, VerificationOnReportsNoDifferences) {
  MakeTree(src, 300000, 5);
  JobSpec spec;
  spec.Verify = true;
  spec.Compression = TCompressionType::ctMaximizeCompression;
  Job(spec);
  auto run = Cli({"backup", "Job"});
  EXPECT_RUN(run, 0);
  EXPECT_FALSE(Has(run.out, "was not copied correctly"));
}

TEST_F(E2e, UnreadableFileGetsItsFourReportLinesAndTheRunGoesOn) {
  MakeTree(src, 100000, 6);
  const fs::path secret = src / "docs" / "secret.txt";
  WriteFileBytes(secret, "top secret");
  ::chmod(secret.c_str(), 0);
  Job({});
  const int user = OrdinaryUser();
  auto run = Cli({"backup", "Job"}, {}, user);
  EXPECT_RUN(run, 3);
  const auto lines = SplitLines(run.out);
  auto at = std::find(lines.begin(), lines.end(), "Cannot backup file: secret.txt");
  ASSERT_NE(at, lines.end()) << run.out;
  ASSERT_GT(at - lines.begin(), 0);
  ASSERT_LT(at + 2, lines.end());
  EXPECT_EQ(*(at - 1), "");
  EXPECT_TRUE(std::regex_match(*(at + 1), std::regex("Error: .*secret\\.txt.*Permission denied.*"))) << *(at + 1);
  EXPECT_EQ(*(at + 2), "");
  EXPECT_TRUE(Has(run.out, "Processed Files: " + std::to_string(CountFiles(src))));
  EXPECT_EQ(Log(), CrLf(run.out));

  ::chmod(secret.c_str(), 0600);
  fs::remove(secret);
  auto restore = Cli({"restore", "Job", "--to", (tmp / "alt").string()}, {}, user);
  EXPECT_RUN(restore, 0);
  EXPECT_EQ(CompareTrees(src, Below(tmp / "alt", src)), std::vector<std::string>{});
}

// A source folder that is gone, or one that cannot be read, is not backed up:
// each gets an error line and the run ends as one with files not backed up.
TEST_F(E2e, MissingAndUnreadableSourceFoldersAreErrors) {
  MakeTree(src, 50000, 8);
  const fs::path locked = src / "locked";
  fs::create_directories(locked);
  WriteFileBytes(locked / "inside.txt", "cannot be listed");
  ::chmod(locked.c_str(), 0);
  const fs::path gone = tmp / "unplugged";
  JobSpec spec;
  spec.Folders = {gone.string(), src.string()};
  Job(spec);
  const int user = OrdinaryUser();
  auto run = Cli({"backup", "Job"}, {}, user);
  EXPECT_RUN(run, 3);
  EXPECT_TRUE(Has(run.out, "Error: " + gone.string() + ": No such file or directory")) << run.out;
  EXPECT_TRUE(Has(run.out, "Error: " + locked.string() + ": Permission denied")) << run.out;
  EXPECT_FALSE(Has(run.out + run.err, "Done ...")) << run.out << run.err;

  ::chmod(locked.c_str(), 0700);
  fs::remove_all(locked);
  EXPECT_RUN(Cli({"restore", "Job", "--to", (tmp / "alt").string()}, {}, user), 0);
  EXPECT_EQ(CompareTrees(src, Below(tmp / "alt", src)), std::vector<std::string>{});
}

// A request to stop during a run, to `backup` and to `daemon --once`.
struct StopCase {
  const char* command;
  int signal;
};

void PrintTo(const StopCase& stop, std::ostream* out) { *out << stop.command << " SIG" << sigabbrev_np(stop.signal); }

class E2eStop : public E2e, public ::testing::WithParamInterface<StopCase> {};

TEST_P(E2eStop, CancelsTheRunAndKeepsEverySession) {
  const StopCase stop = GetParam();
  const bool daemon = std::string(stop.command) == "daemon";
  MakeTree(src / "first", 40000, 3);
  JobSpec spec;
  spec.Compression = TCompressionType::ctMaximizeCompression;  // slow: still running when signalled
  spec.EveryMinutes = daemon ? 1 : 0;
  const std::string id = Job(spec);
  auto first = Cli({"backup", "Job"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const auto earlier = SessionIds(data, id);
  ASSERT_EQ(earlier.size(), 1u);

  MakeTree(src / "more", 6000000, 7);
  std::vector<std::string> args = {"--data-dir", data.string(), stop.command};
  args.push_back(daemon ? "--once" : "Job");
  CliProcess run(args);
  // The journal beside the media lives from the run's first change to its commit.
  const fs::path journal = media.string() + "-journal";
  ASSERT_TRUE(run.WaitWhileRunning([&] { return fs::exists(journal); })) << "the run never changed the media file";
  run.Signal(stop.signal);
  auto result = run.Wait();
  EXPECT_RUN(result, 4);

  // The report closes with the cancel lines, then the summary with the full count
  // of files found; the log holds it after the earlier run's report.
  const auto log = SplitLines(Log(), "\r\n");
  auto cancel = std::find(log.begin(), log.end(), "Backup Canceled");
  ASSERT_NE(cancel, log.end()) << Log();
  ASSERT_GE(log.end() - cancel, 4);
  EXPECT_EQ(*(cancel + 1), "");
  EXPECT_EQ(*(cancel + 3), "Processed Files: " + std::to_string(CountFiles(src)));
  if (!daemon) {
    EXPECT_EQ(Log(), CrLf(first.out) + CrLf(result.out));
  }

  // The earlier session restores whole; the cancelled one keeps whole files only
  // (as many as were copied before the cancel, possibly none).
  const auto sessions = SessionIds(data, id);
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0], earlier[0]);
  auto restoreEarlier = Cli({"restore", "Job", "--session", sessions[0], "--to", (tmp / "alt1").string()});
  EXPECT_RUN(restoreEarlier, 0);
  EXPECT_EQ(CompareTrees(src / "first", Below(tmp / "alt1", src / "first")), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(Below(tmp / "alt1", src / "more")));

  auto restoreCancelled = Cli({"restore", "Job", "--session", sessions[1], "--to", (tmp / "alt2").string()});
  EXPECT_RUN(restoreCancelled, 0);
  const fs::path restored = Below(tmp / "alt2", src);
  size_t count = 0;
  if (fs::exists(restored))
    for (const auto& e : fs::recursive_directory_iterator(restored)) {
      if (!e.is_regular_file()) continue;
      ++count;
      EXPECT_EQ(ReadFileBytes(e.path()), ReadFileBytes(src / fs::relative(e.path(), restored))) << e.path();
    }
  EXPECT_LT(count, CountFiles(src));
}

INSTANTIATE_TEST_SUITE_P(Signals, E2eStop,
                         ::testing::Values(StopCase{"backup", SIGINT}, StopCase{"backup", SIGTERM},
                                           StopCase{"backup", SIGHUP}, StopCase{"daemon", SIGTERM},
                                           StopCase{"daemon", SIGHUP}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.command) + "_" + sigabbrev_np(info.param.signal);
                         });

TEST_F(E2e, TwoJobsOnOneMediaFileRunAtOnce) {
  const fs::path a = tmp / "a", b = tmp / "b";
  MakeTree(a, 3000000, 8);
  MakeTree(b, 3000000, 9);
  JobSpec ja, jb;
  ja.Name = "A";
  ja.Folders = {a.string()};
  jb.Name = "B";
  jb.Folders = {b.string()};
  ja.Compression = jb.Compression = TCompressionType::ctFastCompress;
  const std::string idA = Job(ja), idB = Job(jb);
  CliProcess runA({"--data-dir", data.string(), "backup", "A"});
  CliProcess runB({"--data-dir", data.string(), "backup", "B"});
  auto ra = runA.Wait(), rb = runB.Wait();
  EXPECT_RUN(ra, 0);
  EXPECT_RUN(rb, 0);
  // Both sessions are recorded although each process loaded config.dat before the other saved.
  EXPECT_EQ(SessionIds(data, idA).size(), 1u);
  EXPECT_EQ(SessionIds(data, idB).size(), 1u);
  EXPECT_RUN(Cli({"restore", "A", "--to", (tmp / "ra").string()}), 0);
  EXPECT_RUN(Cli({"restore", "B", "--to", (tmp / "rb").string()}), 0);
  EXPECT_EQ(CompareTrees(a, Below(tmp / "ra", a)), std::vector<std::string>{});
  EXPECT_EQ(CompareTrees(b, Below(tmp / "rb", b)), std::vector<std::string>{});
}

TEST_F(E2e, LogHoldsEachReportLineByLine) {
  MakeTree(src, 50000, 10);
  Job({});
  auto ok = Cli({"backup", "Job"});
  EXPECT_RUN(ok, 0);
  const std::regex date(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  const std::vector<std::string> lines = SplitLines(ok.out);
  const std::string dashes(43, '-');
  std::vector<std::string> expected = {dashes,
                                       "Task: Backup",
                                       "Job: Job",
                                       "Media: " + media.string(),
                                       "Date: D",
                                       dashes,
                                       "",
                                       "",
                                       "Processed Files: " + std::to_string(CountFiles(src)),
                                       "",
                                       "Backup Ended - D",
                                       dashes,
                                       "",
                                       ""};
  std::vector<std::string> got;
  for (const auto& l : lines) got.push_back(std::regex_replace(l, date, "D"));
  ASSERT_EQ(got.size(), expected.size()) << ok.out;
  got[9] = "";  // Total Bytes: checked below
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(std::regex_match(lines[9], std::regex(R"(Total Bytes: \d+\.\d\d (B|KB|MB))"))) << lines[9];

  // A media file that is not a container: header and the error line, no summary.
  fs::create_directories(tmp / "bad");
  WriteFileBytes(tmp / "bad" / "m.qvd", std::string(5000, 'x'));
  JobSpec bad;
  bad.Name = "Bad";
  bad.Media = (tmp / "bad" / "m.qvd").string();
  const std::string badId = Job(bad);
  auto failed = Cli({"backup", "Bad"});
  EXPECT_RUN(failed, 1);
  const auto failedLines = SplitLines(failed.out);
  ASSERT_EQ(failedLines.size(), 8u) << failed.out;
  EXPECT_EQ(failedLines[3], "Media: " + bad.Media);
  EXPECT_TRUE(failedLines[7].starts_with("Error: ")) << failedLines[7];
  EXPECT_EQ(Log(), CrLf(ok.out) + CrLf(failed.out));
  EXPECT_TRUE(SessionIds(data, badId).empty());
}

TEST_F(E2e, WindowsSessionsGoOnlyToAnAlternateFolder) {
  const fs::path fixture = fs::path(QB_SHARED_FIXTURES) / "media" / "d2_media_one_session.qvd";
  ASSERT_TRUE(fs::exists(fixture)) << "missing fixture " << fixture << " (kept in the repository)";
  fs::create_directories(media.parent_path());
  fs::copy_file(fixture, media);
  const std::string id = Job({});
  AddSession(data, id, "{C2FA2346-0112-8009-09BA-A414DAC19A13}");

  auto original = Cli({"restore", "Job"});
  EXPECT_RUN(original, 3);
  int refused = 0;
  for (const auto& line : SplitLines(original.out))
    refused += line.starts_with("Error: Cannot restore \"C:\\") && Has(line, "backed up on Windows");
  EXPECT_EQ(refused, 3) << original.out;

  auto kept = Cli({"restore", "Job", "--to", (tmp / "alt").string()});
  EXPECT_RUN(kept, 0);
  EXPECT_EQ(fs::file_size(tmp / "alt" / "Users" / "sam" / "Pictures" / "cat.png"), 64000u);
  EXPECT_EQ(fs::file_size(tmp / "alt" / "Users" / "sam" / "Mail" / "inbox.mbx"), 120000u);
  EXPECT_EQ(fs::file_size(tmp / "alt" / "autoexec.bat"), 11u);
  auto flat = Cli({"restore", "Job", "--to", (tmp / "flat").string(), "--flat"});
  EXPECT_RUN(flat, 0);
  EXPECT_EQ(fs::file_size(tmp / "flat" / "cat.png"), 64000u);
  EXPECT_EQ(fs::file_size(tmp / "flat" / "inbox.mbx"), 120000u);
}

TEST_F(E2e, PasswordProtectedJobNeedsItsPasswordOnStdin) {
  MakeTree(src, 20000, 11);
  JobSpec spec;
  spec.Password = "s3cret";
  const std::string id = Job(spec);
  auto none = Cli({"backup", "Job"});
  EXPECT_RUN(none, 1);
  EXPECT_TRUE(Has(none.err, "--password-stdin")) << none.err;
  auto wrong = Cli({"backup", "Job", "--password-stdin"}, "nope\n");
  EXPECT_RUN(wrong, 1);
  EXPECT_TRUE(Has(wrong.err, "Invalid password.")) << wrong.err;
  EXPECT_TRUE(SessionIds(data, id).empty());
  auto right = Cli({"backup", "Job", "--password-stdin"}, "s3cret\n");
  EXPECT_RUN(right, 0);
  EXPECT_EQ(SessionIds(data, id).size(), 1u);
  EXPECT_FALSE(Has(Log(), "s3cret"));
}

TEST_F(E2e, UnreadableConfigStopsTheCommandAndIsNotRewritten) {
  fs::create_directories(data);
  const std::string broken = "<Configuration><Jobs><Item ID=\"x\" BackupType=\"nine\"/></Jobs>";
  WriteFileBytes(data / "config.dat", broken);
  for (const auto& args : std::vector<std::vector<std::string>>{{"backup", "x"}, {"restore", "x"}}) {
    auto run = Cli(args);
    EXPECT_RUN(run, 1);
    EXPECT_TRUE(Has(run.err, "config.dat")) << run.err;
  }
  EXPECT_EQ(ReadFileBytes(data / "config.dat"), broken);
}

TEST_F(E2e, DaemonRunsADueEveryMinuteSchedule) {
  MakeTree(src, 50000, 12);
  JobSpec spec;
  spec.EveryMinutes = 1;
  const std::string id = Job(spec);
  auto run = Cli({"daemon", "--once"});
  EXPECT_RUN(run, 0);
  EXPECT_EQ(SessionIds(data, id).size(), 1u);
  EXPECT_TRUE(Has(Log(), "Processed Files: " + std::to_string(CountFiles(src))));
}

// A scheduled CD job has nobody to burn its media file: its report says so.
TEST_F(E2e, DaemonRunOfACdJobSaysTheMediaWasNotBurned) {
  MakeTree(src, 20000, 13);
  JobSpec spec;
  spec.EveryMinutes = 1;
  spec.BackupTo = TBackupTo::btCD;
  const std::string id = Job(spec);
  EXPECT_RUN(Cli({"daemon", "--once"}), 0);
  EXPECT_EQ(SessionIds(data, id).size(), 1u);
  EXPECT_TRUE(Has(Log(),
                  "Error: The media file was not burned: a scheduled run has nobody to burn it; burn it with: "
                  "quillbay-cli burn \"" +
                      media.string() + "\""))
      << Log();
}

}  // namespace
}  // namespace qb::test
