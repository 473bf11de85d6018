/*
 * Tests `TBackupJob`. The areas covered are its defaults, its plugin and folder lists and the
 * compression level mapping. Also covered are the sessions and how a run starts: password prompt,
 * busy checks and engine creation. The snapshot handed to the engine, the scheduler and XML save
 * and load are tested too. The fakes from ModelTestSupport (`FakeClock`, `RecordingNoticeHost`,
 * `FakeEngineFactory`, `FakeEngine`) are never passed to the job. Creating them in the test is
 * enough for the job to use them, and they record the errors it shows, the answers it was given
 * and the engines it made.
 */
#include <gtest/gtest.h>

#include "model/BackupJob.h"
#include "model/BackupManager.h"
#include "model/Messages.h"
#include "model/Utils.h"
#include "ModelTestSupport.h"

namespace qb {
namespace {

using test::FakeClock;

TEST(Job, NewJobDefaults) {
  FakeClock clock;
  TBackupJob job(clock);
  EXPECT_EQ(job.Name, "Untitled");
  // The ID has a fixed length of 38, and the last check shows each new job draws a different one.
  EXPECT_EQ(job.ID.size(), 38u);
  EXPECT_EQ(job.MediaHandle, TMediaHandle::mhAppend);
  EXPECT_TRUE(job.ReportListFilesNotBackedUp);
  EXPECT_TRUE(job.ReportListErrors);
  EXPECT_FALSE(job.ReportListAllFiles || job.ReportShowSummary || job.VerifyBackupAccuracy || job.Password ||
               job.ProxyEnabled);
  // A new job has an empty port, while loading an empty element yields "21" (see
  // `EmptyElementLoadsDefaults`).
  EXPECT_EQ(job.FTPPort, "");
  EXPECT_TRUE(job.Plugins.empty() && job.Sessions.empty() && job.UserFolders.empty());
  EXPECT_FALSE(job.Scheduler().Enabled());
  EXPECT_TRUE(job.AllowSelect);
  EXPECT_NE(TBackupJob(clock).ID, job.ID);
}

TEST(Job, PluginsByIdentityFoldersWithoutDuplicateCheck) {
  TBackupJob job;
  test::FakePlugin a("{A}"), twin("{A}");
  job.AddPlugin(&a);
  job.AddPlugin(&a);
  // Adding the same pointer twice keeps one entry.
  EXPECT_EQ(job.Plugins.size(), 1u);
  EXPECT_TRUE(job.HasPlugin(&a));
  // Plugins are matched by object identity, so removing a twin with the same ID leaves the list
  // unchanged.
  EXPECT_FALSE(job.HasPlugin(&twin));  // same ID, another object
  job.RemovePlugin(&twin);
  EXPECT_EQ(job.Plugins.size(), 1u);
  job.RemovePlugin(&a);
  EXPECT_TRUE(job.Plugins.empty());

  job.AddUserFolder("/home/u");
  job.AddUserFolder("/home/u");
  job.AddUserFile("/etc/hosts");
  // Folders are not deduplicated, so the two equal folders plus the file give 3 entries.
  ASSERT_EQ(job.UserFolders.size(), 3u);
  // `AddUserFile` stores type 1 and `AddUserFolder` stores type 0.
  EXPECT_EQ(job.UserFolders[2]->Type, 1);
  EXPECT_EQ(job.UserFolders[0]->Type, 0);
  job.ClearUserFolders();
  EXPECT_TRUE(job.UserFolders.empty());
}

TEST(Job, CompressionLevelMapping) {
  using CL = TCustomCompressionLevel;
  using L = TSFSCompressionLevel;
  // Outside `ctCustom` the custom level argument is ignored, as the first line shows with
  // `clBZIPMax` giving `sfsNone`.
  EXPECT_EQ(CompressionLevelFor(TCompressionType::ctNoCompress, CL::clBZIPMax), L::sfsNone);
  EXPECT_EQ(CompressionLevelFor(TCompressionType::ctFastCompress, CL::clNone), L::zlibFastest);
  EXPECT_EQ(CompressionLevelFor(TCompressionType::ctMaximizeCompression, CL::clNone), L::ppmNormal);
  const std::pair<CL, L> custom[] = {
      {CL::clNone, L::sfsNone},      {CL::clZLIBFastest, L::zlibFastest}, {CL::clZLIBNormal, L::zlibNormal},
      {CL::clZLIBMax, L::ppmNormal}, {CL::clPPMFastest, L::ppmMax},       {CL::clPPMNormal, L::zlibMax},
      {CL::clPPMMax, L::ppmFastest}, {CL::clBZIPFastest, L::bzipFastest}, {CL::clBZIPNormal, L::bzipNormal},
      {CL::clBZIPMax, L::bzipMax},
  };
  // `int(from)` identifies the failing entry in the message.
  for (auto [from, to] : custom) EXPECT_EQ(CompressionLevelFor(TCompressionType::ctCustom, from), to) << int(from);
}

TEST(Job, NewSessionTakesCurrentValues) {
  FakeClock clock(EncodeDateTime(2026, 1, 2, 3, 4, 5));
  TBackupJob job(clock);
  job.MediaFileName = "/m/a.qvd";
  job.BackupType = TBackupType::bstIncremental;
  // The session copies the media file, backup type and clock time at this call, so the edits that
  // follow do not reach it.
  TCustomBackupSession* s = job.NewSession();
  job.MediaFileName = "/m/b.qvd";
  job.BackupType = TBackupType::bstNormal;
  EXPECT_EQ(s->MediaFileName, "/m/a.qvd");
  EXPECT_EQ(s->BackupType, TBackupType::bstIncremental);
  EXPECT_EQ(s->Date, clock.now);
  EXPECT_EQ(s->ParentJob, &job);
  EXPECT_EQ(s->ID.size(), 38u);
  // Removal only drops the pointer from `Sessions`; the object stays valid, as the last check
  // shows.
  job.RemoveSession(s);
  EXPECT_TRUE(job.Sessions.empty());
  EXPECT_EQ(s->ID.size(), 38u);  // still alive for whoever holds it
}

// One scenario for the start of a run, checked by `StartOfARun`.
struct RunStartCase {
  const char* name;
  bool password;
  // Answers fed to the password prompt in turn; once they run out, the prompt is cancelled.
  std::vector<std::string> typed;  // then Cancel
  // Kind 0 makes the running engine report a backup in progress, and kind 1 a restore in progress.
  int busyKind;                    // -1 idle, else kind of the running engine
  bool silentBackup;
  bool restore;
  bool expectStart;
  std::vector<std::string> expectErrors;
};

TEST(Job, StartOfARun) {
  const std::string wrong = msg::InvalidPassword;
  // "wrong then right" shows one error per wrong answer before the run starts. "right password,
  // busy backup" shows the password is checked before the busy test. A silent backup that finds
  // the job busy shows nothing.
  const RunStartCase cases[] = {
      {"plain backup", false, {}, -1, false, false, true, {}},
      {"cancelled prompt", true, {}, -1, false, false, false, {}},
      {"wrong then right", true, {"nope", "secret"}, -1, false, false, true, {wrong}},
      {"right password, busy backup", true, {"secret"}, 0, false, false, false, {msg::BackupInProgress}},
      {"restore during a backup", false, {}, 0, false, true, false, {msg::BackupInProgress}},
      {"backup during a restore", false, {}, 1, false, false, false, {msg::RestoreInProgress}},
      {"silent backup while busy", false, {}, 0, true, false, false, {}},
      {"lower-case MD5 never matches", true, {"secret"}, -1, false, false, false, {wrong}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RecordingNoticeHost host;
    test::FakeEngineFactory factory;
    TBackupJob job;
    job.MediaFileName = "/m/job.qvd";
    job.Password = c.password;
    job.PasswordText = MD5Print(MD5String("secret"));
    // This case alone lowercases the stored hash, so a hash that differs only in case is refused.
    if (std::string(c.name) == "lower-case MD5 never matches") {
      for (auto& ch : job.PasswordText) ch = static_cast<char>(std::tolower(ch));
    }
    host.answers = c.typed;
    std::shared_ptr<test::FakeEngine> running;
    // A pre-set engine with the given `RunKind` plays the run already in progress.
    if (c.busyKind >= 0) {
      running = std::make_shared<test::FakeEngine>(nullptr);
      running->RunKind = static_cast<uint8_t>(c.busyKind);
      job.Engine = running;
    }
    if (c.restore)
      job.Restore();
    else
      job.Backup(c.silentBackup);
    EXPECT_EQ(host.errors, c.expectErrors);
    EXPECT_EQ(factory.made.size(), c.expectStart ? 1u : 0u);
    if (c.expectStart) {
      EXPECT_TRUE(factory.made[0]->started);
      EXPECT_EQ(job.Engine, factory.made[0]);
      EXPECT_EQ(job.Engine->Job, &job);
      // `EngineTerminated` releases the engine, which frees the job for its next run.
      job.EngineTerminated();
      EXPECT_EQ(job.Engine, nullptr);
    } else if (running) {
      // A refused start leaves the running engine in place.
      EXPECT_EQ(job.Engine, running);
    }
    if (c.password) {
      // The prompt is given the job's media file name.
      EXPECT_FALSE(host.promptedMedia.empty());
      EXPECT_EQ(host.promptedMedia[0], "/m/job.qvd");
    }
  }
}

TEST(Job, SnapshotIsIndependentOfLaterEdits) {
  test::FakeEngineFactory factory;
  TBackupJob job;
  job.Name = "before";
  job.AddUserFolder("/data");
  job.CompressionType = TCompressionType::ctMaximizeCompression;
  TCustomBackupSession* s = job.NewSession();
  s->FilesToRestore.insert("{X}\\a");
  job.SessionsToRestore.push_back(s);
  // The snapshot is taken here; the edits after this line must not reach it.
  job.Backup(false);
  ASSERT_EQ(factory.made.size(), 1u);
  job.Name = "after";
  job.UserFolders[0]->Location = "/elsewhere";
  s->FilesToRestore.clear();
  const TJobSnapshot& snap = *factory.made[0]->snapshot;
  EXPECT_EQ(snap.Settings.Name, "before");
  EXPECT_EQ(snap.UserFolders.at(0).Location, "/data");
  // `ctMaximizeCompression` maps to `ppmNormal`, as in `CompressionLevelMapping`.
  EXPECT_EQ(snap.CompressionLevel, TSFSCompressionLevel::ppmNormal);
  ASSERT_EQ(snap.SessionsToRestore.size(), 1u);
  // The session's set of entries is copied into the snapshot's vector.
  EXPECT_EQ(snap.SessionsToRestore[0].FilesToRestore, std::vector<std::string>{"{X}\\a"});
}

TEST(Job, SchedulerExecuteStartsASilentBackup) {
  test::RecordingNoticeHost host;
  test::FakeEngineFactory factory;
  TBackupJob job;
  job.Scheduler().Execute();
  EXPECT_EQ(factory.made.size(), 1u);
  // The first engine is still assigned, since `EngineTerminated` was never called, so this run is
  // refused without a notice.
  job.Scheduler().Execute();  // busy: silent, nothing shown
  EXPECT_EQ(factory.made.size(), 1u);
  EXPECT_TRUE(host.errors.empty());
}

// ---- XML ----

std::unique_ptr<TXmlDocument> Parse(const std::string& text) { return TXmlDocument::Parse(text); }

TEST(JobXml, EmptyElementLoadsDefaults) {
  auto doc = Parse("<Item/>");
  TBackupJob job;
  job.LoadFromXML(doc->DocumentElement());
  // Loading does not generate an ID; an element without one leaves it empty.
  EXPECT_EQ(job.ID, "");
  EXPECT_EQ(job.Name, "Untitled");
  EXPECT_EQ(job.MediaFileName, "");
  EXPECT_EQ(job.FTPPort, "21");
  EXPECT_EQ(job.MediaHandle, TMediaHandle::mhAppend);
  EXPECT_TRUE(job.ReportListErrors);
  EXPECT_FALSE(job.Scheduler().Enabled());
}

TEST(JobXml, AJobAndAnFtpProfileStoreTheirFtpSettingsAlike) {
  const TFtpSettings ftp{"ftps://nas.example.org",
                         "backup",
                         "s3cr&t",
                         "2121",
                         "/backups",
                         1,
                         true,
                         "proxy.example.org:3128",
                         "pu",
                         "pp",
                         "https://store.example.org:9000",
                         "eu-west-1",
                         "/home/u/.ssh/id_ed25519",
                         "/home/u/known",
                         "/etc/ca.pem",
                         512};
  TBackupJob job;
  // Assigning through the base reference copies only the shared FTP settings into the job and into
  // the profile.
  static_cast<TFtpSettings&>(job) = ftp;
  TFTPManagerSession profile;
  static_cast<TFtpSettings&>(profile) = ftp;

  TXmlDocument doc;
  TXmlElement root = doc.AddDocumentElement("Configuration");
  TXmlElement jobItem = AddChild(root, "Job");
  job.SaveToXML(jobItem);
  TXmlElement profileItem = AddChild(root, "Profile");
  profile.SaveToXML(profileItem);
  for (const char* name :
       {"FTPServerName", "FTPUserName", "FTPPassword", "FTPPort", "FTPDirectory", "FTPConnectionType", "ProxyEnabled",
        "ProxyServerName", "ProxyUserName", "ProxyPassword", "RemoteEndpoint", "RemoteRegion", "RemoteKeyFile",
        "RemoteKnownHosts", "RemoteCaFile", "UploadLimitKiB"}) {
    ASSERT_TRUE(GetAttribute(jobItem, name)) << name;
    // Both owners must write the same attribute names with the same values.
    EXPECT_EQ(GetAttribute(jobItem, name), GetAttribute(profileItem, name)) << name;
  }

  TBackupJob jobBack;
  // Loading is done from the in-memory elements, so this checks the attribute mapping, not text
  // parsing.
  jobBack.LoadFromXML(jobItem);
  TFTPManagerSession profileBack;
  profileBack.LoadFromXML(profileItem);
  const TFtpSettings* backs[] = {&jobBack, &profileBack};
  for (const TFtpSettings* back : backs) {
    EXPECT_EQ(back->FTPServerName, ftp.FTPServerName);
    EXPECT_EQ(back->FTPUserName, ftp.FTPUserName);
    EXPECT_EQ(back->FTPPassword, ftp.FTPPassword);
    EXPECT_EQ(back->FTPPort, ftp.FTPPort);
    EXPECT_EQ(back->FTPDirectory, ftp.FTPDirectory);
    EXPECT_EQ(back->FTPConnectionType, ftp.FTPConnectionType);
    EXPECT_EQ(back->ProxyEnabled, ftp.ProxyEnabled);
    EXPECT_EQ(back->ProxyServerName, ftp.ProxyServerName);
    EXPECT_EQ(back->ProxyUserName, ftp.ProxyUserName);
    EXPECT_EQ(back->ProxyPassword, ftp.ProxyPassword);
    EXPECT_EQ(back->RemoteEndpoint, ftp.RemoteEndpoint);
    EXPECT_EQ(back->RemoteRegion, ftp.RemoteRegion);
    EXPECT_EQ(back->RemoteKeyFile, ftp.RemoteKeyFile);
    EXPECT_EQ(back->RemoteKnownHosts, ftp.RemoteKnownHosts);
    EXPECT_EQ(back->RemoteCaFile, ftp.RemoteCaFile);
    EXPECT_EQ(back->UploadLimitKiB, ftp.UploadLimitKiB);
  }
  // Settings without off-site values keep the attributes they always had.
  TXmlElement plainItem = AddChild(root, "Plain");
  // A default profile has no off-site values, so neither the remote nor the limit attributes are
  // written.
  TFTPManagerSession().SaveToXML(plainItem);
  EXPECT_FALSE(GetAttribute(plainItem, "RemoteEndpoint"));
  EXPECT_FALSE(GetAttribute(plainItem, "UploadLimitKiB"));
  // A new profile offers the standard port; a new job leaves it to the upload.
  EXPECT_EQ(TFTPManagerSession().FTPPort, "21");
  EXPECT_EQ(TBackupJob().FTPPort, "");
}

// Saving with a session writes a session document: only that session, no FTP or proxy password, no
// scheduler. It does keep the password hash and the job ID.
TEST(JobXml, SessionDocumentHasOneSessionNoScheduleNoPasswords) {
  TBackupJob job;
  job.FTPPassword = "ftp-secret";
  job.ProxyPassword = "proxy-secret";
  job.Password = true;
  job.PasswordText = MD5Print(MD5String("x"));
  job.AddUserFolder("/data");
  TCustomBackupSession* first = job.NewSession();
  TCustomBackupSession* second = job.NewSession();
  job.Scheduler().SetEnabled(true);

  TXmlDocument doc;
  TXmlElement item = AddChild(AddChild(doc.AddDocumentElement("Configuration"), "Jobs"), "Item");
  job.SaveToXML(item, second);
  const std::string text = doc.SaveToString();
  EXPECT_EQ(text.find("ftp-secret"), std::string::npos);
  EXPECT_EQ(text.find("proxy-secret"), std::string::npos);
  EXPECT_EQ(text.find("Scheduler"), std::string::npos);
  // The other session's ID must not appear anywhere in the text.
  EXPECT_EQ(text.find(first->ID), std::string::npos);

  auto reread = Parse(text);
  TBackupJob back;
  back.LoadFromXML(reread->DocumentElement().child("Jobs").child("Item"));
  ASSERT_EQ(back.Sessions.size(), 1u);
  EXPECT_EQ(back.Sessions[0]->ID, second->ID);
  EXPECT_EQ(back.PasswordText, job.PasswordText);
  EXPECT_FALSE(back.Scheduler().Enabled());
  EXPECT_EQ(back.ID, job.ID);
}

TEST(JobXml, WholeJobOmitsEmptyListsButKeepsSchedule) {
  TBackupJob job;
  TXmlDocument doc;
  TXmlElement item = doc.AddDocumentElement("Item");
  // `nullptr` saves the whole job; empty lists are left out, while the scheduler and `Selected`
  // are always written.
  job.SaveToXML(item, nullptr);
  EXPECT_FALSE(item.child("Plugins"));
  EXPECT_FALSE(item.child("UserFolders"));
  EXPECT_FALSE(item.child("Sessions"));
  EXPECT_TRUE(item.child("Scheduler"));
  EXPECT_EQ(GetAttribute(item, "Selected"), "False");
}

TEST(JobXml, ExcludesRoundTripAndAreAbsentWhenEmpty) {
  TBackupJob job;
  {
    TXmlDocument doc;
    TXmlElement item = doc.AddDocumentElement("Item");
    job.SaveToXML(item, nullptr);
    EXPECT_FALSE(item.child("Excludes"));
  }
  // Quotes and angle brackets check that patterns survive the escaping of a full text round trip.
  job.ExcludePatterns = {"*.tmp", "node_modules/", "~/Downloads/", "a \"quoted\" <name>"};
  job.ExcludeCacheTags = true;
  TXmlDocument doc;
  job.SaveToXML(doc.AddDocumentElement("Item"), nullptr);
  auto reread = Parse(doc.SaveToString());
  TBackupJob back;
  // The stale pattern must not survive, so loading replaces the list instead of appending to it.
  back.ExcludePatterns = {"stale"};
  back.LoadFromXML(reread->DocumentElement());
  EXPECT_EQ(back.ExcludePatterns, job.ExcludePatterns);
  EXPECT_FALSE(back.ExcludeNoBackupFile);
  EXPECT_TRUE(back.ExcludeCacheTags);

  // Flags alone are stored too; a job without the element excludes nothing.
  auto flags = Parse("<Item><Excludes NoBackupFile=\"1\" CacheTags=\"0\"/></Item>");
  // An element with flags only clears the patterns and sets both flags from the element.
  back.LoadFromXML(flags->DocumentElement());
  EXPECT_TRUE(back.ExcludePatterns.empty());
  EXPECT_TRUE(back.ExcludeNoBackupFile);
  EXPECT_FALSE(back.ExcludeCacheTags);
  auto none = Parse("<Item/>");
  // Without the element both flags fall back to off.
  back.LoadFromXML(none->DocumentElement());
  EXPECT_FALSE(back.ExcludeNoBackupFile);

  // The run's snapshot carries them.
  test::FakeEngineFactory factory;
  job.Backup(false);
  ASSERT_EQ(factory.made.size(), 1u);
  job.ExcludePatterns.clear();
  // Patterns cleared after `Backup` still appear in the snapshot, so it holds its own copy.
  EXPECT_EQ(factory.made[0]->snapshot->Settings.ExcludePatterns.size(), 4u);
  EXPECT_TRUE(factory.made[0]->snapshot->Settings.ExcludeCacheTags);
}

TEST(JobXml, BadValuesFailNamingTheAttribute) {
  // Some cases omit a required attribute (`Location`, `ID`, `Pattern`, a session's `Date`). Others
  // give a value that cannot be parsed, such as the date 31.02, which does not exist.
  const std::pair<const char*, const char*> cases[] = {
      {"<Item BackupType=\"x\"/>", "BackupType"},
      {"<Item Password=\"maybe\"/>", "Password"},
      {"<Item><UserFolders><Item Type=\"0\"/></UserFolders></Item>", "Location"},
      {"<Item><Plugins><Item/></Plugins></Item>", "ID"},
      {"<Item><Excludes><Item/></Excludes></Item>", "Pattern"},
      {"<Item><Excludes CacheTags=\"maybe\"/></Item>", "CacheTags"},
      {"<Item PackSmallFiles=\"64K\"/>", "PackSmallFiles"},
      {"<Item><Sessions><Item ID=\"{S}\"/></Sessions></Item>", "Date"},
      {"<Item><Sessions><Item Date=\"31.02.2026\"/></Sessions></Item>", "Date"},
  };
  for (auto [xml, attribute] : cases) {
    auto doc = Parse(xml);
    TBackupJob job;
    try {
      job.LoadFromXML(doc->DocumentElement());
      // Reached only if the load accepted bad input.
      ADD_FAILURE() << xml;
    } catch (const EConvertError& e) {
      // The message must name the offending attribute.
      EXPECT_NE(std::string(e.what()).find(attribute), std::string::npos) << e.what();
    }
  }
}

// In config.dat and in the session documents alike; 0 (off) leaves the attribute
// out, so readers that do not know it see the job as before.
TEST(JobXml, PackSmallFilesRoundTripsAndIsAbsentWhenOff) {
  for (const int32_t bytes : {0, 1, 4095, 64 * 1024, kMaxPackSmallFiles}) {
    SCOPED_TRACE(bytes);
    TBackupJob job;
    job.PackSmallFiles = bytes;
    const TCustomBackupSession* session = job.NewSession();
    // `nullptr` writes the config.dat form and the session writes the session-document form; both
    // must behave alike.
    for (const TCustomBackupSession* document : {static_cast<const TCustomBackupSession*>(nullptr), session}) {
      SCOPED_TRACE(document ? "session document" : "config.dat");
      TXmlDocument doc;
      TXmlElement item = doc.AddDocumentElement("Item");
      job.SaveToXML(item, document);
      const std::optional<std::string> attribute = GetAttribute(item, "PackSmallFiles");
      if (bytes == 0)
        EXPECT_FALSE(attribute.has_value());
      else
        EXPECT_EQ(attribute, std::to_string(bytes));
      auto reread = Parse(doc.SaveToString());
      TBackupJob back;
      back.PackSmallFiles = 512;  // loading sets it whether or not the attribute is there
      back.LoadFromXML(reread->DocumentElement());
      EXPECT_EQ(back.PackSmallFiles, bytes);
    }
  }
  // Values no job can hold read as the nearest one it can.
  const std::pair<const char*, int32_t> edited[] = {
      {"<Item PackSmallFiles=\"-5\"/>", 0},
      {"<Item PackSmallFiles=\"16777217\"/>", kMaxPackSmallFiles},
      {"<Item PackSmallFiles=\"2147483647\"/>", kMaxPackSmallFiles},
  };
  for (auto [xml, expected] : edited) {
    auto doc = Parse(xml);
    TBackupJob job;
    job.LoadFromXML(doc->DocumentElement());
    EXPECT_EQ(job.PackSmallFiles, expected) << xml;
  }

  // The run's snapshot carries it.
  test::FakeEngineFactory factory;
  TBackupJob job;
  job.PackSmallFiles = 32 * 1024;
  job.Backup(false);
  ASSERT_EQ(factory.made.size(), 1u);
  job.PackSmallFiles = 0;
  // The snapshot keeps 32 KiB even though the job was set to 0 after `Backup`.
  EXPECT_EQ(factory.made[0]->snapshot->Settings.PackSmallFiles, 32 * 1024);
}

TEST(JobXml, MailOnRoundTripsByNameAndIsAbsentForTheDefault) {
  // Each mode is stored by name; `moSetting` is the default and writes no attribute.
  const std::pair<TMailOn, const char*> cases[] = {
      {TMailOn::moSetting, nullptr},
      {TMailOn::moAlways, "always"},
      {TMailOn::moFailure, "failure"},
      {TMailOn::moNever, "never"},
  };
  for (auto [mode, stored] : cases) {
    SCOPED_TRACE(static_cast<int>(mode));
    TBackupJob job;
    job.MailOn = mode;
    TXmlDocument doc;
    TXmlElement item = doc.AddDocumentElement("Item");
    job.SaveToXML(item, nullptr);
    const std::optional<std::string> attribute = GetAttribute(item, "MailOn");
    if (stored)
      EXPECT_EQ(attribute, std::string(stored));
    else
      EXPECT_FALSE(attribute.has_value());
    auto reread = Parse(doc.SaveToString());
    TBackupJob back;
    back.MailOn = TMailOn::moNever;  // loading sets it whether or not the attribute is there
    back.LoadFromXML(reread->DocumentElement());
    EXPECT_EQ(back.MailOn, mode);
  }
  // A value of a later program reads as the default instead of failing the load.
  auto later = Parse("<Item MailOn=\"weekly\"/>");
  TBackupJob job;
  job.LoadFromXML(later->DocumentElement());
  // An unknown name reads as `moSetting` instead of throwing.
  EXPECT_EQ(job.MailOn, TMailOn::moSetting);
}

TEST(Job, OnlyTheSchedulersRunsAreMarkedScheduled) {
  test::FakeEngineFactory factory;
  TBackupJob job;
  job.MailOn = TMailOn::moFailure;
  job.Scheduler().Execute();
  // Each run is released before the next starts, so none is refused as busy and three engines are
  // made.
  job.EngineTerminated();
  job.Backup(false);
  job.EngineTerminated();
  job.Restore();
  ASSERT_EQ(factory.made.size(), 3u);
  // Only the run started by `Scheduler().Execute()` is marked as scheduled; `Backup` and `Restore`
  // are not.
  EXPECT_TRUE(factory.made[0]->snapshot->Scheduled);
  EXPECT_FALSE(factory.made[1]->snapshot->Scheduled);
  EXPECT_FALSE(factory.made[2]->snapshot->Scheduled);
  EXPECT_EQ(factory.made[0]->snapshot->Settings.MailOn, TMailOn::moFailure);
}

}  // namespace
}  // namespace qb
