/*
 * Tests TBackupManager: reading and writing config.dat in a temporary data directory, refusing
 * broken files, merging with other writers, lookups, starting startup and scheduled jobs, and the
 * log. ManagerFixture builds a manager over its own temporary directory and a FakeClock. Most
 * tests copy or write config.dat into that directory, call Load, and check the fields. Others Save
 * and then read the bytes back or load them into a second fixture. Engine starts are counted
 * through FakeEngineFactory, whose made list grows by one for each engine the manager creates.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "ModelTestSupport.h"
#include "model/BackupManager.h"
#include "model/Utils.h"
#include "platform/Platform.h"
#include "scheduler/Scheduler.h"
#include "support/TempDir.h"

namespace qb {
namespace {

// Sample configuration files live under the shared fixtures' config folder and are picked by file
// name through the test parameter.
const std::filesystem::path kSamples = std::filesystem::path(QB_SHARED_FIXTURES) / "config";
// The sample jobs refer to a plug-in with this ID, so tests register a FakePlugin under it to let
// those references resolve.
const char* kDocsPluginId = "{53149084-4174-490A-B1BB-4584A63DBD34}";

// Members are built in declaration order before the constructor body runs, so dir.path() and
// &clock are valid when the manager is made; the manager is destroyed first, while the clock it
// points to still exists.
struct ManagerFixture {
  // With no plug-ins given, the manager knows none, and loaded plug-in references have nothing to
  // resolve to.
  explicit ManagerFixture(std::vector<TCustomPlugin*> plugins = {}) {
    TManagerOptions options;
    options.DataDir = dir.path();
    options.Clock = &clock;
    options.Plugins = std::move(plugins);
    manager = std::make_unique<TBackupManager>(options);
  }
  // Load reads and Save writes this file in the data directory, and every check of saved bytes
  // reads it here.
  std::filesystem::path Config() const { return dir / "config.dat"; }

  test::TempDir dir;
  test::FakeClock clock;
  std::unique_ptr<TBackupManager> manager;
};

// The reference form of dynamic_cast throws std::bad_cast when the job's scheduler is not a
// TScheduler, so the test fails instead of reading a wrong type.
TScheduler& SchedulerOf(TCustomBackupJob& job) { return dynamic_cast<TScheduler&>(job.Scheduler()); }

// What the README of the samples says a correct load gives.
void ExpectSampleContent(TBackupManager& m, TCustomPlugin* docs) {
  // The ASSERT_ lines below return only from this helper, which keeps the Jobs[...] indexing after
  // them in range; the calling test goes on.
  EXPECT_EQ(m.RestoreLocation, 1);
  EXPECT_EQ(m.RestoreCustomLocation, "D:\\Restored Files");
  EXPECT_FALSE(m.RestoreFolderStructure);
  EXPECT_TRUE(m.StartProgramWhenWindowsStarts);
  EXPECT_TRUE(m.DoBackupWhenWindowsStarts);
  EXPECT_EQ(m.JobStartID, "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  EXPECT_FALSE(m.MinimizeApplication);
  EXPECT_TRUE(m.MinimizeCurrentBackupRestoreForm);
  EXPECT_TRUE(m.EmailConfirm);
  EXPECT_EQ(m.EmailFrom, "owner@example.org");
  EXPECT_EQ(m.EmailSubject, "Backup \"Documents\" done");
  EXPECT_EQ(m.EmailBody, "Hello,\r\nthe backup <Documents> finished.\r\nBye");
  ASSERT_EQ(m.Jobs.size(), 3u);

  TCustomBackupJob& docsJob = *m.Jobs[0];
  EXPECT_EQ(docsJob.ID, m.JobStartID);
  EXPECT_EQ(docsJob.Name, "Documents");
  EXPECT_TRUE(docsJob.Password);
  // The stored password stays the upper-case MD5 text of the plain password.
  EXPECT_EQ(docsJob.PasswordText, MD5Print(MD5String("password")));
  EXPECT_EQ(docsJob.RestoreType, TRestoreType::rtReplaceIfOlder);
  EXPECT_TRUE(docsJob.VerifyBackupAccuracy);
  EXPECT_EQ(docsJob.CompressionType, TCompressionType::ctFastCompress);
  // The same plug-in appears twice, so two stored entries both resolve to the one FakePlugin.
  EXPECT_EQ(docsJob.Plugins, (std::vector<TCustomPlugin*>{docs, docs}));
  ASSERT_EQ(docsJob.UserFolders.size(), 3u);
  EXPECT_EQ(docsJob.UserFolders[1]->Type, 1);
  EXPECT_EQ(docsJob.UserFolders[1]->Location, "C:\\boot.ini");
  EXPECT_EQ(docsJob.UserFolders[2]->Location, "\\\\server\\share\\Projects");
  ASSERT_EQ(docsJob.Sessions.size(), 2u);
  EXPECT_EQ(docsJob.Sessions[0]->ID, "{0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9}");
  EXPECT_EQ(docsJob.Sessions[0]->Date, EncodeDateTime(2026, 11, 30, 21, 5, 12));
  EXPECT_EQ(docsJob.Sessions[1]->Date, EncodeDateTime(2026, 12, 1, 22, 15, 30));
  EXPECT_EQ(docsJob.Sessions[1]->BackupType, TBackupType::bstIncremental);
  // Loading links each session back to the job that owns it.
  EXPECT_EQ(docsJob.Sessions[1]->ParentJob, &docsJob);
  TScheduler& daily = SchedulerOf(docsJob);
  EXPECT_TRUE(daily.Enabled());
  EXPECT_EQ(daily.Interval, TScheduleInterval::siDaily);
  EXPECT_EQ(daily.LastRun, EncodeDateTime(2026, 12, 1, 22, 15, 30));
  EXPECT_EQ(TimeOf(daily.DailyHour), EncodeTime(22, 0, 0));
  EXPECT_FALSE(daily.MonthlyAtDay);
  // The monthly fields are kept even though this scheduler runs daily.
  EXPECT_EQ(daily.MonthlyDayIndexOf, 5);
  EXPECT_EQ(daily.MonthlyDayOf, 7);
  EXPECT_TRUE(daily.MonthlyMonths[0] && daily.MonthlyMonths[11] && !daily.MonthlyMonths[5]);

  TCustomBackupJob& photos = *m.Jobs[1];
  // Load keeps the surrounding blanks of the name and does not trim them.
  EXPECT_EQ(photos.Name, "  Photos to NAS  ");
  EXPECT_EQ(photos.BackupTo, TBackupTo::btFTP);
  EXPECT_EQ(photos.FTPPort, "2121");
  EXPECT_EQ(photos.FTPPassword, "s3cr&t");
  EXPECT_EQ(photos.FTPConnectionType, 1);
  EXPECT_TRUE(photos.ProxyEnabled);
  EXPECT_EQ(photos.ProxyServerName, "");
  EXPECT_EQ(photos.ProxyUserName, "proxyuser");
  EXPECT_EQ(photos.CompressionType, TCompressionType::ctCustom);
  EXPECT_EQ(photos.CustomCompressionLevel, TCustomCompressionLevel::clBZIPMax);
  EXPECT_EQ(photos.MediaHandle, TMediaHandle::mhAsk);
  EXPECT_TRUE(photos.Plugins.empty());
  EXPECT_TRUE(photos.Sessions.empty());
  EXPECT_FALSE(SchedulerOf(photos).Enabled());
  EXPECT_EQ(SchedulerOf(photos).Interval, TScheduleInterval::siMonthly);
  EXPECT_EQ(SchedulerOf(photos).LastRun, 0.0);
  // The photos job becomes the active job during load.
  EXPECT_EQ(m.ActiveJob, &photos);

  // This job gives no values for the fields checked here, so they show the defaults: empty ID,
  // "Untitled", port "21" and append mode.
  TCustomBackupJob& blank = *m.Jobs[2];
  EXPECT_EQ(blank.ID, "");
  EXPECT_EQ(blank.Name, "Untitled");
  EXPECT_EQ(blank.FTPPort, "21");
  EXPECT_EQ(blank.MediaHandle, TMediaHandle::mhAppend);

  ASSERT_EQ(m.FTPSessions.size(), 2u);
  EXPECT_EQ(m.FTPSessions[0]->FTPSessionName, "Home NAS");
  EXPECT_EQ(m.FTPSessions[0]->FTPPassword, "s3cr&t");
  EXPECT_EQ(m.FTPSessions[0]->FTPConnectionType, 1);
  EXPECT_EQ(m.FTPSessions[1]->FTPSessionName, "Office");
  EXPECT_EQ(m.FTPSessions[1]->FTPPort, "21");
}

// The parameter is a sample file name under kSamples.
class ConfigSamples : public ::testing::TestWithParam<const char*> {};

// Saving the loaded sample, loading that save into a fresh fixture and saving again must give the
// same bytes as the first save, so one save normalizes the file for good.
TEST_P(ConfigSamples, LoadsAsDocumentedAndSurvivesARoundTrip) {
  test::FakePlugin docs(kDocsPluginId);
  // docs is declared before both fixtures, so it outlives the managers that point to it.
  ManagerFixture f({&docs});
  std::filesystem::copy_file(kSamples / GetParam(), f.Config());
  f.manager->Load();
  ExpectSampleContent(*f.manager, &docs);

  f.manager->Save();
  const std::string firstSave = test::ReadFileBytes(f.Config());
  // A second fixture with its own directory ensures the check uses only what was written to the
  // file.
  ManagerFixture again({&docs});
  std::filesystem::copy_file(f.Config(), again.Config());
  again.manager->Load();
  ExpectSampleContent(*again.manager, &docs);
  again.manager->Save();
  EXPECT_EQ(test::ReadFileBytes(again.Config()), firstSave);
  EXPECT_EQ(firstSave.find("<Item ID=\"{00000000-1111"), std::string::npos);  // unknown plug-in dropped
}

// Both locale files must give exactly the same content and the same saved bytes.
INSTANTIATE_TEST_SUITE_P(Locales, ConfigSamples, ::testing::Values("config-en-US.dat", "config-de-DE.dat"));

TEST(Manager, FirstStartDefaultsAndEmptySave) {
  // A new directory has no config.dat, and Load then keeps the defaults without throwing.
  ManagerFixture f;
  f.manager->Load();
  EXPECT_TRUE(f.manager->Jobs.empty());
  EXPECT_TRUE(f.manager->RestoreFolderStructure);
  EXPECT_EQ(f.manager->RestoreLocation, 0);
  // The default media password is kept in memory but left out of the saved file, as the absent
  // attribute below shows.
  EXPECT_EQ(f.manager->MediaPassword, kDefaultMediaPassword);
  f.manager->Save();
  auto doc = TXmlDocument::Parse(test::ReadFileBytes(f.Config()));
  TXmlElement root = doc->DocumentElement();
  EXPECT_STREQ(root.name(), "Configuration");
  EXPECT_TRUE(root.child("Jobs"));
  EXPECT_TRUE(root.child("FTPManager"));
  EXPECT_FALSE(root.attribute("MediaPassword"));
  // The mask 0777 drops the file-type bits, so 0600 means only the owner may read and write the
  // file.
  struct stat st {};
  ASSERT_EQ(::stat(f.Config().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Manager, MediaPasswordIsASetting) {
  // Save works without an earlier Load and writes the changed setting, which a second manager then
  // reads back.
  ManagerFixture f;
  f.manager->MediaPassword = "other";
  f.manager->Save();
  ManagerFixture g;
  std::filesystem::copy_file(f.Config(), g.Config());
  g.manager->Load();
  EXPECT_EQ(g.manager->MediaPassword, "other");
}

// All six mail attributes are left out while they hold their defaults and are written once they
// are changed.
TEST(Manager, MailServerSettingsAreWrittenOnlyWhenChanged) {
  ManagerFixture f;
  f.manager->Load();
  EXPECT_EQ(f.manager->EmailServer, "localhost");
  EXPECT_EQ(f.manager->EmailPort, 25);
  EXPECT_EQ(f.manager->EmailSecurity, "starttls");
  f.manager->Save();
  {
    // A braced scope keeps this parsed document from mixing with the later checks.
    auto doc = TXmlDocument::Parse(test::ReadFileBytes(f.Config()));
    for (const char* name :
         {"EmailServer", "EmailPort", "EmailSecurity", "EmailUser", "EmailPassword", "EmailAllowPlainLogin"})
      EXPECT_FALSE(doc->DocumentElement().attribute(name)) << name;
  }
  f.manager->EmailServer = "mail.example.org";
  f.manager->EmailPort = 465;
  f.manager->EmailSecurity = "tls";
  f.manager->EmailUser = "owner";
  f.manager->EmailPassword = "s3cret";
  f.manager->EmailAllowPlainLogin = true;
  f.manager->Save();
  ManagerFixture g;
  std::filesystem::copy_file(f.Config(), g.Config());
  g.manager->Load();
  EXPECT_EQ(g.manager->EmailServer, "mail.example.org");
  EXPECT_EQ(g.manager->EmailPort, 465);
  EXPECT_EQ(g.manager->EmailSecurity, "tls");
  EXPECT_EQ(g.manager->EmailUser, "owner");
  EXPECT_EQ(g.manager->EmailPassword, "s3cret");
  EXPECT_TRUE(g.manager->EmailAllowPlainLogin);
}

// Each case writes a file with one attribute; an empty mentions means Load must succeed, otherwise
// Load must throw a runtime_error that names the attribute.
TEST(Manager, MailServerSettingsRefuseUnknownValues) {
  struct Case {
    const char* attributes;
    const char* mentions;  // empty: loads
    const char* security;
  };
  const Case cases[] = {
      {R"(EmailSecurity="NONE")", "", "none"},
      {R"(EmailSecurity="ssl")", "EmailSecurity", nullptr},
      {R"(EmailPort="0")", "EmailPort", nullptr},
      {R"(EmailPort="65536")", "EmailPort", nullptr},
      {R"(EmailPort="x25")", "EmailPort", nullptr},
      {R"(EmailAllowPlainLogin="perhaps")", "EmailAllowPlainLogin", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    ManagerFixture f;
    // The root element holds only the attribute under test, so every other setting comes from
    // defaults.
    test::WriteFileBytes(f.Config(), std::string("<Configuration ") + c.attributes + "/>");
    // This reads the first character: an empty mentions string marks a case that must load.
    if (*c.mentions) {
      try {
        f.manager->Load();
        // ADD_FAILURE records the error without leaving the loop, so the remaining cases still
        // run.
        ADD_FAILURE() << "loaded";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
      }
    } else {
      f.manager->Load();
      EXPECT_EQ(f.manager->EmailSecurity, c.security);
    }
  }
}

// One valid job, used so broken files can show which jobs were read before the error.
const char* kGoodJob = R"(<Item ID="{J1}" Name="first"/>)";

struct BrokenConfig {
  const char* name;
  std::string bytes;
  const char* mentions;  // the error names this
  size_t jobsKept;       // jobs read before the failure
};

// For each broken file, Load must throw with the cause and the file name in the message and keep
// the jobs read before the error. It must also set LoadFailed, leave the file's bytes unchanged
// and create no other file in the directory.
TEST(Manager, BrokenConfigFailsWithReasonKeepsWhatWasReadWritesNothing) {
  // In the scheduler case the error is in the second item, so one job is kept. The truncated file
  // keeps none even though its first job is complete: malformed XML is reported by offset before
  // any job is read.
  const std::string goodHead = std::string("<Configuration RestoreCustomLocation=\"/r\"><Jobs>") + kGoodJob;
  const BrokenConfig cases[] = {
      {"non-numeric RestoreLocation", R"(<Configuration RestoreLocation="one"/>)", "RestoreLocation", 0},
      {"scheduler lacking a required attribute",
       goodHead + R"(<Item ID="{J2}"><Scheduler Enabled="True"/></Item></Jobs></Configuration>)", "Inverval", 1},
      {"truncated file", goodHead + R"(<Item ID="{J2}" Na)", "offset", 0},
      {"not XML", "this is not a configuration file\n", "offset", 0},
      {"no Configuration element", "<Settings/>", "Configuration", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerFixture f;
    test::WriteFileBytes(f.Config(), c.bytes);
    try {
      f.manager->Load();
      ADD_FAILURE() << "Load succeeded";
    } catch (const std::runtime_error& e) {
      std::string what = e.what();
      EXPECT_NE(what.find(c.mentions), std::string::npos) << what;
      EXPECT_NE(what.find("config.dat"), std::string::npos) << what;
    }
    EXPECT_EQ(f.manager->Jobs.size(), c.jobsKept);
    EXPECT_TRUE(f.manager->LoadFailed());
    EXPECT_EQ(test::ReadFileBytes(f.Config()), c.bytes);
    // A count of one means only config.dat is present, so no backup or temporary file was left.
    EXPECT_EQ(platform::ListDirectory(f.dir.path()).size(), 1u);
  }
}

TEST(Manager, SaveAfterFailedLoadKeepsTheUnreadableFile) {
  // The host registers itself as the notice host on construction and removes itself on
  // destruction, so it must exist before Save reports anything.
  test::RecordingNoticeHost host;
  ManagerFixture f;
  const std::string broken = std::string("<Configuration><Jobs>") + kGoodJob +
                             R"(<Item BackupTo="x"/><Item ID="{J3}"/></Jobs></Configuration>)";
  test::WriteFileBytes(f.Config(), broken);
  EXPECT_THROW(f.manager->Load(), std::runtime_error);
  ASSERT_EQ(f.manager->Jobs.size(), 1u);
  // A save after a failed load first keeps the unreadable file under a name that starts with
  // config.dat.broken- and then writes the current state.
  f.manager->Save();
  std::filesystem::path kept;
  for (auto& e : platform::ListDirectory(f.dir.path()))
    if (e.name.rfind("config.dat.broken-", 0) == 0) kept = f.dir / e.name;
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(test::ReadFileBytes(kept), broken);
  ASSERT_EQ(host.infos.size(), 1u);
  // The one info notice names the kept file, so the user can find it.
  EXPECT_NE(host.infos[0].find(kept.filename().string()), std::string::npos);
  // The next save is an ordinary one.
  f.manager->Save();
  EXPECT_EQ(host.infos.size(), 1u);
}

// The desktop program reads config.dat at start and writes it at the end; a
// command-line run in between adds a session or a job. Its save keeps those and
// its own changes, removals included.
TEST(Manager, SaveKeepsWhatOtherProgramsAddedMeanwhile) {
  // All managers in this test share the desktop fixture's directory and its config.dat.
  ManagerFixture desktop;
  // at(h) is the fixture's default day at hour h, which keeps session dates comparable.
  auto at = [](int hour) { return EncodeDateTime(2026, 12, 13, hour, 0, 0); };
  {
    // The first fixture only lends its clock; setup writes into the desktop directory.
    ManagerFixture first;
    TManagerOptions options;
    options.DataDir = desktop.dir.path();
    options.Clock = &first.clock;
    TBackupManager setup(options);
    for (const char* name : {"Docs", "Mail", "Old"}) {
      TCustomBackupJob* job = setup.NewJob();
      job->Name = name;
      // Each session takes its date from the clock, so every job gets sessions at 8:00 and 9:00.
      first.clock.now = at(8);
      job->NewSession();
      first.clock.now = at(9);
      job->NewSession();
    }
    setup.Save();
  }
  // The desktop loads before the other program writes, so its memory lacks the 12:00 session and
  // the Added job.
  desktop.manager->Load();
  ASSERT_EQ(desktop.manager->Jobs.size(), 3u);

  // The other program: a session for Docs at 12:00, a new job.
  test::FakeClock otherClock(at(12));
  TManagerOptions options;
  options.DataDir = desktop.dir.path();
  options.Clock = &otherClock;
  TBackupManager other(options);
  other.Load();
  const std::string otherSession = other.Jobs[0]->NewSession()->ID;
  other.NewJob()->Name = "Added";
  other.Save();

  // The desktop meanwhile: a session for Docs at 11:00, a removed session, a
  // renamed job, a removed job.
  TBackupManager& m = *desktop.manager;
  desktop.clock.now = at(11);
  // The desktop's own session at 11:00 is older than the other program's 12:00 session.
  const std::string mySession = m.Jobs[0]->NewSession()->ID;
  // This removes Mail's 8:00 session, which leaves one of its two.
  m.Jobs[1]->RemoveSession(m.Jobs[1]->Sessions.front().get());
  m.Jobs[1]->Name = "Mail renamed";
  // This removes the job "Old", which must stay removed after the merge.
  m.Jobs.erase(m.Jobs.begin() + 2);
  m.Save();
  m.Save();  // a second save keeps them too

  TManagerOptions readOptions;
  readOptions.DataDir = desktop.dir.path();
  // No clock is set, because this manager only reads.
  TBackupManager read(readOptions);
  read.Load();
  std::vector<std::string> names;
  for (const auto& job : read.Jobs) names.push_back(job->Name);
  // The desktop's jobs come first in their order; the job added by the other program follows.
  EXPECT_EQ(names, (std::vector<std::string>{"Docs", "Mail renamed", "Added"}));
  // Docs holds its 8:00 and 9:00 sessions plus 11:00 and 12:00, ordered by date.
  ASSERT_EQ(read.Jobs[0]->Sessions.size(), 4u);
  EXPECT_EQ(read.Jobs[0]->Sessions[2]->ID, mySession);
  EXPECT_EQ(read.Jobs[0]->Sessions[3]->ID, otherSession);  // the newest stays last
  EXPECT_EQ(read.Jobs[1]->Sessions.size(), 1u);
  // Merging with a changed file must not treat it as unreadable.
  EXPECT_FALSE(std::filesystem::exists(desktop.dir / "config.dat.broken"));
}

// The selected job fails on BackupType and is not kept, so ActiveJob must not point at it.
TEST(Manager, FailedJobDoesNotStayActive) {
  ManagerFixture f;
  test::WriteFileBytes(f.Config(),
                       R"(<Configuration><Jobs><Item Selected="True" BackupType="x"/></Jobs></Configuration>)");
  EXPECT_THROW(f.manager->Load(), std::runtime_error);
  EXPECT_EQ(f.manager->ActiveJob, nullptr);
}

TEST(Manager, EmailBodyRoundTripsLineBreaks) {
  ManagerFixture f;
  f.manager->EmailBody = "line one\r\nline two";
  f.manager->Save();
  // CR and LF are written as #13 and #10 in the file and turned back into line breaks on load.
  EXPECT_NE(test::ReadFileBytes(f.Config()).find("line one#13#10line two"), std::string::npos);
  ManagerFixture g;
  std::filesystem::copy_file(f.Config(), g.Config());
  g.manager->Load();
  EXPECT_EQ(g.manager->EmailBody, "line one\r\nline two");
}

// One object per file; names are compared as the file system compares them (on
// Linux "A.qvd" and "a.QVD" are two files), blanks around them aside.
TEST(Manager, FindMediaSharesOneObjectPerFile) {
  ManagerFixture f;
  // Surrounding blanks are trimmed before comparing, so a and b are the same object; d differs
  // only in case and gets its own object, which makes three medias.
  TCustomBackupMedia* a = f.manager->FindMedia("  /Backups/A.qvd ");
  TCustomBackupMedia* b = f.manager->FindMedia("/Backups/A.qvd");
  TCustomBackupMedia* c = f.manager->FindMedia("/backups/b.qvd");
  TCustomBackupMedia* d = f.manager->FindMedia("/backups/a.QVD");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(a, d);
  EXPECT_EQ(a->FileName, "/Backups/A.qvd");
  EXPECT_EQ(a->Manager, f.manager.get());
  EXPECT_EQ(f.manager->Medias.size(), 3u);

  // GetMedia finds the shared object by the job's MediaFileName and passes the job's RestoreType
  // on to it.
  TCustomBackupJob* job = f.manager->NewJob();
  job->MediaFileName = "/Backups/A.qvd";
  job->RestoreType = TRestoreType::rtAlwaysReplace;
  EXPECT_EQ(job->GetMedia(), a);
  EXPECT_EQ(a->RestoreType, TRestoreType::rtAlwaysReplace);
  // A job made outside a manager has no manager to ask, so GetMedia gives nullptr.
  TBackupJob loose;
  EXPECT_EQ(loose.GetMedia(), nullptr);
}

TEST(Manager, FindJobAndPluginAreExact) {
  // Two plug-ins share one ID: FindPlugin returns the one registered first, and both lookups
  // compare IDs case-sensitively.
  test::FakePlugin p1("{P}"), p2("{P}");
  ManagerFixture f({&p1, &p2});
  TCustomBackupJob* job = f.manager->NewJob();
  job->ID = "{ABCDEF00-0000-0000-0000-000000000000}";
  EXPECT_EQ(f.manager->FindJob(job->ID), job);
  EXPECT_EQ(f.manager->FindJob("{abcdef00-0000-0000-0000-000000000000}"), nullptr);
  EXPECT_EQ(f.manager->FindPlugin("{P}"), &p1);
  EXPECT_EQ(f.manager->FindPlugin("{p}"), nullptr);
}

TEST(Manager, MissingPluginIsForgottenAtTheNextSave) {
  test::FakePlugin docs(kDocsPluginId);
  ManagerFixture f({&docs});
  f.manager->NewJob()->AddPlugin(&docs);
  f.manager->Save();
  // Without the plug-in, Load drops the reference, and the next Save writes no trace of it.
  ManagerFixture without;  // the library is gone
  std::filesystem::copy_file(f.Config(), without.Config());
  without.manager->Load();
  EXPECT_TRUE(without.manager->Jobs[0]->Plugins.empty());
  without.manager->Save();
  EXPECT_EQ(test::ReadFileBytes(without.Config()).find(kDocsPluginId), std::string::npos);
}

// Each row is the arguments, DoBackupWhenWindowsStarts, whether JobStartID names an existing job,
// and whether one engine must be made; only the lower-case switch with the flag set and a known ID
// starts one.
TEST(Manager, StartupJobRunsOnlyWithTheExactSwitch) {
  // made grows across iterations, so each case compares the count before and after RunStartupJob.
  test::FakeEngineFactory engines;
  for (auto [args, doBackup, idKnown, expectRun] :
       {std::tuple{std::vector<std::string>{"quillbay", "/startup"}, true, true, true},
        std::tuple{std::vector<std::string>{"quillbay", "/Startup"}, true, true, false},
        std::tuple{std::vector<std::string>{"quillbay", "/startup"}, false, true, false},
        std::tuple{std::vector<std::string>{"quillbay", "/startup"}, true, false, false}}) {
    test::TempDir dir;
    TManagerOptions options;
    options.DataDir = dir.path();
    options.Arguments = args;
    TBackupManager m(options);
    TCustomBackupJob* job = m.NewJob();
    m.DoBackupWhenWindowsStarts = doBackup;
    m.JobStartID = idKnown ? job->ID : "{GONE}";
    size_t before = engines.made.size();
    m.RunStartupJob();
    EXPECT_EQ(engines.made.size() - before, expectRun ? 1u : 0u) << args[1];
  }
}

// Three one-minute jobs with the middle one disabled; the first timer call starts nothing, and
// after one minute jobs 0 and 2 start in job order.
TEST(Manager, SchedulerTimerStartsEveryDueJobInOrder) {
  test::FakeEngineFactory engines;
  ManagerFixture f;
  std::vector<TCustomBackupJob*> jobs;
  for (int i = 0; i < 3; ++i) {
    TCustomBackupJob* job = f.manager->NewJob();
    auto& s = SchedulerOf(*job);
    s.Interval = TScheduleInterval::siEvery;
    s.EveryMinutes = 1;
    s.SetEnabled(i != 1);
    jobs.push_back(job);
  }
  f.manager->SchedulerTimer();  // first check starts the counting
  EXPECT_TRUE(engines.made.empty());
  // EncodeTime(0, 1, 0) is one minute as a fraction of a day, so the clock moves forward by
  // exactly one interval.
  f.clock.now += EncodeTime(0, 1, 0);
  f.manager->SchedulerTimer();
  ASSERT_EQ(engines.made.size(), 2u);
  EXPECT_EQ(engines.made[0]->Job, jobs[0]);
  EXPECT_EQ(engines.made[1]->Job, jobs[2]);
}

// Each report is written as its lines, each ending in CR LF, followed by an empty line; LoadLog
// returns that empty line as an element.
TEST(Manager, LogAppendsReportsWithCrLfAndLosesNoneUnderConcurrency) {
  ManagerFixture f;
  f.manager->AppendLog({"Task: Backup", "Job: a"});
  EXPECT_EQ(test::ReadFileBytes(f.dir / "log.txt"), "Task: Backup\r\nJob: a\r\n\r\n");
  std::vector<std::string> lines;
  f.manager->LoadLog(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"Task: Backup", "Job: a", ""}));

  f.manager->ClearLog();
  auto writer = [&](char tag) {
    for (int i = 0; i < 50; ++i) f.manager->AppendLog({std::string(1, tag) + std::to_string(i)});
  };
  std::thread t1(writer, 'a'), t2(writer, 'b');
  t1.join();
  t2.join();
  f.manager->LoadLog(lines);
  // 200 lines are 2 writers times 50 one-line reports, each followed by its empty line, so no
  // append was lost or interleaved.
  EXPECT_EQ(lines.size(), 200u);
  for (char tag : {'a', 'b'})
    for (int i = 0; i < 50; ++i)
      EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(1, tag) + std::to_string(i)), lines.end());
}

}  // namespace
}  // namespace qb

namespace qb {
namespace {

// The manager scans QB_PLUGIN_DIR when it is constructed; the plug-in found under kDocsPluginId
// must then serve both references of the sample's first job.
TEST(Manager, DiscoveredPluginsServeStoredJobs) {
  test::TempDir dir;
  std::filesystem::copy_file(kSamples / "config-en-US.dat", dir / "config.dat");
  TManagerOptions options;
  options.DataDir = dir.path();
  options.PluginFolders = {QB_PLUGIN_DIR};
  TBackupManager manager(options);
  ASSERT_EQ(manager.Plugins.size(), 4u);
  TCustomPlugin* docs = manager.FindPlugin(kDocsPluginId);
  ASSERT_NE(docs, nullptr);
  manager.Load();
  EXPECT_EQ(manager.Jobs[0]->Plugins, (std::vector<TCustomPlugin*>{docs, docs}));
}

}  // namespace
}  // namespace qb
