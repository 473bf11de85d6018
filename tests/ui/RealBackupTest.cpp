// A real backup from the desktop program: the backup engine reports to the progress
// window through the Qt run host.

#include <QApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <random>

#include "EngineShell.h"
#include "UiTestSupport.h"
#include "engine/BackupEngine.h"
#include "engine/media/BackupMedia.h"
#include "model/BackupManager.h"
#include "support/TempDir.h"
#include "ui/AppShell.h"
#include "ui/BackupMain.h"
#include "ui/DesktopNotifier.h"
#include "ui/ProgressWindow.h"
#include "ui/QtRunHost.h"

using namespace qb;
using namespace qb::ui;
namespace fs = std::filesystem;

namespace {

// The visible progress window of the one run, or null.
TfProgress* ProgressWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "fProgress" && w->isVisible()) return qobject_cast<TfProgress*>(w);
  return nullptr;
}

// Files of random bytes: at maximum compression a backup of them takes seconds.
constexpr int kSlowFiles = 16;
void MakeSlowSource(const fs::path& folder) {
  fs::create_directories(folder);
  std::mt19937 rng(5);
  for (int i = 0; i < kSlowFiles; ++i) {
    std::string bytes(256 * 1024, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    test::WriteFileBytes(folder / (std::to_string(i) + ".bin"), bytes);
  }
}

}  // namespace

class RealBackupTest : public QObject {
  Q_OBJECT

 private slots:
  // However the program ends, a run still going on is cancelled and waited for
  // first, and config.dat records the session it made.
  void EndingTheProgramCancelsTheRunAndWaitsForIt_data() {
    QTest::addColumn<QString>("ending");
    QTest::newRow("main window closed") << "close";
    QTest::newRow("desktop session ends") << "session";
    QTest::newRow("event loop ends") << "loop";
  }
  void EndingTheProgramCancelsTheRunAndWaitsForIt() {
    QFETCH(QString, ending);
    test::TempDir dir;
    MakeSlowSource(dir / "source");
    uitest::EngineShell running(dir / "data");
    TAppShell& shell = running.Shell();
    TBackupManager& manager = shell.MainWindow()->Manager();
    TCustomBackupJob* job = manager.NewJob();
    job->Name = "Slow";
    job->MediaFileName = (dir / "slow.qvd").string();
    job->CompressionType = TCompressionType::ctMaximizeCompression;
    job->AddUserFolder((dir / "source").string());
    const std::string jobId = job->ID;

    job->Backup(false);
    QTRY_VERIFY_WITH_TIMEOUT(ProgressWindow(), 10000);
    TfProgress* window = ProgressWindow();
    auto processed = [&] { return window->findChild<QLineEdit*>("edProcessedFiles")->text().toInt(); };
    QTRY_VERIFY_WITH_TIMEOUT(processed() >= 1, 20000);
    QVERIFY(job->Engine);

    if (ending == "close") {
      QVERIFY(shell.MainWindow()->close());
    } else if (ending == "session") {
      shell.CommitSessionData();
    } else {
      QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
      QCOMPARE(QApplication::exec(), 0);
    }
    // Ended before control came back, cancelled between two files.
    QVERIFY(!job->Engine);
    QVERIFY(!window->Running());
    const auto& report = window->Report();
    QVERIFY(std::find(report.begin(), report.end(), "Backup Canceled") != report.end());
    QVERIFY(processed() < kSlowFiles);

    TManagerOptions saved;
    saved.DataDir = dir / "data";
    TBackupManager onDisk(saved);
    onDisk.Load();
    TCustomBackupJob* savedJob = onDisk.FindJob(jobId);
    QVERIFY(savedJob);
    QCOMPARE(savedJob->Sessions.size(), size_t(1));
  }

  // The session ends while a run waits for an answer to its prompt: this thread is
  // inside the prompt's event loop, so the run cannot end before the handler
  // returns. The handler does not wait for it; the prompt is answered "cancel".
  void SessionEndWhileARunAsksReturnsAndTheRunEnds() {
    test::TempDir dir;
    fs::create_directories(dir / "source");
    test::WriteFileBytes(dir / "source" / "a.txt", "alpha");
    uitest::EngineShell running(dir / "data");
    TAppShell& shell = running.Shell();
    TCustomBackupJob* job = shell.MainWindow()->Manager().NewJob();
    job->MediaFileName = (dir / "ask.qvd").string();
    job->AddUserFolder((dir / "source").string());
    job->Backup(false);
    QTRY_VERIFY_WITH_TIMEOUT(!job->Engine, 20000);
    QCOMPARE(job->Sessions.size(), size_t(1));

    job->MediaHandle = TMediaHandle::mhAsk;
    const std::string mediaBefore = test::ReadFileBytes(dir / "ask.qvd");
    bool returned = false, promptClosed = false;
    uitest::ModalScript script;
    script.Then("fOverwriteMedia", [&](QWidget* prompt) {
      shell.CommitSessionData();
      returned = true;
      promptClosed = !prompt->isVisible();
    });
    job->Backup(false);
    QTRY_VERIFY_WITH_TIMEOUT(returned, 20000);
    QVERIFY(promptClosed);
    QTRY_VERIFY_WITH_TIMEOUT(!job->Engine, 20000);
    // Not overwritten: the earlier session is all there is.
    QCOMPARE(job->Sessions.size(), size_t(1));
    QCOMPARE(test::ReadFileBytes(dir / "ask.qvd"), mediaBefore);
  }

