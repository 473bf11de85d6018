// CD/DVD jobs in the desktop program: after the backup the run host hands the media
// file to the burning dialog, which burns it to an ISO image through the burner
// program's stdio: pseudo-drive. Real engine, real media files, real burner.

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>

#include "EngineShell.h"
#include "IsoImage.h"
#include "UiTestSupport.h"
#include "model/BackupManager.h"
#include "support/TempDir.h"
#include "ui/BackupMain.h"
#include "ui/ProgressWindow.h"
#include "ui/QtRunHost.h"

using namespace qb;
using namespace qb::ui;
namespace fs = std::filesystem;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

TfProgress* ProgressWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "fProgress" && w->isVisible()) return qobject_cast<TfProgress*>(w);
  return nullptr;
}

QWidget* BurningDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "fBurning") return w;
  return nullptr;
}

// A CD job over two files of a source folder, writing to DIR/cd.qvd.
TCustomBackupJob* NewCdJob(TAppShell& shell, const test::TempDir& dir) {
  const fs::path source = dir / "source";
  fs::create_directories(source);
  test::WriteFileBytes(source / "a.bin", test::PatternBytes(70000, 1));
  test::WriteFileBytes(source / "b.txt", "beta");
  TCustomBackupJob* job = shell.MainWindow()->Manager().NewJob();
  job->Name = "Disc";
  job->MediaFileName = (dir / "cd.qvd").string();
  job->BackupTo = TBackupTo::btCD;
  job->AddUserFolder(source.string());
  return job;
}

// Types `file` into the next file dialog that comes up and accepts it.
void AnswerNextFileDialog(const QString& file) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, file] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) name->setText(file);
    QMetaObject::invokeMethod(dialog, "accept");
  });
  timer->start();
}

// Clicks the dialog's burn button and waits for the burn to end; its result code.
int Burn(QWidget* dialog, const char* button) {
  QSignalSpy finished(dialog, SIGNAL(OperationFinished(int)));
  dialog->findChild<QPushButton*>(button)->click();
  if (!QTest::qWaitFor([&] { return finished.count() == 1; }, 60000)) return -1;
  return finished[0][0].toInt();
}

QString Status(TfProgress* window) { return window->findChild<QLineEdit*>("edStatus")->text(); }

std::vector<std::string> ErrorLines(TfProgress* window) {
  std::vector<std::string> errors;
  for (const auto& line : window->Report())
    if (line.rfind("Error: ", 0) == 0) errors.push_back(line);
  return errors;
}

}  // namespace

class BurnHandOverTest : public QObject {
  Q_OBJECT

  // The burner program seen by the program under test: the real one, behind a bus
  // without drives, so no machine's disc drive is ever written and every machine
  // lists the same drives.
  std::unique_ptr<test::TempDir> m_tools;

 private slots:
  void initTestCase() {
    const QString real = QStandardPaths::findExecutable("xorriso");
    if (real.isEmpty()) QFAIL("xorriso is missing: install the Debian package xorriso");
    m_tools = std::make_unique<test::TempDir>();
    const fs::path fake =
        test::WriteFakeProgram(m_tools->path(),
                               "case \"$*\" in\n"
                               "  *-devices*) echo \"I:1: xorriso : SORRY : No drives found\"; exit 32 ;;\n"
                               "esac\n"
                               "exec '" +
                                   real.toStdString() + "' \"$@\"\n");
    fs::rename(fake, m_tools->path() / "xorriso");
    qputenv("PATH", QByteArray(m_tools->path().c_str()) + ":" + qgetenv("PATH"));
  }

