// The progress window of a run, driven through the Qt run host by an engine on its
// own thread.

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

#include "UiTestSupport.h"
#include "model/BackupManager.h"
#include "support/TempDir.h"
#include "ui/AppShell.h"
#include "ui/BackupMain.h"
#include "ui/ProgressWindow.h"
#include "ui/QtRunHost.h"

using namespace qb;
using namespace qb::ui;
using namespace qb::uitest;

namespace {

// The report every PublishingRun hands to FinishProgress; tests compare Report() with it as it is
// and the log viewer's text with its lines joined by newlines, so the empty entry shows up there
// as a blank line.
const std::vector<std::string> kReport = {"Task: Backup", "Job: Nightly", "", "Processed Files: 3",
                                          "Backup Ended - now"};

// Each test builds its own Fixture: a started shell on a fresh temporary data folder, plus one job
// named "Nightly" whose media file lies inside that folder, so no run state carries over between
// tests.
struct Fixture {
  test::TempDir dir;
  std::unique_ptr<TAppShell> shell;
  TCustomBackupJob* job = nullptr;

  Fixture() {
    TAppShellOptions options;
    options.DataDir = dir.path();
    shell = std::make_unique<TAppShell>(options);
    shell->Start();
    // The job comes from the manager of the shell's main window, the same manager that Manager()
    // returns below.
    job = shell->MainWindow()->Manager().NewJob();
    job->Name = "Nightly";
    job->MediaFileName = (dir / "nightly.qvd").string();
  }
  TBackupManager& Manager() { return shell->MainWindow()->Manager(); }
};

// Returns the first visible top-level widget named "fProgress", or null when none is shown, so
// QTRY_VERIFY can poll until the window appears; qobject_cast also yields null if that widget is
// not a TfProgress.
TfProgress* VisibleProgressWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "fProgress" && w->isVisible()) return qobject_cast<TfProgress*>(w);
  return nullptr;
}

// A missing field gives "<no name>" instead of null, so a failed QCOMPARE names the absent line
// edit.
QString Field(QWidget* window, const char* name) {
  auto* edit = window->findChild<QLineEdit*>(name);
  return edit ? edit->text() : QString("<no %1>").arg(name);
}

// A missing bar gives -1, a value that can never equal the percentages the tests expect.
int Bar(QWidget* window, const char* name) {
  auto* bar = window->findChild<QProgressBar*>(name);
  return bar ? bar->value() : -1;
}

// Null when the window has no push button of that name.
QPushButton* Button(QWidget* window, const char* name) { return window->findChild<QPushButton*>(name); }

// Joins without a trailing newline; kReport becomes five lines, the third empty, which is the text
// the log viewer is expected to hold.
QString Joined(const std::vector<std::string>& lines) {
  QStringList list;
  for (const auto& l : lines) list << QString::fromStdString(l);
  return list.join('\n');
}

// Starts the progress display, publishes values without a hint and waits for
// `proceed`; then "Done ..." and the report.
FakeEngine::Script PublishingRun(std::atomic<bool>& published, std::atomic<bool>& proceed, bool showSummary) {
  // Runs on the engine thread and captures both flags by reference, so they must outlive the run;
  // the values are written without an UpdateProgress call, so the window shows them only when its
  // own timer samples them.
  return [&published, &proceed, showSummary](FakeEngine& e) {
    e.Host.StartProgress(e.Run);
    TRunProgress& p = *e.Run.Progress;
    p.SetMediaName("nightly.qvd");
    p.SetStatusText("Backup Files ...");
    p.SetProcessingText("letter.txt");
    p.ProcessedFiles = 3;
    p.EstimatedFiles = 4;
    p.ProcessedBytes = 1536;
    p.EstimatedBytes = 1048576;
    // These give the expected bars: 2 of CurrentSize 3 is 67 percent for pbProgress, and 1 of
    // EstimatedTotal 6 is 17 percent for pbThisMediaProgress.
    p.CurrentPosition = 2;
    p.CurrentSize = 3;
    p.CopiedBytes = 1;
    p.EstimatedTotal = 6;
    // Set only after every value above, so a test that sees it can read a complete state.
    published = true;
    // Holds the engine thread, and with it the window's running state, until the test sets
    // `proceed`.
    FakeEngine::WaitFor(proceed);
    p.SetStatusText("Done ...");
    p.SetProcessingText("");
    // CopiedBytes now equals EstimatedTotal, so the media bar ends at 100.
    p.CopiedBytes = 6;
    // With showSummary true the log viewer opens without a click, as
    // ReportShowSummaryOpensTheViewerByItself checks.
    e.Host.FinishProgress(e.Run, kReport, showSummary);
  };
}

}  // namespace

class ProgressWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void ShowsTheRunAndKeepsItsReport() {
    Fixture f;
    std::atomic<bool> published{false}, proceed{false};
    FakeEngineFactory factory(f.shell->RunHost(), PublishingRun(published, proceed, false));
    f.job->Backup(false);
    // The progress window appears only once StartProgress has reached the UI thread, so the test
    // waits for it separately after the engine has published.
    QTRY_VERIFY(published.load());
    QTRY_VERIFY(VisibleProgressWindow() != nullptr);
    // A QPointer turns null when the window is deleted, which the last check relies on.
    QPointer<TfProgress> window = VisibleProgressWindow();

    QCOMPARE(window->windowTitle(), QString("Backup Files ..."));
    QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!(window->windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!(window->windowFlags() & Qt::WindowMinMaxButtonsHint));
    // Sampled by the window's own timer: the engine gave no hint.
    QTRY_COMPARE(Field(window, "edProcessedFiles"), QString("3"));
    QCOMPARE(Field(window, "edMediaName"), QString("nightly.qvd"));
    QCOMPARE(Field(window, "edStatus"), QString("Backup Files ..."));
    QCOMPARE(Field(window, "edProcessing"), QString("letter.txt"));
    QCOMPARE(Field(window, "edEstimatedFiles"), QString("4"));
    // Sizes are shown in units of 1024: 1536 bytes are 1.50 KB and 1048576 bytes are 1.00 MB.
    QCOMPARE(Field(window, "edProcessedBytes"), QString("1.50 KB"));
    QCOMPARE(Field(window, "edEstimatedBytes"), QString("1.00 MB"));
    QCOMPARE(Bar(window, "pbProgress"), 67);           // 2 of 3 bytes
    QCOMPARE(Bar(window, "pbThisMediaProgress"), 17);  // 1 of 6 bytes
    QProgressBar* busy = window->findChild<QProgressBar*>("Animate1");
    QVERIFY(busy->isVisible());
    QCOMPARE(busy->maximum(), 0);  // an endless busy indicator
    QVERIFY(!Button(window, "cmdReport")->isEnabled());
    QVERIFY(Button(window, "cmdCancel")->isVisible());
    QVERIFY(!Button(window, "cmdClose")->isVisible());
    // The window cannot be closed while the run goes on.
    QVERIFY(!window->close());
    // The job holds its engine while the run goes on; it drops to null once the run has finished.
    QVERIFY(f.job->Engine != nullptr);

    proceed = true;
    QTRY_COMPARE(Field(window, "edStatus"), QString("Done ..."));
    QTRY_VERIFY(f.job->Engine == nullptr);
    QCOMPARE(Bar(window, "pbThisMediaProgress"), 100);
    QVERIFY(!window->findChild<QProgressBar*>("Animate1")->isVisible());
    QVERIFY(Button(window, "cmdReport")->isEnabled());
    QVERIFY(Button(window, "cmdClose")->isVisible());
    QVERIFY(!Button(window, "cmdCancel")->isVisible());
    QCOMPARE(window->Report(), kReport);

    QString shown;
    {
      // The script handles the viewer when it is shown modally, and closing the viewer lets the
      // report button's click return; the block ends the script before the progress window is
      // closed.
      ModalScript viewer;
      viewer.Then("fLogViewer", [&](QWidget* w) {
        QCOMPARE(w->windowTitle(), QString("Log Viewer"));
        shown = w->findChild<QPlainTextEdit*>("memLog")->toPlainText();
        Button(w, "cmdClose")->click();
      });
      Button(window, "cmdReport")->click();
      QVERIFY(viewer.Done());
    }
    QCOMPARE(shown, Joined(kReport));

