// "From Off-site Copy..." on the Restore page: a job whose server is a file://
// folder is backed up by a first program run (the engine sends the off-site copy),
// its media file is lost, and a second program run fetches the copy and loads it.
// Also where the fetched file goes, the failures, and the progress window's worker
// thread and Cancel.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <random>

#include "EngineShell.h"
#include "JobUiTestSupport.h"
#include "UiTestSupport.h"
#include "model/BackupManager.h"
#include "support/TempDir.h"
#include "ui/BackupMain.h"
#include "ui/pages/RestorePage.h"
#include "ui/restore/FetchProgress.h"
#include "ui/restore/OffsiteFetch.h"
#include "ui/restore/RestoreFolderSelection.h"

using namespace qb;
using namespace qb::ui;
using namespace qb::uitest;
namespace fs = std::filesystem;

namespace {

template <class T>
T* Child(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(name);
  if (!c) qFatal("no child %s", name);
  return c;
}

void CloseProgressWindows() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "fProgress" && w->isVisible()) w->close();
}

// A media file whose job keeps its off-site copy in a folder, made by a real
// backup in a first program run; then the media file is gone, as with a lost disk.
struct LostMedia {
  test::TempDir tmp;
  HomeOverride home{tmp / "home"};
  fs::path src = tmp / "src";
  fs::path media = tmp / "media" / "remote.qvd";
  fs::path store = tmp / "store";
  std::string mediaBytes;  // the media file as the backup left it
  std::string jobId, sessionId;

  std::string StoreUrl() const { return "file://" + store.string(); }
  fs::path CopyFolder() const { return store / "remote.qvd.offsite"; }

  // False when the backup or its off-site copy failed.
  bool Make() {
    for (const fs::path& dir : {tmp / "home", src / "sub", media.parent_path(), store}) fs::create_directories(dir);
    test::WriteFileBytes(src / "a.txt", "the first file");
    // Random bytes over a piece: the copy has more than one.
    std::mt19937 rng(7);
    std::string noise(1536 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    test::WriteFileBytes(src / "sub" / "noise.bin", noise);
    {
      EngineShell running(tmp / "first");
      TCustomBackupJob* job = running.Shell().MainWindow()->Manager().NewJob();
      job->Name = "Remote";
      job->MediaFileName = media.string();
      job->AddUserFolder(src.string());
      job->BackupTo = TBackupTo::btFTP;
      job->FTPServerName = StoreUrl();
      job->Backup(false);
      if (!QTest::qWaitFor([&] { return !job->Engine; }, 60000)) return false;
      CloseProgressWindows();
      if (job->Sessions.size() != 1) return false;
      jobId = job->ID;
      sessionId = job->Sessions[0]->ID;
    }
    if (!fs::exists(CopyFolder() / "manifest")) return false;
    mediaBytes = test::ReadFileBytes(media);
    fs::remove(media);
    return true;
  }
};

// The second program run: the job made again on a new data folder (a new ID), with
// the same media file name and server; the Restore page shown.
struct SecondRun {
  EngineShell running;
  TfBackupMain* main;
  TCustomBackupJob* job;

  SecondRun(const LostMedia& lost, const fs::path& data) : running(data), main(running.Shell().MainWindow()) {
    job = main->Manager().NewJob();
    job->Name = "Again";
    job->MediaFileName = lost.media.string();
    job->BackupTo = TBackupTo::btFTP;
    job->FTPServerName = lost.StoreUrl();
    main->findChild<QToolButton*>("leftRestoreButton")->click();
  }
  TBackupManager& Manager() const { return main->Manager(); }
  void ClickFromOffsite() const { Child<QPushButton>(main->RestorePage(), "cmdFromOffsite")->click(); }
  // Only the job made again, without sessions: nothing was loaded.
  bool NothingLoaded() const { return Manager().Jobs.size() == 1 && job->Sessions.empty(); }
};

// Ticks every session of the Load Backup dialog and loads them.
void LoadAllSessions(QWidget* w) {
  auto* tree = Child<QTreeWidget>(w, "vstSessions");
  for (int j = 0; j < tree->topLevelItemCount(); ++j)
    for (int s = 0; s < tree->topLevelItem(j)->childCount(); ++s)
      tree->topLevelItem(j)->child(s)->setCheckState(0, Qt::Checked);
  Child<QPushButton>(w, "cmdLoad")->click();
}

// Types `file` into the save dialog and accepts it.
ModalScript::Action SaveAs(const fs::path& file) {
  return [file](QWidget* w) {
    w->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(file.string()));
    QMetaObject::invokeMethod(w, "accept");
  };
}

}  // namespace

class OffsiteFetchTest : public QObject {
  Q_OBJECT

