// Whole runs through the desktop program with the real engine and media: a job
// made with the wizard is backed up and restored with the mouse, its media is
// restored by quillbay-cli and the other way round, a media file made by
// quillbay-cli is imported with Load Backup, and a file an incremental session
// left unchanged is shown and restored from that session.

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <fcntl.h>
#include <sys/stat.h>

#include "CliProcess.h"
#include "E2eSupport.h"
#include "JobUiTestSupport.h"
#include "UiTestSupport.h"
#include "engine/BackupEngine.h"
#include "engine/media/BackupMedia.h"
#include "model/BackupManager.h"
#include "model/DateTime.h"
#include "model/FileTable.h"
#include "model/Utils.h"
#include "support/TempDir.h"
#include "ui/AppShell.h"
#include "ui/BackupMain.h"
#include "ui/QtRunHost.h"
#include "ui/jobs/CheckableFileSystemModel.h"
#include "ui/jobs/FolderSelection.h"
#include "ui/pages/QuickStartPage.h"
#include "ui/pages/RestorePage.h"
#include "ui/restore/LoadBackup.h"
#include "ui/restore/RestoreFolderSelection.h"
#include "ui/restore/RestoreTreeModel.h"

using namespace qb;
using namespace qb::ui;
using namespace qb::uitest;
namespace fs = std::filesystem;

namespace {

// Runs whole backups and restores through the desktop program with the real engine and media
// files, and compares the results with the source tree on disk. Program installs the engine and
// the media factory before starting the shell. Jobs come from the Backup Wizard, from quillbay-cli
// or from code, and RunEndsDone waits until the job's Engine is cleared and then reads the
// progress window's status. Restore tree rows load lazily, so Walk and ChildNamed expand each
// level through Expand before looking for a name. Media files cross between the GUI and the CLI in
// both directions, and Load Backup imports one chosen session from a CLI media file.
template <class T>
T* Child(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(name);
  if (!c) qFatal("no child %s", name);
  return c;
}

// The program on a data folder, running its backups and restores with the engine.
struct Program {
  // Held by pointer so the destructor can end it after runs finish and before the global factories
  // are cleared.
  std::unique_ptr<TAppShell> shell;
  explicit Program(const fs::path& dataDir) {
    TAppShellOptions options;
    options.DataDir = dataDir;
    shell = std::make_unique<TAppShell>(std::move(options));
    InstallBackupEngine(shell->RunHost());
    InstallBackupMediaFactory();
    shell->Start();
  }
  // Waits for engine runs and flushes events, then destroys the shell, and only then unsets both
  // factories, so the next slot starts with none installed.
  ~Program() {
    TBackupEngine::WaitForAllRuns();
    QApplication::processEvents();
    shell.reset();
    SetEngineFactory(nullptr);
    SetMediaFactory(nullptr);
  }
  TfBackupMain* Main() const { return shell->MainWindow(); }
  TBackupManager& Manager() const { return Main()->Manager(); }
};

// Waits for the job's run to end; true when its progress window says "Done ...".
bool RunEndsDone(TCustomBackupJob* job) {
  // A run counts as ended when the job's Engine is null; gives up after sixty seconds.
  if (!QTest::qWaitFor([&] { return !job->Engine; }, 60000)) return false;
  QApplication::processEvents();
  // Closes each visible fProgress window it checks, so none is left for the next run. Returns true
  // only for the exact status "Done ...", and false when no such window is found.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() != "fProgress" || !w->isVisible()) continue;
    const QString status = Child<QLineEdit>(w, "edStatus")->text();
    w->close();
    if (status == "Done ...") return true;
  }
  return false;
}

// Expands `index` in the view and waits until its children are read.
void Expand(QTreeView* view, const QModelIndex& index) {
  view->expand(index);
  QAbstractItemModel* model = view->model();
  if (model->canFetchMore(index)) model->fetchMore(index);
  // A timeout is ignored; callers then see whatever rows were read.
  QTest::qWaitFor([&] { return !model->canFetchMore(index); }, 5000);
}

// Expands `parent`, then returns the first row whose column 0 text equals `name`, or an invalid
// index.
QModelIndex ChildNamed(QTreeView* view, const QModelIndex& parent, const QString& name) {
  Expand(view, parent);
  QAbstractItemModel* model = view->model();
  for (int r = 0; r < model->rowCount(parent); ++r)
    if (model->index(r, 0, parent).data().toString() == name) return model->index(r, 0, parent);
  return {};
}

