// The main window: start-up, pages, the options question, closing and /startup.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QStyle>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "UiTestSupport.h"
#include "model/BackupManager.h"
#include "model/Messages.h"
#include "platform/Platform.h"
#include "support/TempDir.h"
#include "ui/AppShell.h"
#include "ui/BackupMain.h"
#include "ui/DataModule.h"
#include "ui/DesktopLook.h"
#include "ui/jobs/NewJobWizard.h"
#include "ui/QtRunHost.h"
#include "ui/pages/AboutPage.h"
#include "ui/pages/BackupPage.h"
#include "ui/pages/OptionsPage.h"
#include "ui/pages/QuickStartPage.h"
#include "ui/pages/RestorePage.h"

using namespace qb;
using namespace qb::ui;
using namespace qb::uitest;
namespace fs = std::filesystem;

// Registers the page enum with Qt's meta-type system, so that QTest::addColumn and QFETCH can
// carry it as a column in ToolBarSwitchesPages.
Q_DECLARE_METATYPE(qb::ui::TWorkSpacePage)

namespace {

// Each shell gets its own data folder, so config.dat is read and written only there. The arguments
// are handed over as given, for example {"/startup"} in StartupSwitch. Start() is left to the
// caller, which lets UnreadableConfigIsReportedAndKept set up its message-box script before
// start-up runs.
std::unique_ptr<TAppShell> MakeShell(const fs::path& dataDir, std::vector<std::string> args = {}) {
  TAppShellOptions options;
  options.DataDir = dataDir;
  options.Arguments = std::move(args);
  return std::make_unique<TAppShell>(std::move(options));
}

// Maps each of the five work-space pages to the widget the main window returns for it. Any other
// value, such as wpNone, gives nullptr.
QWidget* PageOf(TfBackupMain* main, TWorkSpacePage page) {
  switch (page) {
    case TWorkSpacePage::wpQuickStart: return (main->QuickStartPage());
    case TWorkSpacePage::wpBackup: return (main->BackupPage());
    case TWorkSpacePage::wpRestore: return (main->RestorePage());
    case TWorkSpacePage::wpOptions: return (main->OptionsPage());
    case TWorkSpacePage::wpAbout: return (main->AboutPage());
    default: return nullptr;
  }
}

// Exactly `page` is visible in the work space.
bool OnlyVisible(TfBackupMain* main, TWorkSpacePage page) {
  // The list holds only the five values that PageOf maps. The wanted page must be visible and the
  // other four hidden. After that, CurrentPage must agree as well, so a right-looking screen with
  // a different page state still fails.
  for (auto p : {TWorkSpacePage::wpQuickStart, TWorkSpacePage::wpBackup, TWorkSpacePage::wpRestore,
                 TWorkSpacePage::wpOptions, TWorkSpacePage::wpAbout})
    if (PageOf(main, p)->isVisible() != (p == page)) return false;
  return main->CurrentPage() == page;
}

void ClickTool(TfBackupMain* main, const char* name) {
  // Buttons are found by object name. QVERIFY2 records a failure with that name as its message
  // when the name matches no tool button.
  auto* button = main->findChild<QToolButton*>(name);
  QVERIFY2(button, name);
  button->click();
}

// Writes a config.dat with one job; returns its ID.
std::string WriteConfigWithJob(const fs::path& dir, bool autoBackup, bool startIdNamesJob) {
  // A real manager on `dir` makes and saves the job, so each test starts from a config.dat written
  // the way the program writes it. DoBackupWhenWindowsStarts and JobStartID are the two settings
  // StartupSwitch varies.
  TManagerOptions options;
  options.DataDir = dir;
  TBackupManager manager(options);
  TCustomBackupJob* job = manager.NewJob();
  job->Name = "Nightly";
  job->MediaFileName = (dir / "nightly.qvd").string();
  manager.DoBackupWhenWindowsStarts = autoBackup;
  manager.JobStartID = startIdNamesJob ? job->ID : "{00000000-0000-0000-0000-000000000000}";
  manager.Save();
  return job->ID;
}

// Remembers whether a widget with the given object name was ever shown.
class ShowWatcher : public QObject {
 public:
  // The filter is installed on the whole application, so Show events of every object pass through
  // it, including the main window's first show inside Start(). The destructor removes it, so
  // events of later tests are not seen.
  explicit ShowWatcher(QString name) : m_name(std::move(name)) { qApp->installEventFilter(this); }
  ~ShowWatcher() override { qApp->removeEventFilter(this); }
  bool Shown = false;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    // Returning false lets every event reach its target unchanged. Shown is never reset, so a
    // window that was shown and then hidden still counts as shown.
    if (e->type() == QEvent::Show && o->objectName() == m_name) Shown = true;
    return false;
  }

