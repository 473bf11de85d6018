// Every page of the main window and the main dialogs fit a 1280 x 800 screen and
// show the names in their lists. CTest runs this program twice on such a screen:
// at 100% and with QT_SCALE_FACTOR=1.5 (the screen is then 853 x 533 logical
// pixels); sizes are compared in device pixels. Also: the main window remembers
// its size and place.
//
// With QB_SCREENSHOT_DIR set, each window checked is also saved there as a PNG
// (tools/screenshots.sh uses this for the README's pictures).

#include <QApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>

#include "JobUiTestSupport.h"
#include "UiTestSupport.h"
#include "engine/media/BackupMedia.h"
#include "model/BackupManager.h"
#include "support/TempDir.h"
#include "ui/AppShell.h"
#include "ui/BackupMain.h"
#include "ui/InsertMedia.h"
#include "ui/LogViewer.h"
#include "ui/OverwriteMedia.h"
#include "ui/PasswordPrompt.h"
#include "ui/ProgressWindow.h"
#include "ui/jobs/CheckableFileSystemModel.h"
#include "ui/jobs/FolderSelection.h"
#include "ui/jobs/NewJob.h"
#include "ui/jobs/NewJobWizard.h"
#include "ui/options/FTPManager.h"
#include "ui/options/FTPManagerEditor.h"
#include "ui/pages/BackupPage.h"
#include "ui/pages/OptionsPage.h"
#include "ui/pages/RestorePage.h"
#include "ui/restore/LoadBackup.h"
#include "ui/restore/RestoreFolderSelection.h"
#include "ui/restore/RestoreTreeModel.h"
#include "ui/restore/RestoreWizard.h"

using namespace qb;
using namespace qb::ui;
using namespace qb::uitest;
namespace fs = std::filesystem;

namespace {

// The screen every window must fit, in device pixels.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

// Deep folders with long names, as a user's home holds them.
const char* const kDeepFolder = "restore-points-of-the-quarterly-reports";
const char* const kLongFile = "annual-summary-of-all-departments-final-version-2.txt";

void WriteFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  test::WriteFileBytes(file, text);
}

QSize DevicePixels(QWidget* window, const QSize& logical) {
  const qreal ratio = window->devicePixelRatioF();
  return QSize(int(std::ceil(logical.width() * ratio)), int(std::ceil(logical.height() * ratio)));
}

QString SizeText(const QSize& s) { return QString("%1 x %2").arg(s.width()).arg(s.height()); }

bool FitsScreen(const QSize& devicePixels) {
  return devicePixels.width() <= kScreenWidth && devicePixels.height() <= kScreenHeight;
}

// Lays out what is pending: posted layout requests and the file lists' reads.
void Settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// "the New Job Wizard, page Job Name" -> "the-new-job-wizard-page-job-name"
QString FileNameOf(const QString& what) {
  QString name = what.toLower();
  name.replace(QRegularExpression("[^a-z0-9]+"), "-");
  return name.remove(QRegularExpression("^-+|-+$")).remove(QRegularExpression("^the-"));
}