  // Cancelled with its own button: the window says so, its bars stay where the
  // run stopped, and Enter opens the report.
  void CancelledRunSaysCanceled() {
    test::TempDir dir;
    MakeSlowSource(dir / "source");
    uitest::EngineShell running(dir / "data");
    TBackupManager& manager = running.Shell().MainWindow()->Manager();
    TCustomBackupJob* job = manager.NewJob();
    job->Name = "Slow";
    job->MediaFileName = (dir / "slow.qvd").string();
    job->CompressionType = TCompressionType::ctMaximizeCompression;
    job->AddUserFolder((dir / "source").string());
    job->Backup(false);
    QTRY_VERIFY_WITH_TIMEOUT(ProgressWindow(), 10000);
    TfProgress* window = ProgressWindow();
    auto field = [&](const char* name) { return window->findChild<QLineEdit*>(name)->text(); };
    QTRY_VERIFY_WITH_TIMEOUT(field("edProcessedFiles").toInt() >= 1, 20000);
    window->findChild<QPushButton*>("cmdCancel")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!job->Engine, 20000);
    QVERIFY(!window->Running());
    QCOMPARE(field("edStatus"), QString("Canceled"));
    QVERIFY(field("edProcessedFiles").toInt() < kSlowFiles);
    QVERIFY(window->findChild<QProgressBar*>("pbThisMediaProgress")->value() < 100);
    QVERIFY(window->findChild<QPushButton*>("cmdReport")->isDefault());
  }

  // A backup the scheduler started that ends with errors (a source folder has
  // gone) is told on the desktop, once; a clean scheduled backup is not, nor is a
  // failing one the user started. Without a notification service on the bus the
  // tray icon shows it.
  void ScheduledBackupWithErrorsNotifiesOnce() {
    test::TempDir dir;
    fs::create_directories(dir / "source");
    test::WriteFileBytes(dir / "source" / "a.txt", "alpha");
    uitest::EngineShell running(dir / "data");
    TAppShell& shell = running.Shell();
    // A connection that was never made: the service is not there.
    shell.Notifier().SetBusConnection("quillbay-test-no-bus");
    struct Shown {
      TDesktopNotifier::TWay way;
      QString title, text;
    };
    std::vector<Shown> shown;
    connect(&shell.Notifier(), &TDesktopNotifier::Shown, this,
            [&](TDesktopNotifier::TWay way, const QString& title, const QString& text) {
              shown.push_back({way, title, text});
            });
    TCustomBackupJob* job = shell.MainWindow()->Manager().NewJob();
    job->Name = "Nightly";
    job->MediaFileName = (dir / "nightly.qvd").string();
    job->AddUserFolder((dir / "source").string());
    auto runToTheEnd = [&](bool scheduled) {
      if (scheduled)
        job->Scheduler().Execute();
      else
        job->Backup(false);
      QTRY_VERIFY_WITH_TIMEOUT(!job->Engine, 20000);
      TBackupEngine::WaitForAllRuns();
      QApplication::processEvents();
    };

    runToTheEnd(true);
    QCOMPARE(job->Sessions.size(), size_t(1));
    QCOMPARE(shown.size(), size_t(0));

    job->AddUserFolder((dir / "unplugged").string());
    runToTheEnd(false);
    QCOMPARE(job->Sessions.size(), size_t(2));
    QCOMPARE(shown.size(), size_t(0));

    runToTheEnd(true);
    QCOMPARE(job->Sessions.size(), size_t(3));
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].way, TDesktopNotifier::TWay::Tray);
    QCOMPARE(shown[0].title, QString("Quillbay"));
    QCOMPARE(shown[0].text, QString("Backup job \"Nightly\" ended with errors. See the report."));
  }

  void BackupShowsTotalsAndReport() {
    test::TempDir dir;
    const fs::path source = dir / "source";
    fs::create_directories(source / "sub");
    test::WriteFileBytes(source / "a.txt", std::string(3000, 'a'));
    test::WriteFileBytes(source / "sub" / "b.txt", std::string(5000, 'b'));

    TAppShellOptions options;
    options.DataDir = dir / "data";
    TAppShell shell(options);
    InstallBackupEngine(shell.RunHost());
    InstallBackupMediaFactory();
    shell.Start();
    TBackupManager& manager = shell.MainWindow()->Manager();
    TCustomBackupJob* job = manager.NewJob();
    job->Name = "Source";
    job->MediaFileName = (dir / "source.qvd").string();
    job->AddUserFolder(source.string());

    job->Backup(false);
    QTRY_VERIFY_WITH_TIMEOUT(job->Engine == nullptr, 20000);
    TBackupEngine::WaitForAllRuns();

    TfProgress* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "fProgress" && w->isVisible()) window = qobject_cast<TfProgress*>(w);
    QVERIFY(window);
    auto field = [&](const char* name) { return window->findChild<QLineEdit*>(name)->text(); };
    QCOMPARE(window->windowTitle(), QString("Backup Files ..."));
    QCOMPARE(field("edStatus"), QString("Done ..."));
    QCOMPARE(field("edMediaName"), QString("source.qvd"));
    QCOMPARE(field("edProcessedFiles"), QString("2"));
    QCOMPARE(field("edEstimatedFiles"), QString("2"));
    QCOMPARE(field("edEstimatedBytes"), QString("7.81 KB"));
    QVERIFY(window->findChild<QPushButton*>("cmdReport")->isEnabled());
    QVERIFY(!window->Report().empty());
    QCOMPARE(job->Sessions.size(), size_t(1));
    QVERIFY(uitest::Exists(dir / "source.qvd"));
    SetEngineFactory(nullptr);
  }
};

QTEST_MAIN(RealBackupTest)
#include "RealBackupTest.moc"
