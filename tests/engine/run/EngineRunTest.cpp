// Whole backup and restore runs of the engine over an in-memory media double: the
// report lines, the log, the session bookkeeping and cancelling.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "engine/BackupEngine.h"
#include "cli/ConsoleRunHost.h"
#include "model/BackupManager.h"
#include "model/Xml.h"
#include "engine/run/MemoryMedia.h"
#include "support/TempDir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::TMemoryMedia;

// Forty-three dashes frame both the report header and the summary.
const std::string kDashes(43, '-');

// A plug-in whose backup preparation runs a test's hook (on the engine thread).
class HookPlugin : public TPlugin {
 public:
  // The fixed ID identifies this plug-in when a job adds it.
  explicit HookPlugin(std::function<void()> hook) : m_hook(std::move(hook)) { ID = "{HOOK}"; }
  ~HookPlugin() override = default;
  TPluginBitmap GetBitmap() const override { return {}; }
  // Whatever the test stored in the hook runs here, before the backup starts copying.
  void BeforeBackup() override { m_hook(); }
  // Each restore appends the folder it was handed, so a test can check what restore passed.
  void AfterRestore(const std::string& folder) override { afterRestore.push_back(folder); }
  std::vector<std::string> afterRestore;

 protected:
  void FillVirtualFolder(TCustomVirtualFolder&) override {}

 private:
  std::function<void()> m_hook;
};

// Each test gets a fresh manager in a temporary data folder, one job named "Docs" whose media path
// is inside that folder, and an empty source tree with a "sub" folder.
class EngineRun : public ::testing::Test {
 protected:
  EngineRun() {
    // The factory ignores its arguments and hands out a TMemoryMedia, which Media() later
    // downcasts to read and steer the in-memory double.
    SetMediaFactory([](TCustomBackupManager&, const std::string&) { return std::make_unique<TMemoryMedia>(); });
    TManagerOptions options;
    options.DataDir = dir / "data";
    options.Plugins = {&plugin};
    manager = std::make_unique<TBackupManager>(options);
    // Runs that Backup() and Restore() start report to this host, which the tests pump and read.
    InstallBackupEngine(host);
    job = manager->NewJob();
    job->Name = "Docs";
    job->MediaFileName = (dir / "m.qvd").string();
    src = dir / "src";
    fs::create_directories(src / "sub");
  }
  // All runs are waited for before the factories are cleared, so no run still needs them while the
  // fixture is torn down.
  ~EngineRun() override {
    TBackupEngine::WaitForAllRuns();
    SetEngineFactory(nullptr);
    SetMediaFactory(nullptr);
  }

  // The job's Engine pointer is set while a run is active. The host is pumped until that pointer
  // is cleared, then the engine threads are joined, and the run is expected to be the host's only
  // finished one.
  TConsoleRunHost::TFinishedRun Run(bool restore = false) {
    if (restore)
      job->Restore();
    else
      job->Backup(false);
    EXPECT_TRUE(job->Engine);
    host.PumpUntil([&] { return !job->Engine; });
    TBackupEngine::WaitForAllRuns();
    auto finished = host.TakeFinishedRuns();
    EXPECT_EQ(finished.size(), 1u);
    return finished.back();
  }

  // A dynamic_cast to a reference throws std::bad_cast if the job's media is of another type.
  TMemoryMedia& Media() { return dynamic_cast<TMemoryMedia&>(*job->Media()); }