QModelIndex Walk(QTreeView* view, QModelIndex at, const fs::path& disk) {
  // Steps through the path's parts below the root and stops at the first one missing, returning
  // the invalid index.
  for (const auto& part : disk.relative_path()) {
    at = ChildNamed(view, at, QString::fromStdString(part.string()));
    if (!at.isValid()) break;
  }
  return at;
}

// Creates a job over `src` with the Backup Wizard of the Quick Start page; the
// wizard's OK starts its backup. Returns the job after the run.
TCustomBackupJob* BackupWithWizard(Program& program, const fs::path& src, const fs::path& media) {
  // The wizard pages: job name, media file, one page left at its defaults, then the folder page,
  // where src's parent is shown and src is checked before Finish.
  ModalScript script;
  script.Then("fNewJobWizard", [&](QWidget* w) {
    Child<QLineEdit>(w, "edJobName")->setText("Mouse");
    Child<QPushButton>(w, "cmdNext")->click();
    Child<QLineEdit>(w, "edMediaFileName")->setText(QString::fromStdString(media.string()));
    Child<QPushButton>(w, "cmdNext")->click();
    Child<QPushButton>(w, "cmdNext")->click();
    auto* folders = w->findChild<TfraFolderSelection*>();
    folders->ShowFolder(QString::fromStdString(src.parent_path().string()));
    const QString path = QString::fromStdString(src.string());
    // The folder list fills asynchronously, so src's row may not exist yet right after ShowFolder.
    QTest::qWaitFor([&] { return folders->ListModel()->IndexOf(path).isValid(); }, 5000);
    ToggleCheck(folders->ContentList(), folders->ListModel()->IndexOf(path));
    Child<QPushButton>(w, "cmdFinish")->click();
  });
  emit program.Main()->QuickStartPage()->BackupWizardClicked();
  // Returns null if the wizard script did not finish, did not leave exactly one job, or the run
  // did not end with "Done ...".
  if (!script.Done() || program.Manager().Jobs.size() != 1) return nullptr;
  TCustomBackupJob* job = program.Manager().Jobs[0].get();
  if (!RunEndsDone(job)) return nullptr;
  return job;
}

// With the original folder structure on, files come back under alt plus the source path without
// its root, which the tests build with relative_path.
void ChooseAlternate(TfraRestore* page, const fs::path& alt) {
  Child<QRadioButton>(page, "radAlternateLocation")->click();
  Child<QLineEdit>(page, "edAlternateLocation")->setText(QString::fromStdString(alt.string()));
  Child<QCheckBox>(page, "chkRestoreOriginalFolderStructure")->setChecked(true);
}

}  // namespace

class GuiRoundTripTest : public QObject {
  Q_OBJECT