void SaveScreenshot(QWidget* window, const QString& what) {
  const QString dir = qEnvironmentVariable("QB_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  const QString suffix = window->devicePixelRatioF() > 1.0 ? "-150" : "";
  window->grab().save(dir + "/" + FileNameOf(what) + suffix + ".png");
}

// The window needs no more than the screen, and is no larger than it.
void CheckFits(QWidget* window, const QString& what) {
  Settle();
  SaveScreenshot(window, what);
  const QSize least = DevicePixels(window, window->minimumSizeHint().expandedTo(window->minimumSize()));
  QVERIFY2(FitsScreen(least), qPrintable(what + " needs " + SizeText(least) + " device pixels"));
  const QSize size = DevicePixels(window, window->size());
  QVERIFY2(FitsScreen(size), qPrintable(what + " is " + SizeText(size) + " device pixels"));
}

// Every visible list of the window shows names: a list's name column is at least
// as wide as its caption; a tree without captions is as wide as its names.
void CheckNameColumns(QWidget* window, const QString& what) {
  Settle();
  for (QTreeView* view : window->findChildren<QTreeView*>()) {
    if (!view->isVisible() || !view->model() || view->model()->columnCount() == 0) continue;
    const QString name = what + " / " + view->objectName();
    QHeaderView* header = view->header();
    if (!header->isHidden()) {
      QVERIFY2(header->sectionSize(0) >= header->sectionSizeHint(0),
               qPrintable(QString("%1: name column %2 < caption %3")
                              .arg(name)
                              .arg(header->sectionSize(0))
                              .arg(header->sectionSizeHint(0))));
    } else {
      // The widest name among the rows in view (public on the base class).
      const int names = static_cast<QAbstractItemView*>(view)->sizeHintForColumn(0);
      QVERIFY2(view->columnWidth(0) >= names,
               qPrintable(QString("%1: names cut at %2 of %3").arg(name).arg(view->columnWidth(0)).arg(names)));
    }
  }
}

// Shows `folder` in the panel and waits until its tree and its list hold what
// the file system models read of it.
bool ShowAndWait(TfraFolderSelection* panel, const QString& folder) {
  panel->ShowFolder(folder);
  return QTest::qWaitFor([&] {
    const QModelIndex root = panel->ContentList()->rootIndex();
    const QModelIndex node = panel->TreeModel()->IndexOf(folder);
    return root.isValid() && panel->ListModel()->rowCount(root) > 0 && node.isValid() &&
           panel->TreeModel()->rowCount(node) > 0;
  });
}

// A home with deep, long names; a data folder; a job with one session of them.
struct Fixture {
  test::TempDir dir;
  HomeOverride home{dir / "home"};
  fs::path deep = dir / "home" / kDeepFolder / "of-the-finance-department";

  Fixture() {
    WriteFile(deep / kLongFile, "summary");
    WriteFile(deep / "b.txt", "b");
    WriteFile(dir / "home" / kLongFile, "top");
    InstallBackupMediaFactory();
  }
  ~Fixture() { SetMediaFactory(nullptr); }

  // A job of `manager` with a session holding the deep files, made the active job.
  void AddJob(TBackupManager& manager) {
    TCustomBackupJob* job = manager.NewJob();
    job->Name = "Documents of the finance department";
    job->MediaFileName = (dir / "media" / "documents.qvd").string();
    TCustomBackupSession* session = job->NewSession();
    TCustomBackupMedia* media = job->GetMedia();
    const void* owner = this;
    media->Open(owner, TSFSCompressionLevel::sfsNone, TMediaHandle::mhAppend);
    for (const fs::path& f : {deep / kLongFile, deep / "b.txt"}) {
      std::string stored = f.string().substr(1);
      std::replace(stored.begin(), stored.end(), '/', '\\');
      const std::string entry = session->ID + "\\" + stored;
      if (!media->ForceFolder(owner, entry.substr(0, entry.rfind('\\'))))
        throw std::runtime_error("cannot create the folder of " + entry);
      media->AddFile(owner, f.string(), entry);
    }
    media->Release(owner);
    media->Close(owner);
    manager.ActiveJob = job;
  }

  std::unique_ptr<TAppShell> Shell() {
    TAppShellOptions options;
    options.DataDir = dir / "data";
    return std::make_unique<TAppShell>(std::move(options));
  }
};

}  // namespace

class ScreenFitTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QScreen* primary = QGuiApplication::primaryScreen();
    QVERIFY(primary);
    const QSize device = (QSizeF(primary->geometry().size()) * primary->devicePixelRatio()).toSize();
    // The screen of the test, set in tests/ui/screen-1280x800.json.
    QVERIFY2(std::abs(device.width() - kScreenWidth) <= 1 && std::abs(device.height() - kScreenHeight) <= 1,
             qPrintable("the test screen is " + SizeText(device)));
  }

  void MainWindowPagesFitTheScreen() {
    Fixture f;
    auto shell = f.Shell();
    shell->Start();
    TfBackupMain* main = shell->MainWindow();
    f.AddJob(main->Manager());
    main->BackupPage()->FillJobs();
    QVERIFY(QTest::qWaitForWindowExposed(main));
    CheckFits(main, "the main window on opening");
    const QSize opened = main->size();

    const std::pair<TWorkSpacePage, const char*> pages[] = {{TWorkSpacePage::wpQuickStart, "Quick Start"},
                                                            {TWorkSpacePage::wpBackup, "Backup"},
                                                            {TWorkSpacePage::wpRestore, "Restore"},
                                                            {TWorkSpacePage::wpAbout, "About"},
                                                            {TWorkSpacePage::wpOptions, "Options"}};
    for (const auto& [page, name] : pages) {
      main->ShowWorkSpace(page);
      if (page == TWorkSpacePage::wpBackup) {
        TfraFolderSelection* folders = main->BackupPage()->FolderSelection();
        QVERIFY(ShowAndWait(folders, QString::fromStdString((f.dir / "home").string())));
      }
      if (page == TWorkSpacePage::wpRestore) {
        TfraRestoreFolderSelection* tree = main->RestorePage()->Tree();
        tree->Model()->LoadAll();
        tree->View()->expandAll();
      }
      CheckFits(main, QString("the %1 page").arg(name));
      CheckNameColumns(main, QString("the %1 page").arg(name));
      // Visiting a page leaves the window as it was.
      QCOMPARE(main->size(), opened);
    }
  }

  void DialogsFitTheScreen() {
    Fixture f;
    TManagerOptions options;
    options.DataDir = f.dir / "data";
    TBackupManager manager(options);
    f.AddJob(manager);
    const QString home = QString::fromStdString((f.dir / "home").string());

    TfNewJobWizard newJob([](std::string&) { return false; });
    newJob.SetManager(&manager);
    newJob.Reset();
    newJob.show();
    for (int i = 0; i < newJob.Pages()->count(); ++i) {
      newJob.Pages()->setCurrentIndex(i);
      if (newJob.Pages()->currentWidget()->isAncestorOf(newJob.FolderSelection())) {
        QVERIFY(ShowAndWait(newJob.FolderSelection(), home));
      }
      const QString what = "the New Job Wizard, page " + newJob.Pages()->tabText(i);
      CheckFits(&newJob, what);
      CheckNameColumns(&newJob, what);
    }
    newJob.hide();

    TfRestoreWizard restore;
    restore.SetManager(&manager);
    restore.Reset();
    restore.show();
    for (int i = 0; i < restore.Pages()->count(); ++i) {
      restore.Pages()->setCurrentIndex(i);
      const QString what = "the Restore Wizard, page " + restore.Pages()->tabText(i);
      CheckFits(&restore, what);
      CheckNameColumns(&restore, what);
    }
    restore.hide();

    auto noFile = [](std::string&) { return false; };
    TfLoadBackup load;
    load.Fill({manager.Jobs.front().get()});
    TfFTPManagerEditor ftpEditor;
    TfFTPManager ftp(ftpEditor);
    ftp.SetManager(&manager);
    ftp.Fill();
    TfNewJob job(noFile);
    TfPasswordPrompt password;
    TfInsertMedia insert(noFile);
    TfOverwriteMedia overwrite(noFile);
    TfLogViewer log;
    TfProgress progress(log);
    const std::pair<QWidget*, const char*> dialogs[] = {
        {&load, "Load Backup"},  {&ftp, "FTP Manager"},     {&ftpEditor, "FTP session"},     {&job, "New Job"},
        {&password, "Password"}, {&insert, "Insert Media"}, {&overwrite, "Overwrite Media"}, {&log, "Log Viewer"},
        {&progress, "Progress"}};
    for (const auto& [dialog, name] : dialogs) {
      dialog->show();
      CheckFits(dialog, QString("the %1 dialog").arg(name));
      CheckNameColumns(dialog, QString("the %1 dialog").arg(name));
      dialog->hide();
    }
  }

  void MainWindowKeepsItsSizeAndPlace() {
    Fixture f;
    QRect placed;
    {
      auto shell = f.Shell();
      shell->Start();
      TfBackupMain* main = shell->MainWindow();
      QVERIFY(QTest::qWaitForWindowExposed(main));
      const QRect room = main->screen()->availableGeometry();
      placed = QRect(room.topLeft() + QPoint(17, 23),
                     main->minimumSizeHint().expandedTo(QSize(room.width() * 2 / 3, room.height() * 3 / 4)));
      main->setGeometry(placed);
      Settle();
      placed = main->geometry();
      QVERIFY(main->close());
    }
    auto shell = f.Shell();
    shell->Start();
    TfBackupMain* main = shell->MainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(main));
    QCOMPARE(main->geometry(), placed);
  }
};

QTEST_MAIN(ScreenFitTest)
#include "ScreenFitTest.moc"
