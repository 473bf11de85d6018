// A real backup from the desktop program: the backup engine reports to the progress
// window through the Qt run host.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "UiTestSupport.h"
#include "engine/BackupEngine.h"
#include "engine/media/BackupMedia.h"
#include "model/BackupManager.h"
#include "support/TempDir.h"
#include "ui/AppShell.h"
#include "ui/BackupMain.h"
#include "ui/ProgressWindow.h"
#include "ui/QtRunHost.h"

using namespace qb;
using namespace qb::ui;
namespace fs = std::filesystem;

class RealBackupTest : public QObject {
  Q_OBJECT

 private slots:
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