 private slots:
  // A wizard job is backed up, then one folder and one loose file of src are checked in the
  // Restore tree and restored to an alternate location, and only those come back.
  void BackupAndRestoreWithTheMouse() {
    test::TempDir tmp;
    HomeOverride home(tmp / "home");
    fs::create_directories(tmp / "home");
    const fs::path src = tmp / "src";
    test::MakeTree(src, 150000, 7);
    Program program(tmp / "data");
    TCustomBackupJob* job = BackupWithWizard(program, src, tmp / "media" / "mouse.qvd");
    QVERIFY(job);
    QCOMPARE(program.Manager().ActiveJob, job);
    QCOMPARE(program.Main()->CurrentPage(), TWorkSpacePage::wpBackup);
    QCOMPARE(job->Sessions.size(), size_t(1));
    QCOMPARE(job->UserFolders.size(), size_t(1));
    QCOMPARE(job->UserFolders[0]->Location, src.string());

    program.Main()->findChild<QToolButton*>("leftRestoreButton")->click();
    TfraRestore* page = program.Main()->RestorePage();
    QTreeView* view = page->Tree()->View();
    QAbstractItemModel* model = view->model();
    const QModelIndex jobRow = model->index(0, 0);
    QCOMPARE(jobRow.data().toString(), QString("Mouse"));
    const QModelIndex session = model->index(0, 0, jobRow);
    const QModelIndex srcRow = Walk(view, session, src);
    QVERIFY(srcRow.isValid());
    // One folder and one file of the backed-up folder.
    QModelIndex folder, file;
    Expand(view, srcRow);
    for (int r = 0; r < model->rowCount(srcRow); ++r) {
      const QModelIndex i = model->index(r, 0, srcRow);
      // A row with children counts as a folder. Names starting with a dot are skipped when picking
      // the file.
      const bool isFolder = model->hasChildren(i);
      if (isFolder && !folder.isValid()) folder = i;
      if (!isFolder && !file.isValid() && !i.data().toString().startsWith('.')) file = i;
    }
    QVERIFY(folder.isValid() && file.isValid());
    // Down to a file inside the folder: it shows its size and time.
    Expand(view, folder);
    QVERIFY(model->rowCount(folder) > 0);

    using S = Qt::CheckState;
    // Checking a folder checks its children and marks each ancestor as partly checked. Checking a
    // loose file next to it still leaves srcRow partly checked.
    ToggleCheck(view, folder);
    QCOMPARE(CheckOf(folder), S::Checked);
    QCOMPARE(CheckOf(model->index(0, 0, folder)), S::Checked);
    QCOMPARE(CheckOf(srcRow), S::PartiallyChecked);
    QCOMPARE(CheckOf(session), S::PartiallyChecked);
    QCOMPARE(CheckOf(jobRow), S::PartiallyChecked);
    ToggleCheck(view, file);
    QCOMPARE(CheckOf(file), S::Checked);
    QCOMPARE(CheckOf(srcRow), S::PartiallyChecked);
    QCOMPARE(CheckOf(jobRow), S::PartiallyChecked);

    const fs::path alt = tmp / "alt" / "here";
    ChooseAlternate(page, alt);
    Child<QPushButton>(page, "cmdRestore")->click();
    QVERIFY(RunEndsDone(job));
    const fs::path folderPath = src / folder.data().toString().toStdString();
    const fs::path filePath = src / file.data().toString().toStdString();
    // An empty vector from CompareTrees means the trees match.
    QCOMPARE(test::CompareTrees(folderPath, alt / folderPath.relative_path()), std::vector<std::string>{});
    QCOMPARE(test::ReadFileBytes(alt / filePath.relative_path()), test::ReadFileBytes(filePath));
    // Only what was checked came back.
    size_t restored = 0;
    for (const auto& e : fs::recursive_directory_iterator(alt))
      if (e.is_regular_file()) ++restored;
    // The number of files under alt must equal the folder's file count plus the one loose file.
    QCOMPARE(restored, test::CountFiles(folderPath) + 1);
  }

  // A GUI media file is restored by the CLI, and a CLI media file is restored in the GUI.
  void GuiMediaRestoresWithCliAndBack() {
    test::TempDir tmp;
    HomeOverride home(tmp / "home");
    fs::create_directories(tmp / "home");
    const fs::path src = tmp / "src";
    test::MakeTree(src, 120000, 11);
    const fs::path guiData = tmp / "gui";
    {
      Program program(guiData);
      QVERIFY(BackupWithWizard(program, src, tmp / "media" / "gui.qvd"));
      program.Main()->close();  // writes config.dat
    }
    const fs::path alt = tmp / "by-cli";
    // The CLI restore also writes under alt plus src's path without its root.
    auto restore = test::RunCli({"--data-dir", guiData.string(), "restore", "Mouse", "--to", alt.string()});
    QVERIFY2(restore.exitCode == 0, restore.err.c_str());
    QCOMPARE(test::CompareTrees(src, alt / src.relative_path()), std::vector<std::string>{});

    // A media written by quillbay-cli, restored with the mouse.
    const fs::path cliData = tmp / "cli";
    test::JobSpec spec;
    spec.Name = "Cli";
    spec.Media = (tmp / "media" / "cli.qvd").string();
    spec.Folders = {src.string()};
    test::AddJob(cliData, spec);
    auto backup = test::RunCli({"--data-dir", cliData.string(), "backup", "Cli"});
    QVERIFY2(backup.exitCode == 0, backup.err.c_str());
    Program program(cliData);
    program.Main()->findChild<QToolButton*>("leftRestoreButton")->click();
    TfraRestore* page = program.Main()->RestorePage();
    QTreeView* view = page->Tree()->View();
    const QModelIndex session = view->model()->index(0, 0, view->model()->index(0, 0));
    // Checking the session row selects all of its content.
    ToggleCheck(view, session);
    const fs::path back = tmp / "by-gui";
    ChooseAlternate(page, back);
    Child<QPushButton>(page, "cmdRestore")->click();
    QVERIFY(RunEndsDone(program.Manager().Jobs[0].get()));
    QCOMPARE(test::CompareTrees(src, back / src.relative_path()), std::vector<std::string>{});
  }