    Button(window, "cmdClose")->click();
    QTRY_VERIFY(window.isNull());  // one window per run, gone when closed
  }

  void ReportShowSummaryOpensTheViewerByItself() {
    Fixture f;
    // `proceed` starts true, so the engine runs straight through to FinishProgress without
    // waiting.
    std::atomic<bool> published{false}, proceed{true};
    FakeEngineFactory factory(f.shell->RunHost(), PublishingRun(published, proceed, true));
    QString shown;
    bool onTop = false;
    // Set up before the run starts, because the viewer opens by itself during FinishProgress.
    ModalScript viewer;
    viewer.Then("fLogViewer", [&](QWidget* w) {
      shown = w->findChild<QPlainTextEdit*>("memLog")->toPlainText();
      onTop = w->windowFlags() & Qt::WindowStaysOnTopHint;  // above the progress window
      Button(w, "cmdClose")->click();
    });
    f.job->Backup(false);
    QTRY_VERIFY(viewer.Done());
    QCOMPARE(shown, Joined(kReport));
    QVERIFY(onTop);
    // The run ended while the report was up.
    QTRY_VERIFY(f.job->Engine == nullptr);
  }

  // A second launch during a run says so in a box that shows above the run's
  // progress window (which stays on top), never hidden behind it.
  void MessageBoxDuringARunShowsAboveItsWindow() {
    Fixture f;
    std::atomic<bool> published{false}, proceed{false};
    FakeEngineFactory factory(f.shell->RunHost(), PublishingRun(published, proceed, false));
    f.job->Backup(false);
    QTRY_VERIFY(published.load());
    QTRY_VERIFY(VisibleProgressWindow() != nullptr);
    bool onTop = false;
    ModalScript script;
    script.Then("MessageBox", [&](QWidget* box) {
      onTop = box->windowFlags() & Qt::WindowStaysOnTopHint;
      qobject_cast<QDialog*>(box)->accept();
    });
    // The same job is launched again while its first engine is still waiting, which brings up the
    // message box instead of a second run.
    f.job->Backup(false);
    QTRY_VERIFY(script.Done());
    QVERIFY(onTop);
    proceed = true;
    QTRY_VERIFY(f.job->Engine == nullptr);
    // Closing is done only after the run has ended, since the window refuses to close during a
    // run.
    VisibleProgressWindow()->close();
  }

  void CancelReachesTheRun() {
    Fixture f;
    std::atomic<bool> started{false}, sawCancel{false};
    FakeEngineFactory factory(f.shell->RunHost(), [&](FakeEngine& e) {
      e.Host.StartProgress(e.Run);
      // Totals of zero: both bars stay at 0 whatever was copied.
      e.Run.Progress->CopiedBytes = 5;
      e.Run.Progress->CurrentPosition = 5;
      // Pushes the values to the window at once instead of waiting for its timer.
      e.Host.UpdateProgress(e.Run);
      started = true;
      // `sawCancel` keeps what WaitFor returns for the cancel flag, and the test expects it true
      // after the cancel button is clicked.
      sawCancel = FakeEngine::WaitFor(e.Cancelled);
      e.Run.Progress->SetStatusText("Done ...");  // what the window shows comes from the result
      e.Run.Result.Cancelled = true;
      e.Host.FinishProgress(e.Run, {"Backup Canceled"}, false);
    });
    f.job->Backup(false);
    QTRY_VERIFY(started.load());
    TfProgress* window = VisibleProgressWindow();
    QVERIFY(window);
    QCOMPARE(Bar(window, "pbProgress"), 0);
    QCOMPARE(Bar(window, "pbThisMediaProgress"), 0);
    // ProcessedBytes was never set, so it shows as "0 B".
    QCOMPARE(Field(window, "edProcessedBytes"), QString("0 B"));
    Button(window, "cmdCancel")->click();
    // The engine's own status text "Done ..." is replaced, because the end text follows
    // Result.Cancelled.
    QTRY_COMPARE(Field(window, "edStatus"), QString("Canceled"));
    QVERIFY(sawCancel.load());
    QCOMPARE(window->Report(), std::vector<std::string>{"Backup Canceled"});
    // After an outcome other than a plain "Done ...", the report button becomes the default one.
    QVERIFY(Button(window, "cmdReport")->isDefault());
    window->close();
  }

  // The status says how a run ended; only a plain "Done ..." leaves the report
  // button an ordinary one.
  void EndTextOfEachOutcome() {
    struct Case {
      TRunResult result;
      bool restore;
      const char* text;
    };
    // A TRunResult left at its defaults counts as a plain finished run.
    TRunResult cancelled, failed, oneMissing, twoMissing, notUploaded, notBurned, done;
    cancelled.Cancelled = true;
    // Even with file errors, a cancelled run still reads "Canceled".
    cancelled.FileErrors = 3;
    failed.Failed = true;
    failed.ErrorText = "The disk holding /m/a.qvd is full (0 bytes free).";
    oneMissing.FileErrors = 1;
    // With the restore flag set, "saved" becomes "restored"; a count above one also makes "file"
    // plural.
    twoMissing.FileErrors = 2;
    notUploaded.UploadFailed = true;
    notBurned.BurnFailed = true;
    const Case cases[] = {
        {cancelled, false, "Canceled"},
        {failed, false, "Failed: The disk holding /m/a.qvd is full (0 bytes free)."},
        {oneMissing, false, "Done, 1 file not saved"},
        {twoMissing, true, "Done, 2 files not restored"},
        {notUploaded, false, "Done, the media file was not uploaded"},
        {notBurned, false, "Done, the media file was not burned"},
        {done, false, "Done ..."},
    };
    for (const Case& c : cases) QCOMPARE(TfProgress::EndText(c.result, c.restore), QString(c.text));
  }

  void MinimizeAndRestoreThroughItsTrayIcon() {
    Fixture f;
    std::atomic<bool> published{false}, proceed{false};
    FakeEngineFactory factory(f.shell->RunHost(), PublishingRun(published, proceed, false));
    f.job->Backup(false);
    QTRY_VERIFY(published.load());
    TfProgress* window = VisibleProgressWindow();
    QVERIFY(window);
    QVERIFY(!window->TrayIcon()->isVisible());
    Button(window, "cmdMinimize")->click();
    QVERIFY(window->TrayIcon()->isVisible());
    // Either a hidden window or a minimised one counts as minimised to the tray.
    QVERIFY(!window->isVisible() || window->isMinimized());
    window->findChild<QAction*>("miRestore")->trigger();
    QVERIFY(!window->TrayIcon()->isVisible());
    QVERIFY(window->isVisible());
    QVERIFY(!window->isMinimized());
    proceed = true;
    QTRY_VERIFY(f.job->Engine == nullptr);
    window->close();
  }

  // The manager's settings minimise the program or the window while a run goes on.
  void MinimiseSettings_data() {
    // Each row turns on just one of the two settings, so each effect is checked alone.
    QTest::addColumn<bool>("application");
    QTest::addColumn<bool>("form");
    QTest::newRow("application") << true << false;
    QTest::newRow("progress window") << false << true;
  }
  void MinimiseSettings() {
    QFETCH(bool, application);
    QFETCH(bool, form);
    Fixture f;
    f.Manager().MinimizeApplication = application;
    f.Manager().MinimizeCurrentBackupRestoreForm = form;
    std::atomic<bool> published{false}, proceed{false};
    FakeEngineFactory factory(f.shell->RunHost(), PublishingRun(published, proceed, false));
    f.job->Backup(false);
    QTRY_VERIFY(published.load());
    TfBackupMain* main = f.shell->MainWindow();
    TfProgress* window = nullptr;
    // Visibility is ignored here, because with the form setting the window may be hidden in the
    // tray.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "fProgress") window = qobject_cast<TfProgress*>(w);
    QVERIFY(window);
    const bool mainAway = !main->isVisible() || main->isMinimized();
    QCOMPARE(mainAway, application);
    // The tray icon shows only when the progress window itself was minimised.
    QCOMPARE(window->TrayIcon()->isVisible(), form);
    proceed = true;
    // Running() turns false once the finish has been handled, and that is when a minimised window
    // is brought back.
    QTRY_VERIFY(!window->Running());
    // At the end a minimised progress window comes back.
    QVERIFY(window->isVisible());
    QVERIFY(!window->isMinimized());
    QVERIFY(!window->TrayIcon()->isVisible());
    QTRY_VERIFY(f.job->Engine == nullptr);
    window->close();
  }

  void EachRunHasItsOwnWindow() {
    Fixture f;
    TCustomBackupJob* second = f.Manager().NewJob();
    std::atomic<int> started{0};
    std::atomic<bool> proceed{false};
    // Both runs share this script, and each one names its media after its job, so the two windows
    // can be told apart.
    FakeEngineFactory factory(f.shell->RunHost(), [&](FakeEngine& e) {
      e.Host.StartProgress(e.Run);
      e.Run.Progress->SetMediaName(e.Run.Job == second ? "second.qvd" : "first.qvd");
      e.Host.UpdateProgress(e.Run);
      ++started;
      FakeEngine::WaitFor(proceed);
      e.Host.FinishProgress(e.Run, {}, false);
    });
    f.job->Backup(false);
    second->Backup(false);
    QTRY_COMPARE(started.load(), 2);
    QStringList names;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "fProgress" && w->isVisible()) names << Field(w, "edMediaName");
    // Sorted because topLevelWidgets gives no fixed order.
    names.sort();
    QCOMPARE(names, (QStringList{"first.qvd", "second.qvd"}));
    proceed = true;
    QTRY_VERIFY(f.job->Engine == nullptr && second->Engine == nullptr);
  }
};

// QTEST_MAIN creates the QApplication and runs each private slot as a test; the moc include is
// needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(ProgressWindowTest)
#include "ProgressWindowTest.moc"