  // Dates replaced by "<date>" so that reports compare line by line.
  static std::vector<std::string> Normalized(std::vector<std::string> lines) {
    // The pattern matches a date written as four, two and two digits, followed by a time of three
    // two-digit parts.
    static const std::regex date(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    for (auto& line : lines) line = std::regex_replace(line, date, "<date>");
    return lines;
  }
  std::vector<std::string> Header(const std::string& task = "Backup") const {
    // Seven lines: the dashes, task, job, media path, date, the dashes again and a blank line.
    return {kDashes, "Task: " + task, "Job: Docs", "Media: " + job->MediaFileName, "Date: <date>", kDashes, ""};
  }
  // Bytes are passed as text because their format varies, for example "8.00 B" against "0 B". The
  // summary ends with the dashes and two blank lines.
  static std::vector<std::string> Summary(int files, const std::string& bytes, const std::string& task = "Backup") {
    return {
        "", "Processed Files: " + std::to_string(files), "Total Bytes: " + bytes, task + " Ended - <date>", kDashes, "",
        ""};
  }
  static std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
  std::string LogText() const {
    std::error_code ec;
    if (!fs::exists(dir / "data" / "log.txt", ec)) return "<none>";
    return test::ReadFileBytes(dir / "data" / "log.txt");
  }
  // The log is expected to hold the report lines each ended by CRLF, followed by one extra CRLF.
  static std::string CrLf(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    return text + "\r\n";
  }

  test::TempDir dir;
  fs::path src;
  // The plug-in is declared before pluginHook, but its lambda only calls pluginHook when a run
  // invokes it, and by then every member is built.
  HookPlugin plugin{[this] { pluginHook(); }};
  std::function<void()> pluginHook = [] {};
  TConsoleRunHost host{{}};
  std::unique_ptr<TBackupManager> manager;
  TCustomBackupJob* job = nullptr;
};

// Two files of 5 and 3 bytes give "8.00 B". With default options no per-file lines appear.
TEST_F(EngineRun, BackupWithDefaultOptionsWritesHeaderAndSummaryOnly) {
  test::WriteFileBytes(src / "a.txt", "hello");
  test::WriteFileBytes(src / "sub" / "b.txt", "abc");
  job->AddUserFolder(src.string());
  auto run = Run();

  EXPECT_EQ(Normalized(run.Report), Join({Header(), Summary(2, "8.00 B")}));
  EXPECT_FALSE(run.Result.Failed || run.Result.Cancelled);
  EXPECT_EQ(run.Result.FileErrors, 0);
  EXPECT_EQ(LogText(), CrLf(run.Report));

  ASSERT_EQ(job->Sessions.size(), 1u);
  const std::string id = job->Sessions[0]->ID;
  TMemoryMedia& media = Media();
  // A file's entry key is the session ID, a backslash and the source path without its root, with
  // each "/" turned into "\".
  const std::string folder = id + "\\" + src.relative_path().string();
  std::string stored = folder;
  for (char& c : stored)
    if (c == '/') c = '\\';
  EXPECT_EQ(media.entries.at(stored + "\\a.txt"), "hello");
  EXPECT_EQ(media.entries.at(stored + "\\sub\\b.txt"), "abc");
  // The media is opened once for the whole run.
  EXPECT_EQ(media.opens, 1);
  EXPECT_GE(media.closes, 1);

  // The session document: the job with this one session, without its schedule,
  // and without the FTP password.
  auto doc = TXmlDocument::Parse(media.entries.at(id + ".session"));
  // The session's document is stored as the entry named after the ID with ".session".
  TXmlElement item = FindChild(FindChild(doc->DocumentElement(), "Jobs"), "Item");
  ASSERT_TRUE(item);
  EXPECT_EQ(*GetAttribute(item, "Name"), "Docs");
  EXPECT_EQ(*GetAttribute(FindChild(FindChild(item, "Sessions"), "Item"), "ID"), id);
  EXPECT_FALSE(FindChild(item, "Schedule"));
}

// b.txt fails while being added to the media, and d.txt is reported as differing when verified.
// All four report options are on, so each outcome gets its own lines.
TEST_F(EngineRun, AllReportOptionsWithOneUnreadableAndOneDifferingFile) {
  test::WriteFileBytes(src / "a.txt", "1");
  test::WriteFileBytes(src / "b.txt", "22");
  test::WriteFileBytes(src / "d.txt", "4444");
  test::WriteFileBytes(src / "sub" / "c.txt", "333");
  for (const char* f : {"a.txt", "b.txt", "d.txt", "sub/c.txt"}) job->AddUserFile((src / f).string());
  job->ReportListAllFiles = true;
  job->VerifyBackupAccuracy = true;
  job->ReportListErrors = true;
  job->ReportListFilesNotBackedUp = true;
  TMemoryMedia& media = Media();
  media.beforeAdd = [](const std::string& source) {
    if (source.ends_with("b.txt")) throw std::runtime_error("Permission denied");
  };
  // compareDiffers names the source path whose verification should fail.
  media.compareDiffers = {(src / "d.txt").string()};
  auto run = Run();

  const std::string folder = src.string() + "/";
  // The report goes folder by folder. b.txt gets a blank line, a "Cannot backup" line and its
  // error. d.txt gets a blank line and the "not copied correctly" line and is still listed as a
  // file. The summary counts all four files, 1 + 2 + 3 + 4 = 10 bytes, including the failed one.
  EXPECT_EQ(Normalized(run.Report),
            Join({Header(),
                  {"Folder: " + folder, "   File: a.txt", "", "Cannot backup file: b.txt", "Error: Permission denied",
                   "", "File " + (src / "d.txt").string() + " was not copied correctly.", "   File: d.txt",
                   "Folder: " + folder + "sub/", "   File: c.txt"},
                  Summary(4, "10.00 B")}));
  // The two errors are b.txt, which was not saved, and d.txt, which differed.
  EXPECT_EQ(run.Result.FileErrors, 2);
  EXPECT_EQ(LogText(), CrLf(run.Report));
}

TEST_F(EngineRun, MediaThatCannotBeOpenedEndsTheRunAndDropsTheSession) {
  test::WriteFileBytes(src / "a.txt", "1");
  job->AddUserFolder(src.string());
  Media().openError = "TSingleFileSystem.Open - file is damaged";
  auto run = Run();
  // When the media cannot be opened, the report stops after the header and one error line, and no
  // summary is written.
  EXPECT_EQ(Normalized(run.Report), Join({Header(), {"Error: TSingleFileSystem.Open - file is damaged"}}));
  EXPECT_TRUE(run.Result.Failed);
  EXPECT_TRUE(job->Sessions.empty());
  EXPECT_EQ(LogText(), CrLf(run.Report));

  // Without ReportListErrors the failure leaves no line; a cancelled prompt is the
  // "no media" failure.
  job->ReportListErrors = false;
  Media().openError.clear();
  // A cancelled prompt gives this fixed ErrorText. With error listing off, the report is only the
  // header.
  Media().openCancelled = true;
  auto second = Run();
  EXPECT_EQ(Normalized(second.Report), Header());
  EXPECT_EQ(second.Result.ErrorText, "User did not select a media.");
  EXPECT_TRUE(job->Sessions.empty());
}

TEST_F(EngineRun, AFileWhoseMediaFolderCannotBeMadeIsReportedNotBackedUp) {
  test::WriteFileBytes(src / "a.txt", "1");
  test::WriteFileBytes(src / "sub" / "b.txt", "22");
  job->AddUserFolder(src.string());
  // Only paths ending in "\sub\" are refused, so a.txt is saved and b.txt fails. The run itself
  // still succeeds.
  Media().refuseFolder = [](const std::string& path) { return path.ends_with("\\sub\\"); };
  auto run = Run();

  EXPECT_FALSE(run.Result.Failed);
  EXPECT_EQ(run.Result.FileErrors, 1);
  ASSERT_EQ(job->Sessions.size(), 1u);
  std::vector<std::string> stored;
  for (const auto& [entry, bytes] : Media().entries)
    if (entry.find('\\') != std::string::npos) stored.push_back(entry.substr(entry.rfind('\\') + 1));
  EXPECT_EQ(stored, std::vector<std::string>{"a.txt"});
  const auto notBackedUp = std::find(run.Report.begin(), run.Report.end(), "Cannot backup file: b.txt");
  ASSERT_NE(notBackedUp, run.Report.end());
  // The next line is checked for existence before it is read.
  ASSERT_NE(notBackedUp + 1, run.Report.end());
  EXPECT_TRUE(notBackedUp[1].starts_with("Error: Cannot create the folder ")) << notBackedUp[1];
}

TEST_F(EngineRun, ASessionFolderThatCannotBeMadeFailsTheRunAndAddsNothing) {
  test::WriteFileBytes(src / "a.txt", "1");
  job->AddUserFolder(src.string());
  // The session's own folder is the only one with a single backslash, at its end.
  Media().refuseFolder = [](const std::string& path) { return path.find('\\') == path.size() - 1; };
  auto run = Run();

  EXPECT_TRUE(run.Result.Failed);
  EXPECT_TRUE(job->Sessions.empty());
  // When the session's own folder cannot be made, the run discards the media changes, so not even
  // a ".session" entry remains.
  EXPECT_EQ(Media().discards, 1);
  EXPECT_TRUE(Media().entries.empty());
  ASSERT_FALSE(run.Report.empty());
  EXPECT_TRUE(std::any_of(run.Report.begin(), run.Report.end(), [](const std::string& line) {
    return line.starts_with("Error: Cannot create the folder ") && line.ends_with(" in the media file.");
  }));
}

// The hook cancels during plug-in preparation, before any copying. The media is never opened, and
// the summary shows 0 files as "0 B".
TEST_F(EngineRun, CancelDuringScanningOpensNoMediaAndMakesNoSession) {
  test::WriteFileBytes(src / "a.txt", "1");
  job->AddUserFolder(src.string());
  job->AddPlugin(&plugin);
  pluginHook = [this] { job->Engine->Cancel(); };
  auto run = Run();
  EXPECT_EQ(Normalized(run.Report), Join({Header(), {"", "Backup Canceled", ""}, Summary(0, "0 B")}));
  EXPECT_TRUE(run.Result.Cancelled);
  EXPECT_TRUE(job->Sessions.empty());
  EXPECT_EQ(Media().opens, 0);
  EXPECT_EQ(LogText(), CrLf(run.Report));
}

TEST_F(EngineRun, CancelDuringCopyingKeepsTheSessionWithWhatWasCopied) {
  for (const char* f : {"a.txt", "b.txt", "c.txt"}) {
    test::WriteFileBytes(src / f, "xy");
    job->AddUserFile((src / f).string());
  }
  TMemoryMedia& media = Media();
  int added = 0;
  media.beforeAdd = [&](const std::string&) {
    // The run is cancelled while the second file is being added, and that file is still finished,
    // so two of the three are stored.
    if (++added == 2) job->Engine->Cancel();  // the file being copied is finished
  };
  auto run = Run();
  // Even with the cancel, the summary counts all three files and their 6 bytes.
  EXPECT_EQ(Normalized(run.Report), Join({Header(), {"", "Backup Canceled", ""}, Summary(3, "6.00 B")}));
  EXPECT_TRUE(run.Result.Cancelled);
  ASSERT_EQ(job->Sessions.size(), 1u);
  const std::string id = job->Sessions[0]->ID;
  int stored = 0;
  for (const auto& [name, bytes] : media.entries) stored += name.starts_with(id + "\\");
  EXPECT_EQ(stored, 2);
  // A cancelled run still writes its session document and keeps the session.
  EXPECT_TRUE(media.entries.count(id + ".session"));
}

// Two backups leave two sessions, and the second holds "second" and sub/b.txt. With no sessions
// chosen, restore takes only the last one, whole: 6 + 3 = 9 bytes.
TEST_F(EngineRun, RestoreWithoutChoiceRestoresTheLastSessionWhole) {
  test::WriteFileBytes(src / "a.txt", "first");
  job->AddUserFolder(src.string());
  Run();
  test::WriteFileBytes(src / "a.txt", "second");
  test::WriteFileBytes(src / "sub" / "b.txt", "bee");
  Run();
  ASSERT_EQ(job->Sessions.size(), 2u);
  fs::remove_all(src);

  job->RestoreType = TRestoreType::rtAlwaysReplace;
  job->AddPlugin(&plugin);
  // Location 0 restores to the original paths, which is why src was removed first.
  manager->RestoreLocation = 0;
  auto run = Run(/*restore=*/true);
  EXPECT_EQ(Normalized(run.Report), Join({Header("Restore"), Summary(2, "9.00 B", "Restore")}));
  EXPECT_EQ(test::ReadFileBytes(src / "a.txt"), "second");
  EXPECT_EQ(test::ReadFileBytes(src / "sub" / "b.txt"), "bee");
  ASSERT_EQ(job->SessionsToRestore.size(), 1u);
  EXPECT_EQ(job->SessionsToRestore[0], job->Sessions[1].get());
  // The plug-in's AfterRestore receives an empty folder string.
  EXPECT_EQ(plugin.afterRestore, std::vector<std::string>{""});
}

TEST_F(EngineRun, RestoreOfAJobWithoutSessionsWritesNoReport) {
  auto run = Run(/*restore=*/true);
  // A job with no sessions ends as NothingToDo before any report or log is written.
  EXPECT_TRUE(run.Result.NothingToDo);
  EXPECT_TRUE(run.Report.empty());
  EXPECT_EQ(LogText(), "<none>");
}

TEST_F(EngineRun, WindowsSessionsRestoreOnlyToAnAlternateLocation) {
  const std::string id = "{6D3C3D0A-9E3B-4C7B-8F4F-1A2B3C4D5E6F}";
  TMemoryMedia& media = Media();
  media.entries[id + "\\C:\\Data\\a.txt"] = "A";
  media.entries[id + "\\C:\\Data\\Letters\\b.txt"] = "BB";
  // The session is created by hand, with the same ID as the seeded entries, so restore finds files
  // stored under drive-letter paths.
  TCustomBackupSession* session = job->NewSession();
  session->ID = id;
  job->RestoreType = TRestoreType::rtAlwaysReplace;

  manager->RestoreLocation = 0;
  auto original = Run(/*restore=*/true);
  // Drive-letter paths cannot be restored to their original place here, so each file is an error.
  EXPECT_EQ(original.Result.FileErrors, 2);
  int errors = 0;
  for (const auto& line : original.Report)
    if (line.starts_with("Error: Cannot restore \"C:\\Data\\")) ++errors;
  EXPECT_EQ(errors, 2);

  const fs::path alt = dir / "alt";
  // With a custom location and the folder structure kept, the drive letter is dropped and
  // "Data/..." is rebuilt below alt.
  manager->RestoreLocation = 1;
  manager->RestoreCustomLocation = alt.string();
  manager->RestoreFolderStructure = true;
  auto kept = Run(/*restore=*/true);
  EXPECT_EQ(kept.Result.FileErrors, 0);
  EXPECT_EQ(test::ReadFileBytes(alt / "Data" / "a.txt"), "A");
  EXPECT_EQ(test::ReadFileBytes(alt / "Data" / "Letters" / "b.txt"), "BB");

  // Without the folder structure, both files land directly in the target, with no subfolders.
  manager->RestoreFolderStructure = false;
  manager->RestoreCustomLocation = (dir / "flat").string();
  Run(/*restore=*/true);
  EXPECT_EQ(test::ReadFileBytes(dir / "flat" / "a.txt"), "A");
  EXPECT_EQ(test::ReadFileBytes(dir / "flat" / "b.txt"), "BB");
}

TEST_F(EngineRun, RunsWorkOnASnapshotOfTheJob) {
  test::WriteFileBytes(src / "a.txt", "1");
  job->AddUserFolder(src.string());
  pluginHook = [] {};
  job->AddPlugin(&plugin);
  // Changing the job while the run goes on must not change what it does.
  pluginHook = [this] {
    // The change is posted to the main thread while the run is preparing. The report still names
    // "Docs" and counts the one file, because the run uses the snapshot taken at its start.
    host.RunOnMainThread([this] {
      job->Name = "Renamed";
      job->ClearUserFolders();
    });
  };
  auto run = Run();
  EXPECT_EQ(Normalized(run.Report), Join({Header(), Summary(1, "1.00 B")}));
}

TEST(EngineProgress, CountersFollowTheMediaEventsAcrossThe32BitWrap) {
  test::TempDir dir;
  TManagerOptions options;
  options.DataDir = dir.path();
  TBackupManager manager(options);
  TConsoleRunHost host{{}};
  TCustomBackupJob* job = manager.NewJob();
  // The engine is built directly on a snapshot, without starting a run, so MediaProgress can be
  // fed by hand.
  TBackupEngine engine(*job, kRunBackup, dynamic_cast<TBackupJob&>(*job).TakeSnapshot(), host);
  const TRunProgress& p = *engine.Progress();
  // Progress arrives as 32-bit position and size. Going from 40960 to 81920 in the same file
  // leaves the position and both byte counters at 81920.
  engine.MediaProgress(40960, 100000);
  engine.MediaProgress(81920, 100000);
  EXPECT_EQ(p.CurrentPosition.load(), 81920);
  EXPECT_EQ(p.CopiedBytes.load(), 81920);
  EXPECT_EQ(p.ProcessedBytes.load(), 81920);
  // A 5 GiB file: its 32-bit position wraps, the counters do not.
  const int64_t size = 5LL << 30;
  // 5 GiB is 5368709120 bytes; its low 32 bits leave 1073741824, that is 1 GiB.
  const auto size32 = static_cast<uint32_t>(size);
  engine.MediaProgress(0xFFFFF000u, size32);
  engine.MediaProgress(0x00001000u, size32);
  // The position falls from 0xFFFFF000 to 0x1000. The counter reads 2^32 + 0x1000, the position
  // continued past 32 bits, rather than the raw 0x1000.
  EXPECT_EQ(p.CopiedBytes.load(), (int64_t{1} << 32) + 0x1000);
  // The current size must not stay below the unwrapped position, even though the 32-bit size given
  // is only 1 GiB.
  EXPECT_GE(p.CurrentSize.load(), p.CurrentPosition.load());
}

}  // namespace
}  // namespace qb