 private slots:
  void FetchedCopyReplacesTheLostMediaAndLoadsItsSession() {
    LostMedia lost;
    QVERIFY(lost.Make());
    SecondRun run(lost, lost.tmp / "second");
    QStringList jobs;
    ModalScript script;
    script
        .Then("fChooseOffsiteJob",
              [&jobs](QWidget* w) {
                auto* list = Child<QComboBox>(w, "cmbJob");
                for (int i = 0; i < list->count(); ++i) jobs << list->itemText(i);
                Child<QPushButton>(w, "cmdOK")->click();
              })
        .Then("fLoadBackup", LoadAllSessions);
    run.ClickFromOffsite();
    QVERIFY(script.Done());
    QCOMPARE(jobs, QStringList{"Again  (" + QString::fromStdString(lost.StoreUrl()) + ")"});
    // The fetched file is the media file the backup wrote, where it was.
    QCOMPARE(test::ReadFileBytes(lost.media), lost.mediaBytes);
    QVERIFY(!Exists(lost.media.string() + ".part"));
    TCustomBackupJob* loaded = run.Manager().FindJob(lost.jobId);
    QVERIFY(loaded);
    QCOMPARE(loaded->Name, std::string("Remote"));
    QCOMPARE(loaded->Sessions.size(), size_t(1));
    QCOMPARE(loaded->Sessions[0]->ID, lost.sessionId);
    QCOMPARE(loaded->Sessions[0]->MediaFileName, lost.media.string());
    // The Restore page lists the loaded session and the backed-up folder in it.
    QAbstractItemModel* model = run.main->RestorePage()->Tree()->View()->model();
    QModelIndex jobRow;
    for (int r = 0; r < model->rowCount(); ++r)
      if (model->index(r, 0).data().toString() == "Remote") jobRow = model->index(r, 0);
    QVERIFY(jobRow.isValid());
    QCOMPARE(model->rowCount(jobRow), 1);
  }

  // Where the fetched file goes when the job's media file is there: a file picked
  // in the save dialog; one that is there is replaced only on Yes.
  void TargetThatExistsIsReplacedOnlyOnYes_data() {
    QTest::addColumn<bool>("pickExisting");
    QTest::addColumn<int>("answer");
    QTest::newRow("new file") << false << int(QMessageBox::NoButton);
    QTest::newRow("existing file, No") << true << int(QMessageBox::No);
    QTest::newRow("existing file, Yes") << true << int(QMessageBox::Yes);
  }
  void TargetThatExistsIsReplacedOnlyOnYes() {
    QFETCH(bool, pickExisting);
    QFETCH(int, answer);
    LostMedia lost;
    QVERIFY(lost.Make());
    // The job's media file is back (an older one, say): it is never touched.
    test::WriteFileBytes(lost.media, "an older media file");
    const fs::path target = lost.tmp / "elsewhere" / "fetched.qvd";
    fs::create_directories(target.parent_path());
    if (pickExisting) test::WriteFileBytes(target, "kept unless replaced");
    SecondRun run(lost, lost.tmp / "second");

    std::vector<QString> questions;
    ModalScript script;
    script.Then("fChooseOffsiteJob", Click("cmdOK")).Then("SaveFetchedDialog", SaveAs(target));
    if (pickExisting) script.Then("MessageBox", PressMessageButton(answer, &questions));
    const bool fetched = answer != QMessageBox::No;
    if (fetched) script.Then("fLoadBackup", LoadAllSessions);
    run.ClickFromOffsite();
    QVERIFY(script.Done());

    QCOMPARE(test::ReadFileBytes(lost.media), std::string("an older media file"));
    if (pickExisting) {
      QCOMPARE(questions.size(), size_t(1));
      QVERIFY2(questions[0].contains(QString::fromStdString(target.string())) && questions[0].contains("Replace"),
               qPrintable(questions[0]));
    }
    if (!fetched) {
      QCOMPARE(test::ReadFileBytes(target), std::string("kept unless replaced"));
      QVERIFY(run.NothingLoaded());
      return;
    }
    QCOMPARE(test::ReadFileBytes(target), lost.mediaBytes);
    TCustomBackupJob* loaded = run.Manager().FindJob(lost.jobId);
    QVERIFY(loaded);
    QCOMPARE(loaded->Sessions.size(), size_t(1));
    QCOMPARE(loaded->Sessions[0]->MediaFileName, target.string());
  }

