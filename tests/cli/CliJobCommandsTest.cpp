// job add / set / schedule and log, run as the real program against a
// temporary data folder; config.dat is read back through the model.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "RunCli.h"
#include "model/BackupJob.h"
#include "model/BackupManager.h"
#include "model/Utils.h"
#include "scheduler/Scheduler.h"
#include "support/TempDir.h"

namespace qb {
namespace {

constexpr const char* kDocbay = "{53149084-4174-490A-B1BB-4584A63DBD34}";
constexpr const char* kFavorites = "{9E9027C4-012C-4B03-BF9F-6B06629C93B1}";

// Each test gets its own empty TempDir as the data folder. Cli runs the real program against it,
// and Load reads config.dat back through TBackupManager. Nothing is kept between calls, so every
// check sees only what the last command left on disk.
class CliJobCommands : public ::testing::Test {
 protected:
  // args is taken by value so the --data-dir prefix never changes the caller's vector. input goes
  // to the program's standard input, which is how the --password-stdin cases feed a password line.
  test::CliResult Cli(std::vector<std::string> args, const std::string& input = {}) {
    // The data folder option goes before the subcommand here; the container test further down
    // shows it is also accepted after the subcommand.
    args.insert(args.begin(), {"--data-dir", data.path().string()});
    return test::RunCli(args, input);
  }
  // Adds the baseline job "Docs" with one folder and one file. An ASSERT in a void gtest helper
  // only returns from the helper, so the calling test goes on even if the add failed.
  void AddDocs() {
    auto r = Cli({"job", "add", "Docs", "--media", "/backups/docs.qvd", "--folder", "/home/u/Docs", "--file",
                  "/home/u/notes.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // config.dat as the program reads it; the plug-ins beside the test are offered.
  std::unique_ptr<TBackupManager> Load() {
    // A fresh manager for each call, given the same data folder as the program runs, so a loaded
    // job reflects only the bytes on disk.
    TManagerOptions options;
    options.DataDir = data.path();
    options.PluginFolders = DefaultPluginFolders();
    auto manager = std::make_unique<TBackupManager>(options);
    manager->Load();
    return manager;
  }
  // Raw bytes, so tests can compare the whole file before and after a refused command and prove
  // nothing at all was rewritten.
  std::string Config() { return test::ReadFileBytes(data / "config.dat"); }

  test::TempDir data;
};

// Keeps UserFolders entries of one Type in stored order. The tests pass 0 for entries made by
// --folder and 1 for entries made by --file.
std::vector<std::string> Locations(const TCustomBackupJob& job, uint8_t type) {
  std::vector<std::string> out;
  for (const auto& e : job.UserFolders)
    if (e->Type == type) out.push_back(e->Location);
  return out;
}

// A single job add with every option, checked twice: field by field through the model, and as the
// exact text of jobs --json.
TEST_F(CliJobCommands, AddStoresEverySettingAndJobsShowsIt) {
  auto r = Cli({"job",
                "add",
                "Docs",
                "--media",
                "/backups/docs.qvd",
                "--folder",
                "/home/u/Docs/",
                "--folder",
                "/srv/share",
                "--file",
                "/home/u/notes.txt",
                "--plugin",
                kDocbay,
                "--plugin",
                kFavorites,
                "--compression",
                "clBZIPNormal",
                "--verify",
                "--media-handle",
                "ask",
                "--backup-type",
                "differential"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  auto manager = Load();
  ASSERT_EQ(manager->Jobs.size(), 1u);
  const TCustomBackupJob& job = *manager->Jobs[0];
  // job add prints nothing but the new job's ID and a newline, so a script can capture the ID
  // directly.
  EXPECT_EQ(r.out, job.ID + "\n");
  EXPECT_EQ(job.Name, "Docs");
  EXPECT_EQ(job.MediaFileName, "/backups/docs.qvd");
  // The trailing slash of "/home/u/Docs/" is dropped when stored, while the order of the two
  // --folder options is kept.
  EXPECT_EQ(Locations(job, 0), (std::vector<std::string>{"/home/u/Docs", "/srv/share"}));
  EXPECT_EQ(Locations(job, 1), (std::vector<std::string>{"/home/u/notes.txt"}));
  ASSERT_EQ(job.Plugins.size(), 2u);
  EXPECT_EQ(job.Plugins[0]->ID, kDocbay);
  EXPECT_EQ(job.Plugins[1]->ID, kFavorites);
  // A cl... compression word stores two fields: CompressionType becomes ctCustom and the word
  // itself goes into CustomCompressionLevel.
  EXPECT_EQ(job.CompressionType, TCompressionType::ctCustom);
  EXPECT_EQ(job.CustomCompressionLevel, TCustomCompressionLevel::clBZIPNormal);
  EXPECT_TRUE(job.VerifyBackupAccuracy);
  EXPECT_EQ(job.MediaHandle, TMediaHandle::mhAsk);
  EXPECT_EQ(job.BackupType, TBackupType::bstDifferential);
  // Without --password-stdin the job has no password, and a freshly added job has its schedule
  // off.
  EXPECT_FALSE(job.Password);
  EXPECT_FALSE(job.Scheduler().Enabled());

  auto list = Cli({"jobs", "--json"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // The whole line is compared, so key order is fixed. Options not given show their defaults: no
  // excludes, packSmall 0, every retention count 0, mailOn "default", replace "never", and only
  // the notBackedUp and errors report flags on.
  EXPECT_EQ(list.out,
            "[{\"id\": \"" + job.ID +
                "\", \"name\": \"Docs\", \"media\": \"/backups/docs.qvd\", \"active\": false, "
                "\"sessions\": [], \"schedule\": {\"enabled\": false, \"interval\": 0}, "
                "\"folders\": [\"/home/u/Docs\", \"/srv/share\"], \"files\": [\"/home/u/notes.txt\"], "
                "\"plugins\": [\"" +
                kDocbay + "\", \"" + kFavorites +
                "\"], \"compression\": \"clBZIPNormal\", \"verify\": true, \"mediaHandle\": \"ask\", "
                "\"backupType\": \"differential\", \"password\": false, \"excludes\": [], "
                "\"excludeNoBackup\": false, \"excludeCaches\": false, \"packSmall\": 0, "
                "\"retention\": {\"last\": 0, \"daily\": 0, \"weekly\": 0, \"monthly\": 0, \"yearly\": 0}, "
                "\"mailOn\": \"default\", \"encryptMedia\": false, \"to\": \"file\", "
                "\"ftp\": {\"server\": \"\", \"user\": \"\", \"port\": \"\", \"dir\": \"\", \"mode\": \"passive\", "
                "\"proxy\": \"\", \"proxyUser\": \"\", \"s3Endpoint\": \"\", \"s3Region\": \"\", \"sshKey\": \"\", "
                "\"knownHosts\": \"\", \"caFile\": \"\", \"limitUploadKiB\": 0}, \"replace\": \"never\", "
                "\"report\": {\"allFiles\": false, \"notBackedUp\": true, \"errors\": true, \"summary\": false}}]\n");
}

// The preset words none, fast and max change only CompressionType and leave the custom level as it
// was. The cl... words switch to ctCustom with their own level.
TEST_F(CliJobCommands, CompressionWordsMapToTheJobsChoice) {
  struct Case {
    const char* word;
    TCompressionType type;
    TCustomCompressionLevel level;  // after a first custom choice of clZLIBNormal
  };
  const Case cases[] = {
      {"none", TCompressionType::ctNoCompress, TCustomCompressionLevel::clZLIBNormal},
      {"fast", TCompressionType::ctFastCompress, TCustomCompressionLevel::clZLIBNormal},
      {"max", TCompressionType::ctMaximizeCompression, TCustomCompressionLevel::clZLIBNormal},
      {"clNone", TCompressionType::ctCustom, TCustomCompressionLevel::clNone},
      {"clZLIBFastest", TCompressionType::ctCustom, TCustomCompressionLevel::clZLIBFastest},
      {"clPPMMax", TCompressionType::ctCustom, TCustomCompressionLevel::clPPMMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // Each round starts from no config.dat. Otherwise the second "job add J" would be refused,
    // because a job with that name already exists.
    std::filesystem::remove(data / "config.dat");
    // Adding with clZLIBNormal first is what lets the preset cases prove the custom level survives
    // a switch to a preset.
    ASSERT_EQ(Cli({"job", "add", "J", "--media", "/m.qvd", "--compression", "clZLIBNormal"}).exitCode, 0);
    auto r = Cli({"job", "set", "J", "--compression", c.word});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto manager = Load();
    EXPECT_EQ(manager->Jobs[0]->CompressionType, c.type);
    EXPECT_EQ(manager->Jobs[0]->CustomCompressionLevel, c.level);
  }
}

TEST_F(CliJobCommands, RelativePathsAreStoredAbsolute) {
  // The daemon and later runs start elsewhere: a relative path would move.
  auto r = Cli({"job", "add", "Rel", "--media", "m.qvd", "--folder", "src/../docs"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto manager = Load();
  // The expectation is built from the test's own working directory. It assumes the program runs
  // there, so "src/../docs" is resolved and folded to cwd/docs.
  const auto cwd = std::filesystem::current_path();
  EXPECT_EQ(manager->Jobs[0]->MediaFileName, (cwd / "m.qvd").string());
  EXPECT_EQ(Locations(*manager->Jobs[0], 0), (std::vector<std::string>{(cwd / "docs").string()}));
}

TEST_F(CliJobCommands, SetChangesOnlyWhatIsGiven) {
  AddDocs();
  // A schedule is stored first, so the byte comparison below also shows that set leaves the
  // schedule settings alone.
  ASSERT_EQ(Cli({"job", "schedule", "Docs", "--every", "30"}).exitCode, 0);
  const std::string before = Config();

  auto r = Cli({"job", "set", "Docs", "--compression", "max"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Worked example: AddDocs gave no compression and config.dat holds CompressionType="0"; "max"
  // must turn it into "2". The file must equal the old bytes with only that attribute changed.
  std::string expected = before;
  const std::string from = "CompressionType=\"0\"", to = "CompressionType=\"2\"";
  // Checked first because std::string::replace with npos as the position throws std::out_of_range
  // instead of failing the test cleanly.
  ASSERT_NE(expected.find(from), std::string::npos);
  expected.replace(expected.find(from), from.size(), to);
  EXPECT_EQ(Config(), expected);

  // Folders given replace the folders and keep the files; and the reverse.
  ASSERT_EQ(Cli({"job", "set", "Docs", "--folder", "/a", "--folder", "/b"}).exitCode, 0);
  auto manager = Load();
  EXPECT_EQ(Locations(*manager->Jobs[0], 0), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(Locations(*manager->Jobs[0], 1), (std::vector<std::string>{"/home/u/notes.txt"}));
  // The job is named by its ID here rather than by its name. Giving only --file replaces the files
  // and keeps the two folders just set.
  ASSERT_EQ(Cli({"job", "set", manager->Jobs[0]->ID, "--file", "/c.txt", "--verify"}).exitCode, 0);
  manager = Load();
  EXPECT_EQ(Locations(*manager->Jobs[0], 0), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(Locations(*manager->Jobs[0], 1), (std::vector<std::string>{"/c.txt"}));
  EXPECT_TRUE(manager->Jobs[0]->VerifyBackupAccuracy);
  // --no-verify clears what the --verify at the line above set.
  ASSERT_EQ(Cli({"job", "set", "Docs", "--no-verify"}).exitCode, 0);
  EXPECT_FALSE(Load()->Jobs[0]->VerifyBackupAccuracy);
}

TEST_F(CliJobCommands, ExcludeOptionsSetReplaceAndClearTheRules) {
  AddDocs();
  // With no patterns, config.dat carries no Excludes element at all. The check after the loop
  // shows that clearing removes it again.
  EXPECT_EQ(Config().find("<Excludes"), std::string::npos);
  struct Step {
    std::vector<std::string> args;
    std::vector<std::string> patterns;
    bool noBackup;
    bool caches;
  };
  // The steps run in order on the same job, so each expected state includes whatever the earlier
  // steps left.
  const Step steps[] = {
      {{"--exclude", "*.tmp", "--exclude", "node_modules/", "--exclude-nobackup"},
       {"*.tmp", "node_modules/"},
       true,
       false},
      {{"--exclude-caches"}, {"*.tmp", "node_modules/"}, true, true},  // the list stays
      {{"--exclude", "~/Downloads/"}, {"~/Downloads/"}, true, true},   // replaced
      {{"--no-exclude-nobackup"}, {"~/Downloads/"}, false, true},
      {{"--no-excludes", "--no-exclude-caches"}, {}, false, false},
  };
  for (const Step& step : steps) {
    // Each step's options follow "job set Docs". The first option is streamed with every failure,
    // to tell the steps apart.
    std::vector<std::string> args{"job", "set", "Docs"};
    args.insert(args.end(), step.args.begin(), step.args.end());
    auto r = Cli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto manager = Load();
    const TCustomBackupJob& job = *manager->Jobs[0];
    EXPECT_EQ(job.ExcludePatterns, step.patterns) << step.args[0];
    EXPECT_EQ(job.ExcludeNoBackupFile, step.noBackup) << step.args[0];
    EXPECT_EQ(job.ExcludeCacheTags, step.caches) << step.args[0];
  }
  EXPECT_EQ(Config().find("<Excludes"), std::string::npos);

  // Shown by "jobs" and "jobs --json".
  ASSERT_EQ(Cli({"job", "set", "Docs", "--exclude", "*.o", "--exclude", "cache/", "--exclude-caches"}).exitCode, 0);
  auto list = Cli({"jobs"});
  // The plain listing joins the patterns with ", " and names the CACHEDIR.TAG rule when
  // exclude-caches is on.
  EXPECT_NE(list.out.find("excludes: *.o, cache/, CACHEDIR.TAG caches"), std::string::npos) << list.out;
  auto json = Cli({"jobs", "--json"});
  EXPECT_NE(json.out.find(R"("excludes": ["*.o", "cache/"], "excludeNoBackup": false, "excludeCaches": true)"),
            std::string::npos)
      << json.out;

  // An empty pattern, or clearing and setting at once, is refused and changes nothing.
  const std::string before = Config();
  // A pattern of only a space counts as empty and is refused. Both refusals must leave the exact
  // bytes taken before them.
  EXPECT_NE(Cli({"job", "set", "Docs", "--exclude", " "}).exitCode, 0);
  EXPECT_NE(Cli({"job", "set", "Docs", "--exclude", "*.a", "--no-excludes"}).exitCode, 0);
  EXPECT_EQ(Config(), before);
}

// --pack-small: bytes, K or M (binary, either case), 0 or off; stored in config.dat
// only when on, printed by job show, jobs and the JSON in bytes.
TEST_F(CliJobCommands, PackSmallTakesASizeStoresAndShowsIt) {
  // 128K is binary: 128 * 1024 = 131072 bytes, as the next line checks.
  auto added = Cli({"job", "add", "Small", "--media", "/backups/s.qvd", "--pack-small", "128K"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  EXPECT_EQ(Load()->Jobs[0]->PackSmallFiles, 128 * 1024);
  // The jobs listing shows an indented pack-small line for the job where it is on.
  EXPECT_NE(Cli({"jobs"}).out.find("\n    pack-small: files below 128 KiB share a pack stream\n"), std::string::npos);

  AddDocs();
  // Docs never had the option, so job show prints "off". It appears between the exclude-caches and
  // mail-on lines.
  EXPECT_NE(Cli({"job", "show", "Docs"}).out.find("\nexclude-caches: off\npack-small: off\nmail-on: "),
            std::string::npos);
  struct Step {
    const char* value;
    int32_t bytes;
    const char* shown;  // after "pack-small: " in job show
  };
  // Each step stores another value than the one before it.
  const Step steps[] = {
      {"64K", 64 * 1024, "64 KiB (files below it share a pack stream)"},
      {"off", 0, "off"},
      {"1m", 1 << 20, "1 MiB (files below it share a pack stream)"},
      {"0", 0, "off"},
      {"16M", kMaxPackSmallFiles, "16 MiB (files below it share a pack stream)"},
      {"1000", 1000, "1000 bytes (files below it share a pack stream)"},
      {"64k", 64 * 1024, "64 KiB (files below it share a pack stream)"},
      {"0K", 0, "off"},
      {"16384K", kMaxPackSmallFiles, "16 MiB (files below it share a pack stream)"},
      {"4096", 4096, "4 KiB (files below it share a pack stream)"},
      {"16777216", kMaxPackSmallFiles, "16 MiB (files below it share a pack stream)"},
      {"1", 1, "1 byte (files below it share a pack stream)"},
      {"0M", 0, "off"},
  };
  // Starts at 0 because Docs' value is off. The check at the top of the loop keeps each set a real
  // change, so the config.dat checks cannot pass on a stale file.
  int32_t before = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.value);
    ASSERT_NE(step.bytes, before) << "the table repeats a value";
    before = step.bytes;
    auto r = Cli({"job", "set", "Docs", "--pack-small", step.value});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto manager = Load();
    // Jobs keep the order they were added in: Small is Jobs[0] and Docs is Jobs[1].
    EXPECT_EQ(manager->Jobs[1]->PackSmallFiles, step.bytes);
    EXPECT_EQ(manager->Jobs[0]->PackSmallFiles, 128 * 1024);  // the other job keeps its own
    const std::string attribute = "PackSmallFiles=\"" + std::to_string(step.bytes) + "\"";
    // The attribute is present exactly when the size is above 0. The next line checks that an
    // explicit "0" is never written.
    EXPECT_EQ(Config().find(attribute) != std::string::npos, step.bytes > 0) << Config();
    EXPECT_EQ(Config().find("PackSmallFiles=\"0\""), std::string::npos);
    auto shown = Cli({"job", "show", "Docs"});
    // job show prints exact multiples in their unit. 4096 shows as "4 KiB", 1000 stays in bytes,
    // and 1 uses the singular "byte".
    EXPECT_NE(shown.out.find(std::string("\npack-small: ") + step.shown + "\n"), std::string::npos) << shown.out;
    auto json = Cli({"job", "show", "Docs", "--json"});
    // In the JSON, packSmall is a plain byte count right after excludeCaches, the same for every
    // step.
    EXPECT_NE(json.out.find("\"excludeCaches\": false, \"packSmall\": " + std::to_string(step.bytes) + ", "),
              std::string::npos)
        << json.out;
  }

  // Anything else is refused naming the option and the value, and changes nothing;
  // other settings given with it are not stored either.
  ASSERT_EQ(Cli({"job", "set", "Docs", "--pack-small", "32K"}).exitCode, 0);
  // Taken after setting 32K, so a refused value cannot look like a success by landing on the
  // default. The --verify given with each bad value must not be stored either.
  const std::string config = Config();
  struct Bad {
    const char* value;
    const char* message;
  };
  // The first six values are too big, and the test expects them to get the size-limit message, not
  // be wrapped. 4294967296 is 2^32, which wraps to 0 in 32 bits. 18014398509481984 is 2^54, and
  // 2^54 M is 2^74, which wraps to 0 in 64 bits and would otherwise read as "off".
  const Bad refused[] = {
      {"16777217", "--pack-small takes at most 16M"},
      {"16385K", "--pack-small takes at most 16M"},
      {"17M", "--pack-small takes at most 16M"},
      {"4294967296", "--pack-small takes at most 16M"},            // beyond 32 bits
      {"99999999999999999999", "--pack-small takes at most 16M"},  // beyond 64 bits
      {"18014398509481984M", "--pack-small takes at most 16M"},    // the unit takes it beyond 64 bits
      {"1G", "--pack-small takes a size"},
      {"64KB", "--pack-small takes a size"},
      {"64KiB", "--pack-small takes a size"},
      {"64 K", "--pack-small takes a size"},
      {" 64K", "--pack-small takes a size"},
      {"1.5M", "--pack-small takes a size"},
      {"+64K", "--pack-small takes a size"},
      {"-1", "--pack-small takes a size"},
      {"0x100", "--pack-small takes a size"},
      {"K", "--pack-small takes a size"},
      {"OFF", "--pack-small takes a size"},
      {"on", "--pack-small takes a size"},
      {"", "--pack-small takes a size"},
  };
  for (const Bad& bad : refused) {
    SCOPED_TRACE(std::string("\"") + bad.value + "\"");
    auto r = Cli({"job", "set", "Docs", "--verify", "--pack-small", bad.value});
    // Exit code 2 is what these tests expect for malformed options. The message quotes the value
    // back, including the empty one as not "".
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(bad.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string("not \"") + bad.value + "\""), std::string::npos) << r.err;
    EXPECT_EQ(Config(), config);
  }
  // The same limit holds at job add: "Big" is not created, and config.dat keeps its bytes.
  auto addRefused = Cli({"job", "add", "Big", "--media", "/backups/b.qvd", "--pack-small", "32M"});
  EXPECT_EQ(addRefused.exitCode, 2) << addRefused.err;
  EXPECT_EQ(Config(), config);
  // The option with no value after it is refused the same way.
  EXPECT_EQ(Cli({"job", "set", "Docs", "--pack-small"}).exitCode, 2);
  EXPECT_EQ(Config(), config);
}

TEST_F(CliJobCommands, MailOnSetsWhenTheJobsMailGoesOut) {
  // Given at "job add" too.
  auto added = Cli({"job", "add", "Nightly", "--media", "/backups/n.qvd", "--mail-on", "never"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  // Nightly's "never" stays in place for the rest of the test. It shows that setting Docs does not
  // touch another job.
  EXPECT_EQ(Load()->Jobs[0]->MailOn, TMailOn::moNever);

  AddDocs();
  struct Step {
    const char* value;
    TMailOn stored;
    const char* attribute;  // in config.dat; null: none
  };
  // "default" is stored as moSetting and writes no attribute to config.dat.
  const Step steps[] = {
      {"failure", TMailOn::moFailure, "MailOn=\"failure\""},
      {"always", TMailOn::moAlways, "MailOn=\"always\""},
      {"never", TMailOn::moNever, "MailOn=\"never\""},
      {"default", TMailOn::moSetting, nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.value);
    auto r = Cli({"job", "set", "Docs", "--mail-on", step.value});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto manager = Load();
    EXPECT_EQ(manager->Jobs[1]->MailOn, step.stored);
    EXPECT_EQ(manager->Jobs[0]->MailOn, TMailOn::moNever);  // the other job keeps its own
    auto json = Cli({"jobs", "--json"});
    // The JSON prints the word for every value, "default" included, right after the retention
    // object.
    EXPECT_NE(json.out.find(std::string("\"yearly\": 0}, \"mailOn\": \"") + step.value +
                            "\", \"encryptMedia\": false, \"to\""),
              std::string::npos)
        << json.out;
    auto list = Cli({"jobs"});
    // The plain listing has an e-mail line only when the job overrides the default, which is the
    // same rule as the config.dat attribute.
    const bool shown = list.out.find(std::string("e-mail: ") + step.value) != std::string::npos;
    EXPECT_EQ(shown, step.attribute != nullptr) << list.out;
  }
  // Back to the default: the attribute is gone, Nightly's "never" is still there.
  EXPECT_EQ(Config().find("MailOn=\"failure\""), std::string::npos);
  EXPECT_NE(Config().find("MailOn=\"never\""), std::string::npos);

  // Anything else is refused with the accepted words and changes nothing; other
  // settings given with it are not stored either.
  const std::string before = Config();
  // Words must match exactly and in lower case. Empty values, other words and comma lists are all
  // refused.
  for (const char* bad : {"fail", "FAILURE", "", "on", "always,failure"}) {
    SCOPED_TRACE(bad);
    auto r = Cli({"job", "set", "Docs", "--verify", "--mail-on", bad});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("--mail-on takes failure, always, never or default"), std::string::npos) << r.err;
    EXPECT_EQ(Config(), before);
  }
  auto missing = Cli({"job", "set", "Docs", "--mail-on"});
  EXPECT_EQ(missing.exitCode, 2) << missing.err;
  EXPECT_EQ(Config(), before);
}

TEST_F(CliJobCommands, EachScheduleKindLandsAsTheSchedulerReadsIt) {
  AddDocs();
  struct Case {
    std::vector<std::string> args;
    std::function<void(const TScheduler&)> check;
  };
  // The cases run in order on the same job, and each schedule call replaces the kind stored by the
  // one before it.
  const Case cases[] = {
      {{"--once", "2031-05-04 07:30"},
       [](const TScheduler& s) {
         EXPECT_EQ(s.Interval, TScheduleInterval::siOnce);
         // The date and time text is expected to be stored as the same value EncodeDateTime builds
         // from its parts.
         EXPECT_EQ(s.OnceDate, EncodeDateTime(2031, 5, 4, 7, 30, 0));
       }},
      {{"--every", "45"},
       [](const TScheduler& s) {
         EXPECT_EQ(s.Interval, TScheduleInterval::siEvery);
         EXPECT_EQ(s.EveryMinutes, 45);
       }},
      {{"--hourly", "2:30"},
       [](const TScheduler& s) {
         EXPECT_EQ(s.Interval, TScheduleInterval::siHourly);
         EXPECT_EQ(s.HourlyHours, 2);
         EXPECT_EQ(s.HourlyMinutes, 30);
       }},
      {{"--daily", "22:15", "--days", "3"},
       [](const TScheduler& s) {
         EXPECT_EQ(s.Interval, TScheduleInterval::siDaily);
         EXPECT_EQ(s.DailyDays, 3);
         // TimeToText prints hours, minutes and seconds, so the expected texts are written in that
         // form.
         EXPECT_EQ(TimeToText(s.DailyHour), "22:15:00");
       }},
      {{"--daily", "6:05"},
       [](const TScheduler& s) {
         // Without --days the count is 1. The hour "6:05" is accepted without a leading zero and
         // reads back as "06:05:00".
         EXPECT_EQ(s.DailyDays, 1);
         EXPECT_EQ(TimeToText(s.DailyHour), "06:05:00");
       }},
      {{"--weekly", "08:00", "--on", "mon,THU,sunday", "--weeks", "2"},
       [](const TScheduler& s) {
         EXPECT_EQ(s.Interval, TScheduleInterval::siWeekly);
         EXPECT_EQ(s.WeeklyWeeks, 2);
         EXPECT_EQ(TimeToText(s.WeeklyHour), "08:00:00");
         // Worked example: "mon,THU,sunday" sets slots 0, 3 and 6. The array runs Monday to
         // Sunday, and day names are accepted in any case, short or full.
         EXPECT_EQ(s.WeeklyDays, (std::array<bool, 7>{true, false, false, true, false, false, true}));
       }},
      {{"--monthly", "23:59", "--day", "31"},
       [](const TScheduler& s) {
         EXPECT_EQ(s.Interval, TScheduleInterval::siMonthly);
         EXPECT_TRUE(s.MonthlyAtDay);
         EXPECT_EQ(s.MonthlyDay, 31);
         EXPECT_EQ(TimeToText(s.MonthlyHour), "23:59:00");
       }},
      {{"--monthly", "10:00", "--nth", "last", "--weekday", "fri", "--months", "jan,jul,dec"},
       [](const TScheduler& s) {
         EXPECT_FALSE(s.MonthlyAtDay);
         // The test expects "--nth last" to be stored as MonthlyDayIndexOf 5 and "--weekday fri"
         // as MonthlyDayOf 5.
         EXPECT_EQ(s.MonthlyDayIndexOf, 5);
         EXPECT_EQ(s.MonthlyDayOf, 5);
         // jan, jul and dec set slots 0, 6 and 11 of the twelve months.
         std::array<bool, 12> months{};
         months[0] = months[6] = months[11] = true;
         EXPECT_EQ(s.MonthlyMonths, months);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    std::vector<std::string> args{"job", "schedule", "Docs"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Cli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto manager = Load();
    // The reference form of dynamic_cast throws std::bad_cast if the job's scheduler is not a
    // TScheduler. The test then fails with an exception instead of reading the wrong type.
    const auto& s = dynamic_cast<const TScheduler&>(manager->Jobs[0]->Scheduler());
    EXPECT_TRUE(s.Enabled());
    c.check(s);
  }
  // --off keeps the settings of the last kind.
  ASSERT_EQ(Cli({"job", "schedule", "Docs", "--off"}).exitCode, 0);
  auto manager = Load();
  const auto& s = dynamic_cast<const TScheduler&>(manager->Jobs[0]->Scheduler());
  EXPECT_FALSE(s.Enabled());
  // After --off, the last kind, monthly on the last Friday, is still stored. Only Enabled changed.
  EXPECT_EQ(s.Interval, TScheduleInterval::siMonthly);
  EXPECT_EQ(s.MonthlyDayIndexOf, 5);
}

TEST_F(CliJobCommands, BadInputFailsWithAClearMessageAndLeavesConfigAlone) {
  AddDocs();
  const std::string before = Config();
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  // Exit code 1 here means the command was well formed but cannot be done: unknown job, plug-in
  // not installed, name taken, no password. Exit code 2 means a malformed or conflicting option.
  // Every case must leave config.dat byte for byte as it was.
  const Case cases[] = {
      {{"job", "set", "Nobody", "--verify"}, 1, "No job has the name or ID \"Nobody\""},
      {{"job", "schedule", "docs", "--every", "5"}, 1, "\"docs\""},  // names match exactly
      {{"job", "schedule", "Docs", "--daily", "25:00"}, 2, "\"25:00\" is not a time of day"},
      {{"job", "schedule", "Docs", "--weekly", "7:60", "--on", "mon"}, 2, "\"7:60\""},
      {{"job", "schedule", "Docs", "--weekly", "07:00"}, 2, "--on"},
      {{"job", "schedule", "Docs", "--weekly", "07:00", "--on", "mon,xyz"}, 2, "\"mon,xyz\""},
      {{"job", "schedule", "Docs", "--monthly", "10:00", "--nth", "first", "--months", "jan"}, 2, "--weekday"},
      {{"job", "schedule", "Docs", "--monthly", "10:00"}, 2, "--day N or --nth"},
      {{"job", "schedule", "Docs", "--monthly", "10:00", "--day", "3", "--nth", "first"}, 2, "--nth"},
      {{"job", "schedule", "Docs", "--once", "2030-02-30 10:00"}, 2, "\"2030-02-30 10:00\""},
      {{"job", "schedule", "Docs", "--every", "5", "--daily", "10:00"}, 2, "Exactly 1 option"},
      {{"job", "schedule", "Docs"}, 2, "Exactly 1 option"},
      {{"job", "schedule", "Docs", "--days", "2", "--every", "5"}, 2, "--days"},
      {{"job", "add", "X", "--media", "/x.qvd", "--plugin", "{00000000-0000-0000-0000-000000000000}"},
       1,
       "{00000000-0000-0000-0000-000000000000} is not installed"},
      {{"job", "set", "Docs", "--plugin", "{9e9027c4-012c-4b03-bf9f-6b06629c93b1}"}, 1, "is not installed"},
      {{"job", "add", "Docs", "--media", "/x.qvd"}, 1, "A job named \"Docs\" exists already"},
      {{"job", "add", "X"}, 2, "--media"},
      {{"job", "add", "X", "--media", "/x.qvd", "--compression", "clZLIBTurbo"}, 2, "clZLIBTurbo"},
      {{"job", "add", "X", "--media", "/x.qvd", "--media-handle", "scan"}, 2, "scan"},
      {{"job", "set", "Docs", "--backup-type", "full"}, 2, "full"},
      {{"job", "set", "Docs", "--password-stdin"}, 1, "no password"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    auto r = Cli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Config(), before);
  }
}

TEST_F(CliJobCommands, AnAmbiguousNameIsRefusedWithTheIds) {
  {
    TManagerOptions options;
    options.DataDir = data.path();
    TBackupManager manager(options);
    for (int i = 0; i < 2; ++i) {
      // NewJob's result and Jobs.back() are used as the same job, so the media file goes to the
      // job just named.
      manager.NewJob()->Name = "Twin";
      manager.Jobs.back()->MediaFileName = "/t.qvd";
    }
    manager.Save();
  }
  auto manager = Load();
  const std::string before = Config();
  auto r = Cli({"job", "set", "Twin", "--verify"});
  EXPECT_EQ(r.exitCode, 1);
  // The message counts the jobs with that name and lists each ID, so the user can pick one.
  EXPECT_NE(r.err.find("2 jobs are named \"Twin\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(manager->Jobs[0]->ID), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(manager->Jobs[1]->ID), std::string::npos) << r.err;
  EXPECT_EQ(Config(), before);

  // Giving the ID picks exactly one twin. The checks below show that only Jobs[1] changed.
  ASSERT_EQ(Cli({"job", "set", manager->Jobs[1]->ID, "--verify"}).exitCode, 0);
  manager = Load();
  EXPECT_FALSE(manager->Jobs[0]->VerifyBackupAccuracy);
  EXPECT_TRUE(manager->Jobs[1]->VerifyBackupAccuracy);
}

TEST_F(CliJobCommands, BrokenConfigStopsEveryCommandAndStaysUntouched) {
  // CompressionType holds a word where config.dat stores a number (see the "0" and "2" above), so
  // the file cannot be read.
  const std::string broken = "<Configuration><Jobs><Item Name=\"A\" CompressionType=\"fast\"/></Jobs></Configuration>";
  test::WriteFileBytes(data / "config.dat", broken);
  // Every command that needs the jobs, including one daemon pass, must stop with exit code 1. The
  // error names the file and the bad attribute, and the file keeps its bytes.
  const std::vector<std::vector<std::string>> commands{
      {"jobs"},
      {"job", "add", "New", "--media", "/n.qvd"},
      {"job", "set", "A", "--verify"},
      {"job", "schedule", "A", "--every", "5"},
      {"daemon", "--once"},
  };
  for (const auto& args : commands) {
    // The args[1] guard covers the one-word "jobs" command.
    SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
    auto r = Cli(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("config.dat"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("CompressionType"), std::string::npos) << r.err;
    EXPECT_EQ(Config(), broken);
  }
  // Nothing was written beside it either (no kept copy of a file never replaced);
  // the commands that change it leave their lock file.
  std::set<std::string> names;
  // directory_iterator lists only the top level of the data folder, which is all this check needs.
  for (const auto& e : std::filesystem::directory_iterator(data.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"config.dat", "config.dat.lock"}));
}

TEST_F(CliJobCommands, PasswordIsStoredAsItsMd5TextOnly) {
  const std::string password = "Correct horse battery staple";
  // The line ends in CR LF, and the expected hash is of the bare password, so both characters are
  // stripped before hashing.
  auto r = Cli({"job", "add", "Safe", "--media", "/s.qvd", "--password-stdin"}, password + "\r\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto manager = Load();
  EXPECT_TRUE(manager->Jobs[0]->Password);
  // Only the printed MD5 text of the password is kept, and Password is the flag that one is set.
  EXPECT_EQ(manager->Jobs[0]->PasswordText, MD5Print(MD5String(password)));
  // Neither the whole password nor a piece of it may appear in config.dat, stdout or stderr.
  for (const std::string& piece : {password, std::string("horse battery")})
    EXPECT_EQ(Config().find(piece), std::string::npos);
  EXPECT_EQ(r.out.find("horse"), std::string::npos);
  EXPECT_EQ(r.err.find("horse"), std::string::npos);

  // Changing it through set; an empty line is refused.
  ASSERT_EQ(Cli({"job", "set", "Safe", "--password-stdin"}, "other\n").exitCode, 0);
  EXPECT_EQ(Load()->Jobs[0]->PasswordText, MD5Print(MD5String("other")));
  // A bare newline is an empty password. It is refused with exit code 1, and the earlier hash
  // stays.
  EXPECT_EQ(Cli({"job", "set", "Safe", "--password-stdin"}, "\n").exitCode, 1);
  EXPECT_EQ(Load()->Jobs[0]->PasswordText, MD5Print(MD5String("other")));
}

// The restore rule and the report flags the Options page's Restore and Reports tabs
// set: job add and job set store them, job show and --json print them.
TEST_F(CliJobCommands, RestoreRuleAndReportFlagsAreSetAndShown) {
  auto added = Cli({"job", "add", "Docs", "--media", "/d.qvd", "--replace", "always", "--report-all-files"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  EXPECT_EQ(Load()->Jobs[0]->RestoreType, TRestoreType::rtAlwaysReplace);
  // Load is called twice, so each check reads config.dat afresh.
  EXPECT_TRUE(Load()->Jobs[0]->ReportListAllFiles);

  struct Case {
    std::vector<std::string> args;
    std::function<bool(const TCustomBackupJob&)> stored;
    const char* shown;  // a line of job show
    const char* json;   // a piece of job show --json
  };
  // The cases build on each other on one job. The last one turns report-errors back on after the
  // fifth case turned it off, so both directions are shown.
  const Case cases[] = {
      {{"--replace", "older"},
       [](auto& j) { return j.RestoreType == TRestoreType::rtReplaceIfOlder; },
       "\nreplace: older\n",
       "\"replace\": \"older\""},
      {{"--replace", "never"},
       [](auto& j) { return j.RestoreType == TRestoreType::rtDoNotReplace; },
       "\nreplace: never\n",
       "\"replace\": \"never\""},
      {{"--no-report-all-files"},
       [](auto& j) { return !j.ReportListAllFiles; },
       "\nreport-all-files: off\n",
       "\"allFiles\": false"},
      {{"--no-report-not-backed-up"},
       [](auto& j) { return !j.ReportListFilesNotBackedUp; },
       "\nreport-not-backed-up: off\n",
       "\"notBackedUp\": false"},
      {{"--no-report-errors"},
       [](auto& j) { return !j.ReportListErrors; },
       "\nreport-errors: off\n",
       "\"errors\": false"},
      {{"--report-summary"},
       [](auto& j) { return j.ReportShowSummary; },
       "\nreport-summary: on\n",
       "\"summary\": true"},
      {{"--report-errors"}, [](auto& j) { return j.ReportListErrors; }, "\nreport-errors: on\n", "\"errors\": true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args{"job", "set", "Docs"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Cli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(c.stored(*Load()->Jobs[0]));
    auto shown = Cli({"job", "show", "Docs"});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find(c.shown), std::string::npos) << shown.out;
    auto json = Cli({"job", "show", "Docs", "--json"});
    EXPECT_NE(json.out.find(c.json), std::string::npos) << json.out;
  }
  // The other settings stayed as the steps left them.
  auto manager = Load();
  // Flags changed by earlier cases are not reset by later ones.
  EXPECT_TRUE(manager->Jobs[0]->ReportShowSummary);
  EXPECT_FALSE(manager->Jobs[0]->ReportListFilesNotBackedUp);

  const std::string before = Config();
  // An unknown --replace word is a usage error. A show of an unknown job is exit code 1, like the
  // other lookup failures.
  auto bad = Cli({"job", "set", "Docs", "--replace", "sometimes"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(Config(), before);
  EXPECT_EQ(Cli({"job", "show", "Nobody"}).exitCode, 1);
}

// --no-password takes the password off only with the current one, and never off a
// job whose media files are encrypted with it.
TEST_F(CliJobCommands, NoPasswordNeedsTheCurrentOneAndKeepsEncryptedJobsSafe) {
  // Safe has a password. Vault has a password and also encrypts its media files, which is the case
  // the test guards.
  ASSERT_EQ(Cli({"job", "add", "Safe", "--media", "/s.qvd", "--password-stdin"}, "old secret\n").exitCode, 0);
  ASSERT_EQ(Cli({"job", "add", "Vault", "--media", "/v.qvd", "--encrypt-media", "--password-stdin"}, "vault secret\n")
                .exitCode,
            0);
  struct Case {
    const char* job;
    std::vector<std::string> extra;
    const char* input;
    int exitCode;
    const char* message;  // in stderr; null: none expected
  };
  // Every case runs as "job set <job> --no-password" plus the extra options. None of them may
  // change config.dat.
  const Case refused[] = {
      {"Safe", {"--password-stdin"}, "wrong\n", 1, "not the job's password"},
      {"Safe", {"--password-stdin"}, "", 1, "no password on standard input"},
      // Standard input is no terminal here, and no line was offered.
      {"Safe", {}, "old secret\n", 2, "--no-password needs the job's current password"},
      {"Vault", {"--password-stdin"}, "vault secret\n", 1, "--no-encrypt-media"},
      {"Vault", {"--no-encrypt-media", "--password-stdin"}, "vault secret\n", 2, nullptr},
      {"Safe", {"--remember-password", "--password-stdin"}, "old secret\n", 2, nullptr},
  };
  // Taken once, because every refused case must leave exactly these bytes.
  const std::string before = Config();
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.job) + " " + (c.extra.empty() ? "" : c.extra[0]) + " / " + c.input);
    std::vector<std::string> args{"job", "set", c.job, "--no-password"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = Cli(args, c.input);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.message) EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Config(), before);
  }

  auto r = Cli({"job", "set", "Safe", "--no-password", "--password-stdin"}, "old secret\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto manager = Load();
  EXPECT_FALSE(manager->Jobs[0]->Password);
  // PasswordText is emptied together with the flag, and Vault, Jobs[1], keeps its password.
  EXPECT_EQ(manager->Jobs[0]->PasswordText, "");
  EXPECT_TRUE(manager->Jobs[1]->Password);
  EXPECT_NE(Cli({"job", "show", "Safe"}).out.find("\npassword: off\n"), std::string::npos);
  // Nothing to take off now: accepted, and the job still has none.
  EXPECT_EQ(Cli({"job", "set", "Safe", "--no-password"}).exitCode, 0);
  EXPECT_FALSE(Load()->Jobs[0]->Password);

  // With encryption switched off first, the encrypted job's password may go too.
  ASSERT_EQ(Cli({"job", "set", "Vault", "--no-encrypt-media", "--password-stdin"}, "vault secret\n").exitCode, 0);
  auto vault = Cli({"job", "set", "Vault", "--no-password", "--password-stdin"}, "vault secret\n");
  EXPECT_EQ(vault.exitCode, 0) << vault.err;
  EXPECT_FALSE(Load()->Jobs[1]->Password);
}

// A failed backup says why on stderr with --quiet, and also without it when the
// job's report leaves errors out; the exit code stays 1.
TEST_F(CliJobCommands, AFailedBackupSaysWhyEvenWhenQuietOrItsReportOmitsErrors) {
  // A plain file stands where the media file's folder should be, so the backup cannot create its
  // media file and fails.
  test::WriteFileBytes(data / "plain-file", "not a folder");
  const std::string media = (data / "plain-file" / "m.qvd").string();
  // Each round rebuilds Docs with the errors part of the report on, then off. The failure message
  // must not depend on that setting.
  for (const bool listErrors : {true, false}) {
    SCOPED_TRACE(listErrors ? "report lists errors" : "report leaves errors out");
    // config.dat is removed first, or the second "job add Docs" would be refused as a duplicate
    // name.
    std::filesystem::remove(data / "config.dat");
    ASSERT_EQ(Cli({"job", "add", "Docs", "--media", media, "--folder", data.path().string(),
                   listErrors ? "--report-errors" : "--no-report-errors"})
                  .exitCode,
              0);
    auto quiet = Cli({"backup", "Docs", "--quiet"});
    EXPECT_EQ(quiet.exitCode, 1);
    // --quiet keeps stdout empty but still puts the media path on stderr.
    EXPECT_EQ(quiet.out, "");
    EXPECT_NE(quiet.err.find(media), std::string::npos) << quiet.err;
    auto loud = Cli({"backup", "Docs"});
    EXPECT_EQ(loud.exitCode, 1);
    // Without --quiet, either stream may carry the reason.
    EXPECT_NE((loud.out + loud.err).find(media), std::string::npos) << loud.out << loud.err;
  }
}

TEST_F(CliJobCommands, LogPrintsAndClearsLogTxt) {
  // A fresh data folder has no log.txt, and "log" treats that as an empty log, not an error.
  auto empty = Cli({"log"});
  EXPECT_EQ(empty.exitCode, 0);
  EXPECT_EQ(empty.out, "");

  test::WriteFileBytes(data / "log.txt", "Backup report\r\nLine two\r\n\r\nSecond report\r\n\r\n");
  auto r = Cli({"log"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // CR LF line ends are printed as LF, and the blank lines between reports are kept.
  EXPECT_EQ(r.out, "Backup report\nLine two\n\nSecond report\n\n");

  auto cleared = Cli({"log", "--clear"});
  ASSERT_EQ(cleared.exitCode, 0) << cleared.err;
  // After --clear, log.txt reads as empty and "log" prints nothing.
  EXPECT_EQ(test::ReadFileBytes(data / "log.txt"), "");
  EXPECT_EQ(Cli({"log"}).out, "");
}

// Runs of separate processes that end together each leave their report.
TEST_F(CliJobCommands, ReportsOfParallelRunsAllReachTheLog) {
  constexpr int kJobs = 16;
  const auto source = data / "source";
  std::filesystem::create_directories(source);
  test::WriteFileBytes(source / "a.txt", "alpha");
  for (int i = 0; i < kJobs; ++i) {
    // 100 + i gives every name three digits, so no name is contained in another. "Parallel1" would
    // be found inside "Parallel10", and a lost report could go unnoticed.
    const std::string name = "Parallel" + std::to_string(100 + i);
    ASSERT_EQ(
        Cli({"job", "add", name, "--media", (data / (name + ".qvd")).string(), "--folder", source.string()}).exitCode,
        0);
  }
  std::vector<std::thread> runs;
  // Each thread writes only its own slot, so there is no data race. Starting at -1 makes a run
  // that never reported count as a failure.
  std::vector<int> codes(kJobs, -1);
  for (int i = 0; i < kJobs; ++i)
    runs.emplace_back([&, i] { codes[i] = Cli({"backup", "Parallel" + std::to_string(100 + i)}).exitCode; });
  for (auto& run : runs) run.join();
  // Read only after every run has ended, so all reports should be in the file.
  const std::string log = test::ReadFileBytes(data / "log.txt");
  for (int i = 0; i < kJobs; ++i) {
    EXPECT_EQ(codes[i], 0) << i;
    EXPECT_NE(log.find("Parallel" + std::to_string(100 + i)), std::string::npos) << "report " << i << " lost";
  }
}

TEST_F(CliJobCommands, AnUnreadableLogIsAnErrorNotAnEmptyLog) {
  test::WriteFileBytes(data / "log.txt", "secret report\r\n");
  // Removing every permission makes log.txt unreadable for a normal user.
  std::filesystem::permissions(data / "log.txt", std::filesystem::perms::none);
  auto denied = Cli({"log"});
  // If the file was still read, the process ignores permissions, and the check below would be
  // meaningless.
  if (denied.exitCode == 0 && !denied.out.empty())
    GTEST_SKIP() << "the file permission is not enforced (running as root or with CAP_DAC_OVERRIDE)";
  // A read failure must be exit code 1 with the file named, never exit code 0 with empty output.
  EXPECT_EQ(denied.exitCode, 1);
  EXPECT_NE(denied.err.find("log.txt"), std::string::npos);
}

// The container commands open a media file a backup wrote with the data folder's
// MediaPassword setting: no password has to be typed.
TEST_F(CliJobCommands, ContainerCommandsOpenAJobsMediaWithTheMediaPasswordSetting) {
  {
    // MediaPassword is saved into this data folder's config.dat before the job exists, so the
    // backup below writes its media file with it.
    auto manager = Load();
    manager->MediaPassword = "our own media password";
    manager->Save();
  }
  const auto source = data / "source";
  std::filesystem::create_directories(source);
  test::WriteFileBytes(source / "a.txt", "alpha");
  const std::string media = (data / "docs.qvd").string();
  ASSERT_EQ(Cli({"job", "add", "Docs", "--media", media, "--folder", source.string()}).exitCode, 0);
  auto r = Cli({"backup", "Docs"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  r = Cli({"container", "check", media});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // --data-dir is given after the subcommand here, and it still selects the folder whose setting
  // opens the media.
  r = test::RunCli({"container", "ls", media, "--data-dir", data.path().string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("a.txt\n"), std::string::npos) << r.out;
  // Another data folder's setting does not open it.
  test::TempDir elsewhere;
  // A fresh data folder has none of that setting. The error names that folder's config.dat as
  // where the password came from.
  r = test::RunCli({"--data-dir", elsewhere.path().string(), "container", "ls", media});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("wrong container password (the MediaPassword setting of " + (elsewhere / "config.dat").string() +
                       "; "),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace qb