  // Load Backup in a new GUI data folder imports one of the two sessions that the CLI wrote to one
  // media file.
  void LoadBackupImportsSessionsOfACliMedia() {
    test::TempDir tmp;
    HomeOverride home(tmp / "home");
    fs::create_directories(tmp / "home");
    const fs::path src = tmp / "src";
    test::MakeTree(src, 40000, 3);
    const fs::path cliData = tmp / "cli";
    const fs::path media = tmp / "media" / "cli.qvd";
    test::JobSpec spec;
    spec.Name = "Cli";
    spec.Media = media.string();
    spec.Folders = {src.string()};
    const std::string jobId = test::AddJob(cliData, spec);
    for (int i = 0; i < 2; ++i) QCOMPARE(test::RunCli({"--data-dir", cliData.string(), "backup", "Cli"}).exitCode, 0);
    const std::vector<std::string> sessions = test::SessionIds(cliData, jobId);
    QCOMPARE(sessions.size(), size_t(2));

    Program program(tmp / "gui");
    program.Main()->findChild<QToolButton*>("leftRestoreButton")->click();
    TfraRestore* page = program.Main()->RestorePage();
    // The new data folder has no jobs, so the tree has no rows before the import.
    QCOMPARE(page->Tree()->View()->model()->rowCount(), 0);
    ModalScript script;
    script.Then("OpenDialog", [&](QWidget* w) {
      // Typed into the name field, as a user would.
      w->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(media.string()));
      QMetaObject::invokeMethod(w, "accept");
    });
    std::string chosen;
    script.Then("fLoadBackup", [&](QWidget* w) {
      QTreeWidgetItem* job = Child<QTreeWidget>(w, "vstSessions")->topLevelItem(0);
      QCOMPARE(job->childCount(), 2);
      // Checks the second session; Chosen then holds only that one, and its ID is kept to compare
      // with the imported job.
      job->child(1)->setCheckState(0, Qt::Checked);
      const auto& picked = static_cast<TfLoadBackup*>(w)->Chosen();
      QCOMPARE(picked.size(), size_t(1));
      chosen = picked[0]->ID;
      Child<QPushButton>(w, "cmdLoad")->click();
    });
    Child<QPushButton>(page, "cmdLoadBackup")->click();
    QVERIFY(script.Done());
    TBackupManager& manager = program.Manager();
    QCOMPARE(manager.Jobs.size(), size_t(1));
    TCustomBackupJob* job = manager.Jobs[0].get();
    // The import keeps the CLI job's ID, name and media path, and brings only the checked session.
    QCOMPARE(job->ID, jobId);
    QCOMPARE(job->Name, std::string("Cli"));
    QCOMPARE(job->Sessions.size(), size_t(1));
    QCOMPARE(job->Sessions[0]->ID, chosen);
    QVERIFY(std::find(sessions.begin(), sessions.end(), chosen) != sessions.end());
    QCOMPARE(job->MediaFileName, media.string());
    // The Restore page shows the imported session at once, and it restores.
    QTreeView* view = page->Tree()->View();
    QCOMPARE(view->model()->rowCount(), 1);
    const QModelIndex session = view->model()->index(0, 0, view->model()->index(0, 0));
    QVERIFY(Walk(view, session, src).isValid());
    ToggleCheck(view, session);
    ChooseAlternate(page, tmp / "alt");
    Child<QPushButton>(page, "cmdRestore")->click();
    QVERIFY(RunEndsDone(job));
    QCOMPARE(test::CompareTrees(src, tmp / "alt" / src.relative_path()), std::vector<std::string>{});
  }

  // The second session of an incremental chain stores only the file that changed;
  // its tree still shows the whole folder as that run found it, each file with its
  // own length and time, and the unchanged file checked there comes back.
  void IncrementalSessionShowsAndRestoresItsUnchangedFile() {
    test::TempDir tmp;
    HomeOverride home(tmp / "home");
    fs::create_directories(tmp / "home");
    const fs::path src = tmp / "src";
    const fs::path kept = src / "kept.txt";
    const fs::path edited = src / "sub" / "edited.txt";
    fs::create_directories(edited.parent_path());
    test::WriteFileBytes(kept, "left as it was");
    test::WriteFileBytes(edited, "v1");
    // Access and modification times are both set to one fixed value with nanoseconds, so the
    // tree's modified column can be compared exactly.
    const timespec keptTime[2] = {{1'600'000'000, 250'000'000}, {1'600'000'000, 250'000'000}};
    QCOMPARE(::utimensat(AT_FDCWD, kept.c_str(), keptTime, 0), 0);
    Program program(tmp / "data");
    TCustomBackupJob* job = program.Manager().NewJob();
    job->Name = "Chain";
    job->MediaFileName = (tmp / "media" / "chain.qvd").string();
    // Incremental with append: the second run adds a session to the same media file.
    job->BackupType = TBackupType::bstIncremental;
    job->MediaHandle = TMediaHandle::mhAppend;
    job->AddUserFolder(src.string());
    job->Backup(false);
    QVERIFY(RunEndsDone(job));
    const std::string changed = "the second version, longer";
    test::WriteFileBytes(edited, changed);
    job->Backup(false);
    QVERIFY(RunEndsDone(job));
    QCOMPARE(job->Sessions.size(), size_t(2));
    const std::string second = job->Sessions[1]->ID;
    {
      // The second session's own folder holds the changed file alone.
      TCustomBackupMedia* media = job->GetMedia();
      // The address of `second` is passed as the owner to Open, CollectFiles, Release and Close.
      const void* owner = &second;
      QVERIFY(media->Open(owner, job->GetCompressionLevel(), TMediaHandle::mhOpenForScan));
      std::vector<std::string> stored;
      int64_t total = 0;
      // Lists the files stored under the second session's prefix, its ID followed by a backslash.
      media->CollectFiles(owner, stored, "*.*", second + "\\", total);
      media->Release(owner);
      media->Close(owner);
      // The second session stores the edited file alone.
      QCOMPARE(stored, std::vector<std::string>{TableItemPath(second, edited.string())});
    }

    program.Main()->findChild<QToolButton*>("leftRestoreButton")->click();
    TfraRestore* page = program.Main()->RestorePage();
    QTreeView* view = page->Tree()->View();
    QAbstractItemModel* model = view->model();
    const QModelIndex session = model->index(1, 0, model->index(0, 0));
    const QModelIndex srcRow = Walk(view, session, src);
    QVERIFY(srcRow.isValid());
    const QModelIndex keptRow = ChildNamed(view, srcRow, "kept.txt");
    const QModelIndex editedRow = ChildNamed(view, ChildNamed(view, srcRow, "sub"), "edited.txt");
    QVERIFY(keptRow.isValid() && editedRow.isValid());
    auto column = [](const QModelIndex& i, int c) { return i.siblingAtColumn(c).data().toString(); };
    // kept.txt shows its 14 bytes ("left as it was") and the time set by utimensat, even though
    // the second session does not store it.
    QCOMPARE(column(keptRow, TRestoreTreeModel::colSize), QString::fromStdString(FormatSize(14)));
    QCOMPARE(column(editedRow, TRestoreTreeModel::colSize), QString::fromStdString(FormatSize(changed.size())));
    QCOMPARE(column(keptRow, TRestoreTreeModel::colModified),
             QString::fromStdString(DateTimeToText(UnixToDateTime(1'600'000'000, 250'000'000))));

    ToggleCheck(view, keptRow);
    const fs::path alt = tmp / "alt";
    ChooseAlternate(page, alt);
    Child<QPushButton>(page, "cmdRestore")->click();
    QVERIFY(RunEndsDone(job));
    // The restore plans only the kept file's table path in the second session, so the edited file
    // is not written.
    QCOMPARE(job->Sessions[1]->FilesToRestore, std::set<std::string>{TableItemPath(second, kept.string())});
    QCOMPARE(test::ReadFileBytes(alt / kept.relative_path()), std::string("left as it was"));
    QVERIFY(!fs::exists(alt / edited.relative_path()));
  }
};

QTEST_MAIN(GuiRoundTripTest)
#include "GuiRoundTripTest.moc"