  // A fetch that fails says why, leaves no media file and loads nothing.
  void FailedFetchShowsTheReasonAndLoadsNothing_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no copy in the folder") << "empty"
                                           << "holds no copy of \"remote.qvd\"";
    QTest::newRow("damaged piece") << "piece"
                                   << "the piece remote.qvd.offsite/chunks/";
    QTest::newRow("damaged manifest") << "manifest"
                                      << "the manifest remote.qvd.offsite/manifest is damaged";
    QTest::newRow("folder gone") << "gone"
                                 << "does not exist";
  }
  void FailedFetchShowsTheReasonAndLoadsNothing() {
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    LostMedia lost;
    QVERIFY(lost.Make());
    if (fault == "empty") {
      fs::remove_all(lost.CopyFolder());
    } else if (fault == "gone") {
      fs::remove_all(lost.store);
    } else {
      fs::path file = lost.CopyFolder() / "manifest";
      if (fault == "piece") file = fs::directory_iterator(lost.CopyFolder() / "chunks")->path();
      std::string bytes = test::ReadFileBytes(file);
      bytes[bytes.size() / 2] ^= 0x20;
      test::WriteFileBytes(file, bytes);
    }
    SecondRun run(lost, lost.tmp / "second");
    std::vector<QString> texts;
    ModalScript script;
    script.Then("fChooseOffsiteJob", Click("cmdOK")).Then("MessageBox", PressMessageButton(QMessageBox::Ok, &texts));
    run.ClickFromOffsite();
    QVERIFY(script.Done());
    QCOMPARE(texts.size(), size_t(1));
    const QString prefix =
        "Fetching the off-site copy of \"Again\" from " + QString::fromStdString(lost.StoreUrl()) + " failed: ";
    QVERIFY2(texts[0].startsWith(prefix) && texts[0].size() > prefix.size() && texts[0].contains(reason),
             qPrintable(texts[0]));
    QVERIFY(!Exists(lost.media));
    QVERIFY(run.NothingLoaded());
  }

  // Nothing to fetch from, or a run writing the media file: a message says so.
  void RefusedFetchSaysWhy_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("text");
    QTest::newRow("no job keeps a copy") << "ftps://ftp.example.org" << false << "No job keeps an off-site copy.";
    QTest::newRow("the job is running")
        << "file:///nonexistent/store" << true
        << "The job \"Busy\" is running; fetch its off-site copy when the run has ended.";
  }
  void RefusedFetchSaysWhy() {
    QFETCH(QString, server);
    QFETCH(bool, running);
    QFETCH(QString, text);
    test::TempDir tmp;
    HomeOverride home(tmp.path());
    EngineShell shell(tmp / "data");
    TfBackupMain* main = shell.Shell().MainWindow();
    TCustomBackupJob* job = main->Manager().NewJob();
    job->Name = "Busy";
    job->MediaFileName = (tmp / "busy.qvd").string();
    job->BackupTo = TBackupTo::btFTP;
    job->FTPServerName = server.toStdString();
    // A run that was never started: the job only looks busy.
    if (running) job->Engine = std::make_shared<FakeEngine>(shell.Shell().RunHost(), FakeEngine::Script());
    main->findChild<QToolButton*>("leftRestoreButton")->click();
    std::vector<QString> texts;
    ModalScript script;
    if (running) script.Then("fChooseOffsiteJob", Click("cmdOK"));
    script.Then("MessageBox", PressMessageButton(QMessageBox::Ok, &texts));
    Child<QPushButton>(main->RestorePage(), "cmdFromOffsite")->click();
    QVERIFY(script.Done());
    job->Engine.reset();
    QCOMPARE(texts.size(), size_t(1));
    QVERIFY2(texts[0].startsWith(text), qPrintable(texts[0]));
    QCOMPARE(main->Manager().Jobs.size(), size_t(1));
    QVERIFY(job->Sessions.empty());
    QVERIFY(!Exists(tmp / "busy.qvd.part"));
  }

  // The work runs off the GUI thread; the window shows its last count when it ends.
  void ProgressWindowRunsTheWorkOnAWorkerThread() {
    TfFetchProgress window;
    QThread* workThread = nullptr;
    const bool cancelled =
        window.Run("Fetching", [&](const std::atomic<bool>&, const std::function<void(uint64_t, uint64_t)>& progress) {
          workThread = QThread::currentThread();
          progress(1024 * 1024, 4 * 1024 * 1024);
          progress(3 * 1024 * 1024, 4 * 1024 * 1024);
        });
    QVERIFY(!cancelled);
    QVERIFY(workThread && workThread != QThread::currentThread());
    QCOMPARE(Child<QLabel>(&window, "lblBytes")->text(), QString("Fetched 3.00 MB of 4.00 MB"));
    QVERIFY(!window.isVisible());
  }

  // Cancel sets the flag the work polls; the window stays until the work returns.
  void CancelSetsTheFlagAndWaitsForTheWork() {
    TfFetchProgress window;
    std::atomic<bool> sawCancel{false};
    ModalScript script;
    bool stillShownAfterCancel = false;
    script.Then("fFetchProgress", [&](QWidget* w) {
      Child<QPushButton>(w, "cmdCancel")->click();
      stillShownAfterCancel = w->isVisible() && !Child<QPushButton>(w, "cmdCancel")->isEnabled();
    });
    const bool cancelled =
        window.Run("Fetching", [&](const std::atomic<bool>& cancel, const std::function<void(uint64_t, uint64_t)>&) {
          sawCancel = FakeEngine::WaitFor(cancel);
        });
    QVERIFY(script.Done());
    QVERIFY(cancelled);
    QVERIFY(sawCancel);
    QVERIFY(stillShownAfterCancel);
    QVERIFY(!window.isVisible());
  }
};

QTEST_MAIN(OffsiteFetchTest)
#include "OffsiteFetchTest.moc"