 private:
  QString m_name;
};

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // With no config.dat in the data folder, the program opens on the quick-start page with the tray
  // icon showing. The data module uses the same manager object as the main window.
  void StartWithoutConfigShowsQuickStart() {
    test::TempDir dir;
    auto shell = MakeShell(dir.path());
    shell->Start();
    TfBackupMain* main = shell->MainWindow();
    QVERIFY(main->isVisible());
    QCOMPARE(main->windowTitle(), QString("Quillbay"));
    QVERIFY(OnlyVisible(main, TWorkSpacePage::wpQuickStart));
    QVERIFY(main->TrayIcon()->isVisible());
    QCOMPARE(main->TrayIcon()->toolTip(), QString("Quillbay"));
    QVERIFY(!main->windowIcon().isNull());
    QCOMPARE(shell->DataModule().Manager, &main->Manager());
    // Nothing is written before the program closes.
    QVERIFY(!Exists(dir / "config.dat"));
  }

  void ToolBarSwitchesPages_data() {
    // Each row names a left tool button by object name and the page it must bring up. Its checked
    // state is also tested.
    QTest::addColumn<QString>("button");
    QTest::addColumn<TWorkSpacePage>("page");
    QTest::newRow("backup") << "leftBackupButton" << TWorkSpacePage::wpBackup;
    QTest::newRow("restore") << "leftRestoreButton" << TWorkSpacePage::wpRestore;
    QTest::newRow("about") << "leftAboutButton" << TWorkSpacePage::wpAbout;
    QTest::newRow("options") << "leftOptionsButton" << TWorkSpacePage::wpOptions;
  }
  void ToolBarSwitchesPages() {
    QFETCH(QString, button);
    QFETCH(TWorkSpacePage, page);
    test::TempDir dir;
    auto shell = MakeShell(dir.path());
    shell->Start();
    TfBackupMain* main = shell->MainWindow();
    ClickTool(main, button.toUtf8().constData());
    QVERIFY(OnlyVisible(main, page));
    QVERIFY(main->findChild<QToolButton*>(button)->isChecked());
    if (page == TWorkSpacePage::wpOptions) {
      // No active job: only the global tabs are usable.
      QTabWidget* tabs = main->OptionsPage()->Tabs();
      // Tab 1 is the tab SchedulerNeedsActiveJob finds enabled once a job is active.
      QCOMPARE(tabs->currentIndex(), 0);
      QVERIFY(tabs->isTabEnabled(0));
      QVERIFY(!tabs->isTabEnabled(1));
      QVERIFY(tabs->isTabEnabled(tabs->count() - 1));
      // Leave with No so the next case starts clean.
      ModalScript answer;
      // Leaving Options raises the save question. No leaves the page without saving, so the
      // quick-start click after this block switches without any question.
      answer.Then("MessageBox", PressMessageButton(QMessageBox::No, nullptr));
      ClickTool(main, "leftquickButton");
      QVERIFY(answer.Done());
    }
    ClickTool(main, "leftquickButton");
    QVERIFY(OnlyVisible(main, TWorkSpacePage::wpQuickStart));
  }

  void AboutShowsReadmeBesideProgram() {
    test::TempDir dir;
    auto shell = MakeShell(dir.path());
    shell->Start();
    const fs::path readme = platform::ProgramDir() / "readme.txt";
    QVERIFY2(Exists(readme), "readme.txt is copied beside the programs at build time");
    ClickTool(shell->MainWindow(), "leftAboutButton");
    QFile in(QString::fromStdString(readme.string()));
    QVERIFY(in.open(QIODevice::ReadOnly | QIODevice::Text));
    QCOMPARE(shell->MainWindow()->AboutPage()->Text(), QString::fromUtf8(in.readAll()));
    // A missing file keeps the text that is there.
    QVERIFY(!shell->MainWindow()->AboutPage()->LoadReadme(dir / "missing.txt"));
    QVERIFY(shell->MainWindow()->AboutPage()->Text().startsWith("Quillbay"));
  }

  void LeavingOptionsAsksToSave() {
    test::TempDir dir;
    auto shell = MakeShell(dir.path());
    shell->Start();
    TfBackupMain* main = shell->MainWindow();
    ClickTool(main, "leftOptionsButton");
    QVERIFY(OnlyVisible(main, TWorkSpacePage::wpOptions));

    // Collects the text of every message box across the three scripts, so the final size check
    // counts how many questions were asked.
    std::vector<QString> texts;
    {
      ModalScript answer;
      // Cancel drops the switch: Options stays visible and its tool button stays checked.
      answer.Then("MessageBox", PressMessageButton(QMessageBox::Cancel, &texts));
      ClickTool(main, "leftBackupButton");
      QVERIFY(answer.Done());
    }
    QCOMPARE(texts.back(), QString("Do you want to save the option changes?"));
    QVERIFY(OnlyVisible(main, TWorkSpacePage::wpOptions));
    QVERIFY(main->findChild<QToolButton*>("leftOptionsButton")->isChecked());
    {
      ModalScript answer;
      answer.Then("MessageBox", PressMessageButton(QMessageBox::No, &texts));
      ClickTool(main, "leftBackupButton");
      QVERIFY(answer.Done());
    }
    QVERIFY(OnlyVisible(main, TWorkSpacePage::wpBackup));
    // Yes saves the page (valid input) and leaves it.
    ClickTool(main, "leftOptionsButton");
    {
      ModalScript answer;
      // Yes saves the page and leaves it, so the Restore page is shown afterwards.
      answer.Then("MessageBox", PressMessageButton(QMessageBox::Yes, &texts));
      ClickTool(main, "leftRestoreButton");
      QVERIFY(answer.Done());
    }
    QVERIFY(OnlyVisible(main, TWorkSpacePage::wpRestore));
    // Other pages leave without a question.
    ClickTool(main, "leftAboutButton");
    // Cancel, No and Yes gave three texts. Leaving About, like any page other than Options, adds
    // none.
    QCOMPARE(texts.size(), size_t(3));
  }

  void SchedulerNeedsActiveJob() {
    test::TempDir dir;
    // The file holds a job, but it is not active: automatic backup is off and the start-up ID does
    // not name it.
    WriteConfigWithJob(dir.path(), false, false);
    auto shell = MakeShell(dir.path());
    shell->Start();
    TfBackupMain* main = shell->MainWindow();
    std::vector<QString> texts;
    {
      ModalScript answer;
      answer.Then("MessageBox", PressMessageButton(QMessageBox::Ok, &texts));
      ClickTool(main, "leftScheduelerButton");
      QVERIFY(answer.Done());
    }
    // Without an active job, the scheduler button only shows this message with an Ok button and
    // keeps the quick-start page.
    QCOMPARE(texts, std::vector<QString>{"No Job Selected. Please select a job"});
    QVERIFY(OnlyVisible(main, TWorkSpacePage::wpQuickStart));

    // Sets the active job on the manager directly rather than through the UI. The same button then
    // opens Options on the tsScheduler tab, with tab 1 enabled and the Options button checked.
    main->Manager().ActiveJob = main->Manager().Jobs.front().get();
    ClickTool(main, "leftScheduelerButton");
    QVERIFY(OnlyVisible(main, TWorkSpacePage::wpOptions));
    QTabWidget* tabs = main->OptionsPage()->Tabs();
    QCOMPARE(tabs->currentWidget()->objectName(), QString("tsScheduler"));
    QVERIFY(tabs->isTabEnabled(1));
    QVERIFY(main->findChild<QToolButton*>("leftOptionsButton")->isChecked());
  }

  void CloseWritesConfig() {
    test::TempDir dir;
    auto shell = MakeShell(dir.path());
    shell->Start();
    // The spy is created before close(), so it counts the Finished emitted during the close.
    QSignalSpy finished(shell.get(), &TAppShell::Finished);
    shell->MainWindow()->Manager().NewJob()->Name = "Made during the run";
    QVERIFY(shell->MainWindow()->close());
    QCOMPARE(finished.count(), 1);
    QVERIFY(!shell->MainWindow()->TrayIcon()->isVisible());
    QVERIFY(Exists(dir / "config.dat"));
    TManagerOptions options;
    options.DataDir = dir.path();
    TBackupManager reread(options);
    // A second manager on the same folder reads the file back. This proves that the job made in
    // memory during the run reached disk when the window closed.
    reread.Load();
    QCOMPARE(reread.Jobs.size(), size_t(1));
    QCOMPARE(reread.Jobs.front()->Name, std::string("Made during the run"));
  }

  void CloseFromOptionsFollowsTheAnswer() {
    test::TempDir dir;
    auto shell = MakeShell(dir.path());
    shell->Start();
    TfBackupMain* main = shell->MainWindow();
    ClickTool(main, "leftOptionsButton");
    {
      ModalScript answer;
      answer.Then("MessageBox", PressMessageButton(QMessageBox::Cancel, nullptr));
      // Closing from Options asks the same save question as leaving the page. Cancel makes close()
      // return false, and no config.dat is written.
      QVERIFY(!main->close());
      QVERIFY(answer.Done());
    }
    QVERIFY(main->isVisible());
    QVERIFY(OnlyVisible(main, TWorkSpacePage::wpOptions));
    QVERIFY(!Exists(dir / "config.dat"));
    {
      ModalScript answer;
      answer.Then("MessageBox", PressMessageButton(QMessageBox::No, nullptr));
      QVERIFY(main->close());
      QVERIFY(answer.Done());
    }
    // No lets the close go ahead: no page is current any more, and config.dat has been written.
    QCOMPARE(main->CurrentPage(), TWorkSpacePage::wpNone);
    QVERIFY(Exists(dir / "config.dat"));
  }

  void FailedSaveKeepsWindowOpen() {
    test::TempDir dir;
    // The data folder is a plain file: config.dat cannot be written below it.
    const fs::path blocker = dir / "not-a-folder";
    test::WriteFileBytes(blocker, "x");
    // The data folder is a file, so saving fails on close. Restore is shown first so that the
    // close raises no options question.
    auto shell = MakeShell(blocker);
    shell->Start();
    TfBackupMain* main = shell->MainWindow();
    ClickTool(main, "leftRestoreButton");
    QSignalSpy finished(shell.get(), &TAppShell::Finished);
    std::vector<QString> texts;
    {
      ModalScript answer;
      answer.Then("MessageBox", PressMessageButton(QMessageBox::Ok, &texts));
      QVERIFY(!main->close());
      QVERIFY(answer.Done());
    }
    // The only box is the save error naming config.dat. Finished is not emitted, and the window
    // stays open on Restore.
    QCOMPARE(texts.size(), size_t(1));
    QVERIFY2(texts[0].contains("config.dat"), qPrintable(texts[0]));
    QCOMPARE(finished.count(), 0);
    QVERIFY(main->isVisible());
    QVERIFY(OnlyVisible(main, TWorkSpacePage::wpRestore));
  }

  void UnreadableConfigIsReportedAndKept() {
    test::TempDir dir;
    const std::string garbage = "<Configuration><Jobs><Item Name=";
    test::WriteFileBytes(dir / "config.dat", garbage);
    auto shell = MakeShell(dir.path());
    std::vector<QString> texts;
    {
      // The script is armed before Start() because the load error appears during start-up. After
      // Ok, the window still opens on quick-start and can switch pages.
      ModalScript answer;
      answer.Then("MessageBox", PressMessageButton(QMessageBox::Ok, &texts));
      shell->Start();
      QVERIFY(answer.Done());
    }
    QCOMPARE(texts.size(), size_t(1));
    QVERIFY2(texts[0].contains("config.dat"), qPrintable(texts[0]));
    TfBackupMain* main = shell->MainWindow();
    QVERIFY(main->isVisible());
    QVERIFY(OnlyVisible(main, TWorkSpacePage::wpQuickStart));
    ClickTool(main, "leftBackupButton");
    QVERIFY(OnlyVisible(main, TWorkSpacePage::wpBackup));

    {
      ModalScript answer;  // the manager says where it kept the old file
      answer.Then("MessageBox", PressMessageButton(QMessageBox::Ok, &texts));
      QVERIFY(main->close());
      QVERIFY(answer.Done());
    }
    // On close, the unreadable file is kept under a name starting with config.dat.broken-, with
    // its bytes unchanged, and a new config.dat is written beside it.
    const auto kept = FilesStartingWith(dir.path(), "config.dat.broken-");
    QCOMPARE(kept.size(), size_t(1));
    QCOMPARE(test::ReadFileBytes(kept.front()), garbage);
    QVERIFY(Exists(dir / "config.dat"));
  }

  // "/startup": hidden start and the start-up job's backup, only when all is set.
  void StartupSwitch_data() {
    // autoBackup sets DoBackupWhenWindowsStarts, and idNamesJob makes JobStartID the job's ID.
    // hidden and runs are the expected results.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("autoBackup");
    QTest::addColumn<bool>("idNamesJob");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("runs");
    // A backup runs only when /startup is present, automatic backup is on and the ID names the
    // job. The switch alone hides the window. "/STARTUP" counts as no switch, so the match is
    // case-sensitive.
    QTest::newRow("startup, job set") << QStringList{"/startup"} << true << true << true << true;
    QTest::newRow("startup among others") << QStringList{"--verbose", "/startup"} << true << true << true << true;
    QTest::newRow("startup, id names no job") << QStringList{"/startup"} << true << false << true << false;
    QTest::newRow("startup, automatic backup off") << QStringList{"/startup"} << false << true << true << false;
    QTest::newRow("no switch") << QStringList{} << true << true << false << false;
    QTest::newRow("switch in capitals") << QStringList{"/STARTUP"} << true << true << false << false;
  }
  void StartupSwitch() {
    QFETCH(QStringList, args);
    QFETCH(bool, autoBackup);
    QFETCH(bool, idNamesJob);
    QFETCH(bool, hidden);
    QFETCH(bool, runs);
    test::TempDir dir;
    const std::string id = WriteConfigWithJob(dir.path(), autoBackup, idNamesJob);
    std::vector<std::string> arguments;
    for (const QString& a : args) arguments.push_back(a.toStdString());
    auto shell = MakeShell(dir.path(), arguments);
    // Created before Start(), so it sees the main window's first Show. In a hidden start the
    // window must never be shown, not even briefly.
    ShowWatcher watcher("fBackupMain");
    std::atomic<bool> started{false};
    {
      // While the factory lives, the shell's run host gets fake engines. Each one opens progress,
      // sets started and finishes with one line of output.
      FakeEngineFactory factory(shell->RunHost(), [&](FakeEngine& e) {
        e.Host.StartProgress(e.Run);
        started = true;
        e.Host.FinishProgress(e.Run, {"done"}, false);
      });
      shell->Start();
      if (runs) {
        // QTRY_VERIFY polls started while processing events, up to its default timeout.
        QTRY_VERIFY(started.load());
        QCOMPARE(factory.Jobs.size(), size_t(1));
        QCOMPARE(factory.Jobs.front()->ID, id);
        bool progressShown = false;
        for (QWidget* w : QApplication::topLevelWidgets())
          if (w->objectName() == "fProgress" && w->isVisible()) progressShown = true;
        QVERIFY(progressShown);
      } else {
        // The start-up job is started from Start() itself, if at all; neither it
        // nor the events it left queued start one.
        QVERIFY(factory.Jobs.empty());
        // Delivers posted events and handles pending ones, so a start deferred through the event
        // queue would appear in factory.Jobs before the second check.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(factory.Jobs.empty());
      }
    }
    // Checked after the factory block ends. The tray icon is visible in every row.
    QCOMPARE(watcher.Shown, !hidden);
    QCOMPARE(shell->MainWindow()->isVisible(), !hidden);
    QVERIFY(shell->MainWindow()->TrayIcon()->isVisible());
    if (hidden) {
      // The tray's "Open Quillbay" brings the window up.
      auto* open = shell->MainWindow()->findChild<QAction*>("miOpenQuillbay");
      QVERIFY(open);
      open->trigger();
      QVERIFY(shell->MainWindow()->isVisible());
    }
  }

  // The desktop's wish for dark colours, from GTK_THEME or GNOME's colour scheme.
  void DesktopDarkPreference_data() {
    QTest::addColumn<QString>("gtkTheme");
    QTest::addColumn<QString>("colorScheme");
    QTest::addColumn<bool>("dark");
    // colorScheme is given in quoted form, such as 'prefer-dark'. An empty GTK_THEME cell means
    // the variable is not set at all.
    QTest::newRow("nothing said") << ""
                                  << "" << false;
    QTest::newRow("light GTK theme") << "Adwaita"
                                     << "'default'" << false;
    QTest::newRow("dark GTK theme") << "Adwaita:dark"
                                    << "" << true;
    QTest::newRow("GNOME prefers dark") << ""
                                        << "'prefer-dark'" << true;
    QTest::newRow("GNOME prefers light") << ""
                                         << "'prefer-light'" << false;
  }
  void DesktopDarkPreference() {
    QFETCH(QString, gtkTheme);
    QFETCH(QString, colorScheme);
    QFETCH(bool, dark);
    // Starts from an empty environment, so the GTK_THEME of the machine running the test cannot
    // change the result.
    QProcessEnvironment environment;
    if (!gtkTheme.isEmpty()) environment.insert("GTK_THEME", gtkTheme);
    QCOMPARE(DesktopPrefersDark(environment, colorScheme), dark);
  }

  // A dark desktop gives a dark program in the Fusion style, wizard headers included.
  void DarkDesktopGivesDarkProgram() {
    // The palette and GTK_THEME are saved first. The guard puts both back when the test returns,
    // even after a failed check, so later tests see the old look.
    const QPalette before = QApplication::palette();
    const QByteArray oldTheme = qgetenv("GTK_THEME");
    qputenv("GTK_THEME", "Adwaita:dark");
    ApplyDesktopLook();
    const auto restore = qScopeGuard([&] {
      qputenv("GTK_THEME", oldTheme);
      QApplication::setPalette(before);
    });
    QCOMPARE(QApplication::style()->name().toLower(), QString("fusion"));
    // QColor lightness runs from 0 to 255: a window colour below 128 and a text colour above it
    // mean light text on a dark background.
    QVERIFY(QApplication::palette().color(QPalette::Window).lightness() < 128);
    QVERIFY(QApplication::palette().color(QPalette::WindowText).lightness() > 128);
    // The wizard is built with a callback that returns false. Only the background colour of its
    // pnlHeader panel is checked.
    TfNewJobWizard wizard([](std::string&) { return false; });
    auto* header = wizard.findChild<QWidget*>("pnlHeader");
    QVERIFY(header);
    QVERIFY(header->palette().color(header->backgroundRole()).lightness() < 128);
  }
};

// QTEST_MAIN creates the QApplication and runs every private slot. The moc include supplies the
// meta-object for the Q_OBJECT class declared in this .cpp.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