  // The backup ends in the burning dialog with the media file as the disc's one
  // file; the progress window steps back while it is open. Burned to an image, the
  // disc holds the media file byte for byte and the run ends as a success.
  void CdJobBurnsItsMediaFileToAnImage() {
    test::TempDir dir;
    uitest::EngineShell running(dir / "data");
    TCustomBackupJob* job = NewCdJob(running.Shell(), dir);
    const fs::path image = dir / "disc.iso";

    bool progressOnTop = true;
    QStringList project;
    bool cdButtonOnly = false;
    int burnCode = -1;
    uitest::ModalScript script;
    script.Then("fBurning", [&](QWidget* dialog) {
      const auto close = qScopeGuard([dialog] { qobject_cast<QDialog*>(dialog)->reject(); });
      TfProgress* progress = ProgressWindow();
      QVERIFY(progress);
      progressOnTop = progress->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      QTreeWidgetItem* root = dialog->findChild<QTreeWidget*>("Tree")->topLevelItem(0);
      for (int i = 0; i < root->childCount(); ++i) project << root->child(i)->text(0);
      cdButtonOnly = !dialog->findChild<QPushButton*>("cmdBurnISO")->isHidden() &&
                     dialog->findChild<QPushButton*>("cmdBurnUDF")->isHidden();
      auto* drives = dialog->findChild<QComboBox*>("cmbDrives");
      AnswerNextFileDialog(Q(image));
      drives->setCurrentIndex(drives->count() - 1);
      QCOMPARE(drives->currentIndex(), drives->count() - 1);
      burnCode = Burn(dialog, "cmdBurnISO");
    });
    job->Backup(false);
    QTRY_VERIFY_WITH_TIMEOUT(!job->Engine, 90000);
    QVERIFY(script.Done());

    QCOMPARE(project, QStringList{"cd.qvd"});
    QVERIFY(cdButtonOnly);
    QVERIFY(!progressOnTop);
    QCOMPARE(burnCode, 0);
    TfProgress* window = ProgressWindow();
    QVERIFY(window);  // back after the dialog, on top again
    QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(Status(window), QString("Done ..."));
    QVERIFY(ErrorLines(window).empty());
    QCOMPARE(job->Sessions.size(), size_t(1));

    const fs::path out = dir / "out";
    fs::create_directories(out);
    std::string log;
    QCOMPARE(test::ExtractImage(image, out, &log), 0);
    QVERIFY2(uitest::Exists(out / "cd.qvd"), log.c_str());
    const std::string media = test::ReadFileBytes(dir / "cd.qvd");
    QVERIFY(media.size() > 1000);
    QVERIFY(test::ReadFileBytes(out / "cd.qvd") == media);
  }

  // When no burn of the media file succeeds the run does not end as a success: its
  // report says the media file was not burned, and why.
  void MediaNotBurnedEndsTheRunWithErrors_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("reason");
    QTest::newRow("closed without a burn") << "close"
                                           << "the burning window was closed without a burn.";
    // No drive chosen (the bus has none).
    QTest::newRow("burn failed") << "fail"
                                 << "Burning failed - error 3 (";
    QTest::newRow("program ends meanwhile") << "end"
                                            << "the burning window was closed without a burn.";
  }
  void MediaNotBurnedEndsTheRunWithErrors() {
    QFETCH(QString, how);
    QFETCH(QString, reason);
    test::TempDir dir;
    uitest::EngineShell running(dir / "data");
    TAppShell& shell = running.Shell();
    TCustomBackupJob* job = NewCdJob(shell, dir);

    int burnCode = -1;
    bool closedByEnd = false;
    uitest::ModalScript script;
    script.Then("fBurning", [&](QWidget* dialog) {
      const auto close = qScopeGuard([dialog] { qobject_cast<QDialog*>(dialog)->reject(); });
      if (how == "fail") burnCode = Burn(dialog, "cmdBurnISO");
      if (how == "end") {
        shell.CommitSessionData();
        closedByEnd = !dialog->isVisible();
      }
    });
    job->Backup(false);
    QTRY_VERIFY_WITH_TIMEOUT(!job->Engine, 90000);
    QVERIFY(script.Done());
    if (how == "fail") QCOMPARE(burnCode, 3);
    if (how == "end") QVERIFY(closedByEnd);

    TfProgress* window = ProgressWindow();
    QVERIFY(window);
    QCOMPARE(Status(window), QString("Done, the media file was not burned"));
    const auto errors = ErrorLines(window);
    QCOMPARE(errors.size(), size_t(1));
    const std::string expected = "Error: The media file was not burned: " + reason.toStdString();
    QVERIFY2(errors[0].rfind(expected, 0) == 0, errors[0].c_str());
    // The backup itself stands.
    QCOMPARE(job->Sessions.size(), size_t(1));
  }

  // Nobody is there (the program or the session is ending): no dialog comes up and
  // the run's report says the media file was not burned.
  void UnattendedRunShowsNoDialog() {
    test::TempDir dir;
    uitest::EngineShell running(dir / "data");
    TAppShell& shell = running.Shell();
    TCustomBackupJob* job = NewCdJob(shell, dir);
    shell.RunHost().SetUnattended(true);
    job->Backup(false);
    QTRY_VERIFY_WITH_TIMEOUT(!job->Engine, 90000);
    shell.RunHost().SetUnattended(false);
    QVERIFY(!BurningDialog());
    TfProgress* window = ProgressWindow();
    QVERIFY(window);
    QCOMPARE(Status(window), QString("Done, the media file was not burned"));
    QCOMPARE(ErrorLines(window),
             std::vector<std::string>{"Error: The media file was not burned: nobody was there to burn it."});
  }
};

QTEST_MAIN(BurnHandOverTest)
#include "BurnHandOverTest.moc"
