// The Options page: tabs, the password rules, start at log-on, the scheduler frame,
// saving in order, and a schedule set here running in the daemon and in the GUI.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <cmath>

#include "OptionsTestSupport.h"
#include "UiTestSupport.h"
#include "model/MediaKey.h"
#include "model/Messages.h"
#include "model/Utils.h"
#include "scheduler/Scheduler.h"
#include "ui/AppShell.h"
#include "ui/BackupMain.h"
#include "ui/QtRunHost.h"
#include "platform/UserService.h"
#include "ui/options/Autostart.h"
#include "ui/options/EncryptionTab.h"
#include "ui/options/SchedulerFrame.h"
#include "ui/pages/OptionsPage.h"

using namespace qb;
using namespace qb::ui;
using namespace qb::uitest;
namespace fs = std::filesystem;

namespace {

// The text both password edits show for a protected job after loading; tests compare against it to
// tell an edit left as loaded from one that was typed into.
const QString kPlaceholder = TOptionsEncryptionTab::Placeholder();

// Hex MD5 of a password, the form a save stores in PasswordText for a job without media
// encryption; tests use it to predict what a save writes.
std::string Digest(const char* password) { return MD5Print(MD5String(password)); }

// Tests set and read schedule fields straight on the concrete TScheduler behind Scheduler(); a
// dynamic_cast on a reference throws std::bad_cast for another type, so a mismatch fails the test
// at once.
TScheduler& ScheduleOf(TCustomBackupJob* job) { return dynamic_cast<TScheduler&>(job->Scheduler()); }

// Answers every message box with its first button and keeps the texts, so a box
// that should not come never blocks a test.
class BoxCollector {
 public:
  // Polls every 10 ms from construction until destruction. A timer fires in whatever event loop is
  // running, including one a modal box runs while the Save click is still on the stack, so any box
  // opened there is answered and the click returns.
  BoxCollector() {
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      // Only the active modal widget is looked at; a window that is not a QMessageBox is left
      // alone.
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // A box already answered can still be visible for a few ticks until its queued click runs;
      // this test keeps its text from being recorded twice.
      if (!box || !box->isVisible() || box == m_answered) return;
      m_answered = box;
      Texts.push_back(box->text());
      // The click is queued with the box as context object: it runs outside this timer slot, and
      // Qt drops it if the box is destroyed first.
      QTimer::singleShot(0, box, [box] { box->buttons().front()->click(); });
    });
    m_timer.start();
  }
  // Texts of the boxes answered, in the order they appeared; empty when none came.
  QStringList Texts;

 private:
  QTimer m_timer;
  // QPointer turns null when its box is deleted, so a later box created at the same address is not
  // taken for one already answered.
  QPointer<QMessageBox> m_answered;
};

// The page on a manager of its own, shown.
struct PageSetup : ManagerSetup {
  // Built after the ManagerSetup base and destroyed before it, so the manager outlives the page
  // that points at it.
  TfraOptions page;
  PageSetup() {
    page.SetManager(manager.get());
    // Shown at a fixed size so visibility checks and focus events act as they do on screen.
    page.resize(900, 700);
    page.show();
  }
  // Creates a job, names it, points its media file into the test data folder and makes it active.
  // The page reads the active job in LoadOptions only, so call LoadOptions after this.
  TCustomBackupJob* ActiveJob(const char* name = "Nightly") {
    TCustomBackupJob* job = manager->NewJob();
    job->Name = name;
    job->MediaFileName = (data / "nightly.qvd").string();
    manager->ActiveJob = job;
    return job;
  }
  template <class T>
  T* W(const char* name) {
    // Searches by object name under the tab widget only; controls outside the tabs, such as the
    // title label and Save, are found with Child on the page itself.
    return Child<T>(page.Tabs(), name);
  }
  // "Save" with every message box answered; the texts shown, in order.
  QStringList ClickSave() {
    // Lives for this one click only, so boxes from earlier steps are not in the list.
    BoxCollector boxes;
    Child<QPushButton>(&page, "cmdSave")->click();
    // One more pass of the event loop runs whatever the save queued, such as a pending click on
    // the last box.
    QApplication::processEvents();
    return boxes.Texts;
  }
};

// Enters text by keystrokes instead of setValue, so the spin box's own validator and the page's
// text-to-number step see exactly what a user would type.
void TypeInto(QSpinBox* edit, const QString& text) {
  // Selecting all first makes the typed keys replace the text instead of adding to it.
  edit->findChild<QLineEdit*>()->selectAll();
  QTest::keyClicks(edit, text);
}

// Compares to within 0.5/86400 of a day, half a second for a day-valued TDateTime, since a value
// read back through the date and time edits need not equal the double that was set.
bool Near(TDateTime a, TDateTime b) { return std::abs(a - b) < 0.5 / 86400; }

}  // namespace

// A Qt Test class: each private slot is a test, and a slot named X_data supplies rows that X reads
// with QFETCH, running X once per row.
class OptionsPageTest : public QObject {
  Q_OBJECT

 private slots:
  void TabsInOrderUsableWithAnActiveJob() {
    PageSetup s;
    QTabWidget* tabs = s.page.Tabs();
    QStringList captions;
    for (int i = 0; i < tabs->count(); ++i) captions << tabs->tabText(i);
    QCOMPARE(captions, (QStringList{"General", "Backup", "Encryption", "Backup Type", "FTP", "Restore", "Reports",
                                    "Exclude", "Scheduler", "Email"}));
    // Loaded with no active job: only the first and last tabs, General and Email, can be used, the
    // compression list is off, and the title names no job.
    s.page.LoadOptions();
    for (int i = 0; i < tabs->count(); ++i) QCOMPARE(tabs->isTabEnabled(i), i == 0 || i == tabs->count() - 1);
    QVERIFY(!s.W<QComboBox>("cmbCustomCompression")->isEnabled());
    QCOMPARE(Child<QLabel>(&s.page, "lblTitle")->text(), QString(" Options"));

    TCustomBackupJob* job = s.ActiveJob();
    // With ctCustom stored, loading checks the custom radio button and enables its list.
    job->CompressionType = TCompressionType::ctCustom;
    s.page.LoadOptions();
    // The page names the job its tabs edit.
    QCOMPARE(Child<QLabel>(&s.page, "lblTitle")->text(), QString(" Options of job \"Nightly\""));
    // With an active job every tab is usable.
    for (int i = 0; i < tabs->count(); ++i) QVERIFY(tabs->isTabEnabled(i));
    QVERIFY(s.W<QComboBox>("cmbCustomCompression")->isEnabled());
    QVERIFY(s.W<QRadioButton>("radCustomCompression")->isChecked());
  }

  // The E-mail tab says where passwords are kept (the tests keep the keyring off).
  void EmailTabSaysWhereSecretsAreKept() {
    PageSetup s;
    s.ActiveJob();
    s.page.LoadOptions();
    QCOMPARE(s.W<QLabel>("lblSecretsPlace")->text(),
             QString("Passwords are kept in: config.dat (QUILLBAY_KEYRING=off turns the keyring off; the file is "
                     "readable by you only)"));
  }

  // Each row gives the job as stored, the box and edits as set, the messages Save must show, and
  // the job's flag and digest afterwards. "<shown>" keeps an edit as loaded: the placeholder for a
  // protected job, empty otherwise.
  void PasswordRules_data() {
    QTest::addColumn<bool>("protectedJob");
    QTest::addColumn<QString>("storedDigest");
    QTest::addColumn<bool>("check");
    QTest::addColumn<QString>("password");  // "<shown>": as the page loaded it
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("expectProtected");
    QTest::addColumn<QString>("expectDigest");

    const QString old = QString::fromStdString(Digest("old"));
    const QString fresh = QString::fromStdString(Digest("new"));
    const QStringList enter{msg::EnterPassword};
    const QStringList mismatch{msg::PasswordMismatch};
    // Protection checked but both edits empty: Save asks for a password and stores nothing.
    QTest::newRow("unprotected job, protect, empty edits") << false << "" << true << ""
                                                           << "" << enter << false << "";
    // The placeholder in both edits keeps the stored digest; with no stored digest behind it (next
    // row) Save still asks for a password.
    QTest::newRow("protected job shown again") << true << old << true << "<shown>"
                                               << "<shown>" << QStringList{} << true << old;
    QTest::newRow("protected job without a stored digest") << true << "" << true << "<shown>"
                                                           << "<shown>" << enter << true << "";
    QTest::newRow("two different texts") << false << "" << true << "abc"
                                         << "abd" << mismatch << false << "";
    // Worked row: "new" against the placeholder counts as two different texts, so the mismatch
    // message comes, the save stops and the old digest stays.
    QTest::newRow("placeholder against a typed text") << true << old << true << "new"
                                                      << "<shown>" << mismatch << true << old;
    QTest::newRow("the same text twice") << false << "" << true << "new"
                                         << "new" << QStringList{} << true << fresh;
    QTest::newRow("new password for a protected job") << true << old << true << "new"
                                                      << "new" << QStringList{} << true << fresh;
    // Clearing protection turns the flag off but leaves PasswordText as it was; with protection
    // off the two edits are not compared at all, so "a" and "b" pass (last row).
    QTest::newRow("protection cleared keeps the digest") << true << old << false << "<shown>"
                                                         << "<shown>" << QStringList{} << false << old;
    QTest::newRow("unprotected: edits not looked at") << false << "" << false << "a"
                                                      << "b" << QStringList{} << false << "";
  }
  void PasswordRules() {
    QFETCH(bool, protectedJob);
    QFETCH(QString, storedDigest);
    QFETCH(bool, check);
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(QStringList, messages);
    QFETCH(bool, expectProtected);
    QFETCH(QString, expectDigest);

    PageSetup s;
    TCustomBackupJob* job = s.ActiveJob();
    // The stored state is written straight into the job before LoadOptions reads it.
    job->Password = protectedJob;
    job->PasswordText = storedDigest.toStdString();
    s.page.LoadOptions();
    auto* edPassword = s.W<QLineEdit>("edPassword");
    auto* edConfirm = s.W<QLineEdit>("edConfirmPassword");
    // A protected job loads the placeholder into both edits, an unprotected one loads them empty.
    const QString shown = protectedJob ? kPlaceholder : QString();
    QCOMPARE(edPassword->text(), shown);
    QCOMPARE(edConfirm->text(), shown);

    s.W<QCheckBox>("chkPassword")->setChecked(check);
    if (password != "<shown>") edPassword->setText(password);
    if (confirm != "<shown>") edConfirm->setText(confirm);
    // A value of another tab shows whether the page was saved.
    s.W<QCheckBox>("chkVerifyBackupAccuracy")->setChecked(true);
    QCOMPARE(s.ClickSave(), messages);
    // A message means the save stopped before the job's fields: the verify box is not stored and
    // Password keeps its stored value. With no message both follow the row.
    QCOMPARE(job->VerifyBackupAccuracy, messages.isEmpty());
    QCOMPARE(job->Password, messages.isEmpty() ? expectProtected : protectedJob);
    QCOMPARE(QString::fromStdString(job->PasswordText), expectDigest);
  }

  void PasswordEditsMaskAndEmptyThePlaceholderOnEntry() {
    PageSetup s;
    TCustomBackupJob* job = s.ActiveJob();
    job->Password = true;
    job->PasswordText = Digest("old");
    s.page.LoadOptions();
    auto* edPassword = s.W<QLineEdit>("edPassword");
    auto* edConfirm = s.W<QLineEdit>("edConfirmPassword");
    for (QLineEdit* edit : {edPassword, edConfirm}) {
      // Both edits mask their text, and the page sets "#" as the mask character through the style
      // hint.
      QCOMPARE(edit->echoMode(), QLineEdit::Password);
      QCOMPARE(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit), int('#'));
    }
    QCOMPARE(kPlaceholder, QString(9, '\t'));
    // A Tab focus-in sent straight to one edit, without moving real focus, empties the placeholder
    // in that edit only; the other keeps its placeholder until it is entered too.
    QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(edPassword, &focusIn);
    QCOMPARE(edPassword->text(), QString());
    QCOMPARE(edConfirm->text(), kPlaceholder);
    // A typed text is kept on entry.
    edPassword->setText("typed");
    QApplication::sendEvent(edPassword, &focusIn);
    QCOMPARE(edPassword->text(), QString("typed"));
    QApplication::sendEvent(edConfirm, &focusIn);
    QCOMPARE(edConfirm->text(), QString());
    edConfirm->setText("typed");
    // Both edits now hold "typed", so Save shows nothing and stores that password's digest.
    QCOMPARE(s.ClickSave(), QStringList{});
    QCOMPARE(job->PasswordText, Digest("typed"));
  }

  // The media box follows the password box. Turning media encryption on or off
  // changes the kind of check text the job keeps, so it needs the typed password.
  void EncryptMediaRules_data() {
    // Rows for the media-encryption box: the job's stored flags, the two boxes as set, what is
    // typed, the messages shown and the job's state afterwards.
    QTest::addColumn<bool>("protectedJob");
    QTest::addColumn<bool>("encryptingJob");
    QTest::addColumn<bool>("protect");
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<QString>("typed");  // both edits; empty: the placeholder stays
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("expectEncrypt");
    QTest::addColumn<QString>("expectCheck");  // "md5:P", "verifier:P" or "old" (unchanged)
    // Shown when the encryption choice changes but only the placeholder stands in the edits, since
    // the new kind of check text needs the real password.
    const QStringList retype{TOptionsEncryptionTab::kRetypeForEncryption};
    // Worked row: a protected job not encrypting, box switched on, placeholder left: the retype
    // message comes, EncryptMedia stays false and the old check text stays.
    QTest::newRow("switched on without the password")
        << true << false << true << true << "" << retype << false << "old";
    QTest::newRow("switched on with the password")
        << true << false << true << true << "new" << QStringList{} << true << "verifier:new";
    QTest::newRow("switched off without the password")
        << true << true << true << false << "" << retype << true << "old";
    // Switching off with the password typed stores a plain MD5 digest of it in place of the
    // verifier.
    QTest::newRow("switched off with the password")
        << true << true << true << false << "new" << QStringList{} << false << "md5:new";
    // An unchanged choice needs no password: with the placeholder left the old text stays, and a
    // newly typed password builds a fresh verifier.
    QTest::newRow("left on, password not typed")
        << true << true << true << true << "" << QStringList{} << true << "old";
    QTest::newRow("left on, new password")
        << true << true << true << true << "newer" << QStringList{} << true << "verifier:newer";
    // Clearing protection saves EncryptMedia false with no message and leaves the old check text.
    QTest::newRow("protection cleared") << true << true << false << true << "" << QStringList{} << false << "old";
    QTest::newRow("unprotected job protected and encrypting")
        << false << false << true << true << "first" << QStringList{} << true << "verifier:first";
  }
  void EncryptMediaRules() {
    QFETCH(bool, protectedJob);
    QFETCH(bool, encryptingJob);
    QFETCH(bool, protect);
    QFETCH(bool, encrypt);
    QFETCH(QString, typed);
    QFETCH(QStringList, messages);
    QFETCH(bool, expectEncrypt);
    QFETCH(QString, expectCheck);

    PageSetup s;
    TCustomBackupJob* job = s.ActiveJob();
    job->Password = protectedJob;
    job->EncryptMedia = encryptingJob;
    // JobPasswordText builds the stored check text for "old" of the kind that matches the job's
    // encryption flag; an unprotected job starts with none.
    const std::string old = protectedJob ? JobPasswordText("old", encryptingJob) : std::string();
    job->PasswordText = old;
    s.page.LoadOptions();
    auto* chkPassword = s.W<QCheckBox>("chkPassword");
    auto* chkEncrypt = s.W<QCheckBox>("chkEncryptMedia");
    QCOMPARE(chkEncrypt->isChecked(), encryptingJob);
    // The media box is enabled exactly when protection is checked, both at load and right after
    // the password box changes.
    QCOMPARE(chkEncrypt->isEnabled(), protectedJob);
    chkPassword->setChecked(protect);
    QCOMPARE(chkEncrypt->isEnabled(), protect);
    chkEncrypt->setChecked(encrypt);
    if (!typed.isEmpty()) {
      s.W<QLineEdit>("edPassword")->setText(typed);
      s.W<QLineEdit>("edConfirmPassword")->setText(typed);
    }
    QCOMPARE(s.ClickSave(), messages);
    QCOMPARE(job->EncryptMedia, expectEncrypt);
    if (expectCheck == "old") {
      QCOMPARE(job->PasswordText, old);
      return;
    }
    // Splits e.g. "verifier:new" into kind "verifier" and password "new"; section(':', 1) keeps
    // everything after the first colon.
    const auto [kind, password] = std::pair{expectCheck.section(':', 0, 0), expectCheck.section(':', 1).toStdString()};
    QCOMPARE(IsPasswordVerifier(job->PasswordText), kind == "verifier");
    QVERIFY(JobPasswordMatches(job->PasswordText, password));
    // The new check text must no longer accept the old password.
    QVERIFY(!JobPasswordMatches(job->PasswordText, "old"));
    // An md5 kind must be exactly the plain digest, the same form the password rules store.
    if (kind == "md5") QCOMPARE(job->PasswordText, Digest(password.c_str()));
  }

  void EncryptMediaLoadsBackFromConfigFile() {
    PageSetup s;
    s.ActiveJob();
    s.page.LoadOptions();
    s.W<QCheckBox>("chkPassword")->setChecked(true);
    s.W<QCheckBox>("chkEncryptMedia")->setChecked(true);
    s.W<QLineEdit>("edPassword")->setText("vault key");
    s.W<QLineEdit>("edConfirmPassword")->setText("vault key");
    QCOMPARE(s.ClickSave(), QStringList{});
    // Written to disk so the file can be searched and read by a second manager.
    s.manager->Save();
    const std::string config = test::ReadFileBytes(s.data / "config.dat");
    // The file holds the verifier's marker text and never the password itself.
    QVERIFY(config.find("$qb-argon2id$") != std::string::npos);
    QVERIFY(config.find("vault key") == std::string::npos);

    ManagerSetup second;
    // A second manager reading a copy of config.dat stands for a second program run.
    fs::copy_file(s.data / "config.dat", second.data / "config.dat");
    second.manager->Load();
    TCustomBackupJob* job = second.manager->ActiveJob;
    QVERIFY(job);
    QVERIFY(job->EncryptMedia);
    QVERIFY(JobPasswordMatches(job->PasswordText, "vault key"));
    TfraOptions page2;
    page2.SetManager(second.manager.get());
    page2.LoadOptions();
    QVERIFY(Child<QCheckBox>(page2.Tabs(), "chkEncryptMedia")->isChecked());
    // The reloaded page shows the placeholder, not the password, yet keeps the encryption box
    // checked.
    QCOMPARE(Child<QLineEdit>(page2.Tabs(), "edPassword")->text(), kPlaceholder);
    // No media file yet: nothing to encrypt anew.
    QVERIFY(Child<QWidget>(page2.Tabs(), "lblEncryptNote")->isHidden());
    QVERIFY(Child<QWidget>(page2.Tabs(), "cmdReencrypt")->isHidden());
  }

  void StartupBoxesJobListAndAutostartEntry() {
    PageSetup s;
    TCustomBackupJob* first = s.ActiveJob("First");
    TCustomBackupJob* second = s.manager->NewJob();
    second->Name = "Second";
    // Both start flags and the start job's ID are set on the manager before loading; the job list
    // selects its entry by that ID.
    s.manager->StartProgramWhenWindowsStarts = true;
    s.manager->DoBackupWhenWindowsStarts = true;
    s.manager->JobStartID = second->ID;
    s.page.LoadOptions();
    auto* start = s.W<QCheckBox>("chkStartProgramWhenWindowsStarts");
    auto* automatic = s.W<QCheckBox>("chkAutomaticallyBackupJob");
    auto* jobs = s.W<QComboBox>("cmbAutomaticBackupJob");
    QVERIFY(start->isChecked());
    QVERIFY(automatic->isChecked() && automatic->isEnabled());
    QCOMPARE(jobs->count(), 2);
    QCOMPARE(jobs->currentText(), QString("Second"));
    QVERIFY(jobs->isEnabled());

    // Choosing the job here leaves the active job alone.
    jobs->setCurrentIndex(0);
    QCOMPARE(s.manager->ActiveJob, first);
    const fs::path program = "/opt/Quill Bay/quillbay";
    // A path with a blank, which the Exec line must quote.
    s.page.SetProgramPath(program);
    QCOMPARE(s.ClickSave(), QStringList{});
    QCOMPARE(s.manager->JobStartID, first->ID);
    // The program runs on a data folder of its own: the entry starts it there.
    const std::string entry = test::ReadFileBytes(s.AutostartFile());
    // The entry adds the test's data folder with --data-dir before /startup, so the program
    // started at log-on uses the same folder.
    const std::string exec = "\nExec=\"/opt/Quill Bay/quillbay\" --data-dir " + s.data.path().string() + " /startup\n";
    QVERIFY2(entry.find(exec) != std::string::npos, entry.c_str());
    // The file must begin with its group header.
    QVERIFY(entry.rfind("[Desktop Entry]\n", 0) == 0);

    // Clearing start-at-log-on at once clears and disables the automatic-backup box and the job
    // list; the save then clears both manager flags and removes the entry file.
    start->setChecked(false);
    QVERIFY(!automatic->isChecked());
    QVERIFY(!automatic->isEnabled());
    QVERIFY(!jobs->isEnabled());
    QCOMPARE(s.ClickSave(), QStringList{});
    QVERIFY(!s.manager->StartProgramWhenWindowsStarts);
    QVERIFY(!s.manager->DoBackupWhenWindowsStarts);
    QVERIFY(!Exists(s.AutostartFile()));

    // A start job that no longer exists shows no job and stores none.
    s.manager->JobStartID = "{00000000-0000-0000-0000-000000000000}";
    s.page.LoadOptions();
    // An ID matching no job leaves the list with no selection, and saving that stores an empty ID.
    QCOMPARE(jobs->currentIndex(), -1);
    s.ClickSave();
    QCOMPARE(s.manager->JobStartID, std::string());
  }

  void MinimizeBoxesExcludeEachOther() {
    PageSetup s;
    s.manager->MinimizeCurrentBackupRestoreForm = true;
    s.page.LoadOptions();
    auto* application = s.W<QCheckBox>("chkMinimizeApplication");
    auto* progress = s.W<QCheckBox>("chkMinimizeCurrentBackupRestoreForm");
    // Loading shows only the stored box checked; checking either box clears the other, and both
    // may be clear together.
    QVERIFY(!application->isChecked() && progress->isChecked());
    application->setChecked(true);
    QVERIFY(!progress->isChecked());
    progress->setChecked(true);
    QVERIFY(!application->isChecked());
    progress->setChecked(false);
    QVERIFY(!application->isChecked() && !progress->isChecked());
    application->setChecked(true);
    s.ClickSave();
    // Only the box left checked is stored.
    QVERIFY(s.manager->MinimizeApplication);
    QVERIFY(!s.manager->MinimizeCurrentBackupRestoreForm);
  }

  void ExcludeTabEditsTheJobsRules() {
    PageSetup s;
    TCustomBackupJob* job = s.ActiveJob();
    job->ExcludePatterns = {"old/"};
    job->ExcludeCacheTags = true;
    s.page.LoadOptions();
    auto* list = s.W<QListWidget>("lstExcludePatterns");
    auto* edit = s.W<QLineEdit>("edExcludePattern");
    auto* add = s.W<QPushButton>("cmdAddExclude");
    auto* remove = s.W<QPushButton>("cmdRemoveExclude");
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), QString("old/"));
    // The two marker-file boxes load from the job's flags.
    QVERIFY(s.W<QCheckBox>("chkExcludeCacheTags")->isChecked());
    QVERIFY(!s.W<QCheckBox>("chkExcludeNoBackupFile")->isChecked());
    // Add is off while the edit is empty, Remove while no item is selected.
    QVERIFY(!add->isEnabled());
    QVERIFY(!remove->isEnabled());

    // Typed and added by the button and by Enter; blanks trimmed, a repeat ignored.
    QTest::keyClicks(edit, " *.tmp ");
    QVERIFY(add->isEnabled());
    add->click();
    // A successful add empties the edit for the next pattern.
    QVERIFY(edit->text().isEmpty());
    QTest::keyClicks(edit, "~/Downloads/");
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClicks(edit, "*.tmp");
    add->click();
    // Three items: "old/", "*.tmp" trimmed from " *.tmp ", and "~/Downloads/" added by Return; the
    // second "*.tmp" was dropped as a repeat.
    QCOMPARE(list->count(), 3);
    list->item(0)->setSelected(true);
    QVERIFY(remove->isEnabled());
    // Removes the selected "old/", leaving the two patterns in the order they were added.
    remove->click();
    s.W<QCheckBox>("chkExcludeNoBackupFile")->setChecked(true);
    s.W<QCheckBox>("chkExcludeCacheTags")->setChecked(false);
    QVERIFY(s.ClickSave().isEmpty());
    QCOMPARE(job->ExcludePatterns, (std::vector<std::string>{"*.tmp", "~/Downloads/"}));
    QVERIFY(job->ExcludeNoBackupFile);
    QVERIFY(!job->ExcludeCacheTags);

    // And through config.dat.
    s.manager->Save();
    // A fresh manager over the same data folder proves the rules were written to config.dat.
    auto again = s.MakeManager();
    again->Load();
    QCOMPARE(again->Jobs.at(0)->ExcludePatterns, job->ExcludePatterns);
    QVERIFY(again->Jobs.at(0)->ExcludeNoBackupFile);
  }

  void BackupTypeTabEditsTheRetentionPolicy() {
    PageSetup s;
    TCustomBackupJob* job = s.ActiveJob();
    // Designated initializers leave every other count at zero, so the daily box loads 0.
    job->Retention = {.KeepLast = 3, .KeepMonthly = 12};
    s.page.LoadOptions();
    QCOMPARE(s.W<QSpinBox>("spnKeepLast")->value(), 3);
    QCOMPARE(s.W<QSpinBox>("spnKeepDaily")->value(), 0);
    QCOMPARE(s.W<QSpinBox>("spnKeepMonthly")->value(), 12);
    // A count of 0 compares equal to one never set, so clearing KeepLast matches the expected
    // policy.
    s.W<QSpinBox>("spnKeepLast")->setValue(0);
    s.W<QSpinBox>("spnKeepWeekly")->setValue(8);
    QVERIFY(s.ClickSave().isEmpty());
    QVERIFY((job->Retention == TRetentionPolicy{.KeepWeekly = 8, .KeepMonthly = 12}));
    s.manager->Save();
    auto again = s.MakeManager();
    again->Load();
    QVERIFY((again->Jobs.at(0)->Retention == TRetentionPolicy{.KeepWeekly = 8, .KeepMonthly = 12}));
  }

  // The box shows "failure" only; checking it chooses "failure", clearing it goes
  // back to the Email tab's switch, and a job's other choice stays unless checked.
  void EmailOnFailureBox_data() {
    // Worked rows: "never, checked" stores failure; "never, left" keeps never although the box
    // shows clear; "failure, cleared" falls back to the setting value, not to never.
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("check");
    QTest::addColumn<int>("saved");
    const int setting = int(TMailOn::moSetting), always = int(TMailOn::moAlways);
    const int failure = int(TMailOn::moFailure), never = int(TMailOn::moNever);
    QTest::newRow("default, checked") << setting << false << true << failure;
    QTest::newRow("default, left") << setting << false << false << setting;
    QTest::newRow("failure, cleared") << failure << true << false << setting;
    QTest::newRow("failure, left") << failure << true << true << failure;
    QTest::newRow("always, left") << always << false << false << always;
    QTest::newRow("never, left") << never << false << false << never;
    QTest::newRow("never, checked") << never << false << true << failure;
  }
  void EmailOnFailureBox() {
    QFETCH(int, stored);
    QFETCH(bool, shown);
    QFETCH(bool, check);
    QFETCH(int, saved);
    PageSetup s;
    TCustomBackupJob* job = s.ActiveJob();
    job->MailOn = static_cast<TMailOn>(stored);
    s.page.LoadOptions();
    auto* box = s.W<QCheckBox>("chkEmailOnFailure");
    QCOMPARE(box->text(), QString("E-mail me when a run fails"));
    QCOMPARE(box->isChecked(), shown);
    // click() emits clicked as well as toggled, as a user's click does.
    if (box->isChecked() != check) box->click();
    QVERIFY(s.ClickSave().isEmpty());
    QCOMPARE(int(job->MailOn), saved);
    s.manager->Save();
    auto again = s.MakeManager();
    again->Load();
    // The choice survives a save to config.dat and a load by a fresh manager.
    QCOMPARE(int(again->Jobs.at(0)->MailOn), saved);
  }

  // "Pack small files" with its size in KiB: 0 in the job when cleared, 64 KiB
  // offered when first checked; a size set in bytes elsewhere stays unless changed.
  void PackSmallFilesBox_data() {
    // Worked rows: 0 stored shows 64 in a disabled size box, and checking it saves 64 × 1024 =
    // 65536 bytes; 1000 bytes stored shows 1 KiB and is saved as 1000 unless a new size is typed,
    // when "2" saves 2048.
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<int>("shownKiB");
    QTest::addColumn<bool>("check");
    QTest::addColumn<QString>("typed");  // into the KiB box; empty: left
    QTest::addColumn<int>("saved");
    QTest::newRow("off, left") << 0 << false << 64 << false << "" << 0;
    QTest::newRow("off, checked") << 0 << false << 64 << true << "" << 64 * 1024;
    QTest::newRow("off, checked, sized") << 0 << false << 64 << true << "8" << 8 * 1024;
    QTest::newRow("on, left") << 128 * 1024 << true << 128 << true << "" << 128 * 1024;
    QTest::newRow("on, cleared") << 128 * 1024 << true << 128 << false << "" << 0;
    // Typing the box's maximum, 16384, saves kMaxPackSmallFiles.
    QTest::newRow("on, resized") << 128 * 1024 << true << 128 << true << "16384" << kMaxPackSmallFiles;
    QTest::newRow("bytes, left") << 1000 << true << 1 << true << "" << 1000;
    QTest::newRow("bytes, resized") << 1000 << true << 1 << true << "2" << 2 * 1024;
    QTest::newRow("largest, left") << kMaxPackSmallFiles << true << 16384 << true << "" << kMaxPackSmallFiles;
  }
  void PackSmallFilesBox() {
    QFETCH(int, stored);
    QFETCH(bool, shown);
    QFETCH(int, shownKiB);
    QFETCH(bool, check);
    QFETCH(QString, typed);
    QFETCH(int, saved);
    PageSetup s;
    TCustomBackupJob* job = s.ActiveJob();
    job->PackSmallFiles = stored;
    s.page.LoadOptions();
    auto* box = s.W<QCheckBox>("chkPackSmallFiles");
    auto* size = s.W<QSpinBox>("spinPackSmallKiB");
    QCOMPARE(box->text(), QString("Pack small files"));
    QVERIFY(box->toolTip().contains("stored one after another in a pack file of the session"));
    QVERIFY(box->toolTip().contains("see the pack as an ordinary file, not the files inside it"));
    // The size is asked in KiB, from 1 to 16384.
    QCOMPARE(size->minimum(), 1);
    QCOMPARE(size->maximum(), 16384);
    QCOMPARE(box->isChecked(), shown);
    QCOMPARE(size->value(), shownKiB);
    // The size box is enabled exactly while the pack box is checked, at load and after a click.
    QCOMPARE(size->isEnabled(), shown);
    if (box->isChecked() != check) box->click();
    QCOMPARE(size->isEnabled(), check);
    if (!typed.isEmpty()) TypeInto(size, typed);
    QVERIFY(s.ClickSave().isEmpty());
    QCOMPARE(job->PackSmallFiles, saved);

    // Through config.dat into a page of a second program run.
    s.manager->Save();
    ManagerSetup second;
    fs::copy_file(s.data / "config.dat", second.data / "config.dat");
    second.manager->Load();
    QVERIFY(second.manager->ActiveJob);
    QCOMPARE(second.manager->ActiveJob->PackSmallFiles, saved);
    TfraOptions page2;
    page2.SetManager(second.manager.get());
    page2.LoadOptions();
    // A page reading the copied file shows the box and its size enabled exactly when a size above
    // 0 was saved.
    QCOMPARE(Child<QCheckBox>(page2.Tabs(), "chkPackSmallFiles")->isChecked(), saved > 0);
    QCOMPARE(Child<QSpinBox>(page2.Tabs(), "spinPackSmallKiB")->isEnabled(), saved > 0);
  }

  void CustomCompressionListKeepsItsIndex() {
    PageSetup s;
    TCustomBackupJob* job = s.ActiveJob();
    job->CompressionType = TCompressionType::ctNoCompress;
    job->CustomCompressionLevel = TCustomCompressionLevel::clZLIBMax;
    s.page.LoadOptions();
    auto* list = s.W<QComboBox>("cmbCustomCompression");
    // Ten levels; the load below shows index 3 is clZLIBMax, and the second save shows index 5 is
    // clPPMNormal.
    QCOMPARE(list->count(), 10);
    QCOMPARE(list->itemText(9), QString("BZIP Max"));
    QCOMPARE(list->currentIndex(), 3);
    QVERIFY(!list->isEnabled());
    s.W<QRadioButton>("radCustomCompression")->click();
    QVERIFY(list->isEnabled());
    list->setCurrentIndex(5);
    // Switching to plain compression disables the list but keeps its index; the save stores
    // ctFastCompress and leaves the job's custom level alone, which is written only when custom is
    // chosen.
    s.W<QRadioButton>("radCompressData")->click();
    QVERIFY(!list->isEnabled());
    QCOMPARE(list->currentIndex(), 5);
    s.ClickSave();
    QCOMPARE(job->CompressionType, TCompressionType::ctFastCompress);
    QCOMPARE(job->CustomCompressionLevel, TCustomCompressionLevel::clZLIBMax);
    s.W<QRadioButton>("radCustomCompression")->click();
    QCOMPARE(list->currentIndex(), 5);
    s.ClickSave();
    QCOMPARE(job->CompressionType, TCompressionType::ctCustom);
    QCOMPARE(job->CustomCompressionLevel, TCustomCompressionLevel::clPPMNormal);
  }

  void SchedulerFrameLoadsAndSavesEveryField() {
    PageSetup s;
    TCustomBackupJob* job = s.ActiveJob();
    TScheduler& sc = ScheduleOf(job);
    sc.SetEnabled(true);
    sc.Interval = TScheduleInterval::siMonthly;
    sc.OnceDate = EncodeDateTime(2031, 5, 6, 7, 8, 9);
    sc.EveryMinutes = 37;
    sc.HourlyHours = 3;
    sc.HourlyMinutes = 45;
    sc.DailyDays = 4;
    sc.DailyHour = EncodeTime(21, 30, 15);
    sc.WeeklyWeeks = 2;
    sc.WeeklyHour = EncodeTime(6, 5, 4);
    // Index 0 is Monday and 6 Sunday: this row means Monday, Wednesday and Saturday, as the checks
    // below show.
    sc.WeeklyDays = {true, false, true, false, false, true, false};
    sc.MonthlyHour = EncodeTime(23, 59, 58);
    sc.MonthlyAtDay = false;
    sc.MonthlyDay = 17;
    // Index 5 shows "last" and day 7 shows "Sunday"; later, list index 1 saves 2 and index 2 saves
    // 3, so the stored value is the list index plus one.
    sc.MonthlyDayIndexOf = 5;
    sc.MonthlyDayOf = 7;
    // January, June and December.
    sc.MonthlyMonths = {true, false, false, false, false, true, false, false, false, false, false, true};
    s.page.LoadOptions();

    QVERIFY(s.W<QCheckBox>("chkEnableScheduler")->isChecked());
    QVERIFY(s.W<QRadioButton>("radMonthly")->isChecked());
    const char* groups[] = {"grpOnce", "grpEvery", "grpHourly", "grpDaily", "grpWeekly", "grpMonthly"};
    // True when the named group is the only one visible relative to the page.
    auto onlyVisible = [&](const char* shown) {
      for (const char* g : groups)
        if (s.W<QWidget>(g)->isVisibleTo(&s.page) != (QString(g) == shown)) return false;
      return true;
    };
    // isVisibleTo counts a widget on a tab that is not current as hidden, so the Scheduler tab is
    // brought forward first.
    s.page.SelectSchedulerTab();
    QVERIFY(onlyVisible("grpMonthly"));
    QCOMPARE(s.W<QWidget>("grpMonthly")->property("title").toString(), QString("Montly"));
    QCOMPARE(s.W<QDateEdit>("dtpOnceDate")->date(), QDate(2031, 5, 6));
    QCOMPARE(s.W<QTimeEdit>("dtpOnceTime")->time(), QTime(7, 8, 9));
    QCOMPARE(s.W<QSpinBox>("edEveryMinutes")->value(), 37);
    QCOMPARE(s.W<QSpinBox>("edHourlyHours")->value(), 3);
    QCOMPARE(s.W<QSpinBox>("edHourlyMinutes")->value(), 45);
    QCOMPARE(s.W<QSpinBox>("edDailyDays")->value(), 4);
    QCOMPARE(s.W<QTimeEdit>("dtpDailyHour")->time(), QTime(21, 30, 15));
    QCOMPARE(s.W<QSpinBox>("edWeeklyWeeks")->value(), 2);
    QCOMPARE(s.W<QTimeEdit>("dtpWeeklyHour")->time(), QTime(6, 5, 4));
    QVERIFY(s.W<QCheckBox>("chkMonday")->isChecked());
    QVERIFY(s.W<QCheckBox>("chkWednesday")->isChecked());
    QVERIFY(!s.W<QCheckBox>("chkThursday")->isChecked());
    QCOMPARE(s.W<QCheckBox>("chkThursday")->text(), QString("Thrusday"));
    QVERIFY(s.W<QCheckBox>("chkSaturday")->isChecked());
    QCOMPARE(s.W<QTimeEdit>("dtpMonthlyHour")->time(), QTime(23, 59, 58));
    QVERIFY(s.W<QRadioButton>("radMonthlyAtWeekday")->isChecked());
    QCOMPARE(s.W<QSpinBox>("edMonthlyDay")->value(), 17);
    QCOMPARE(s.W<QComboBox>("cmbMonthlyDayIndexOf")->currentText(), QString("last"));
    QCOMPARE(s.W<QComboBox>("cmbMonthlyDayOf")->currentText(), QString("Sunday"));
    QVERIFY(s.W<QCheckBox>("chkJan")->isChecked());
    QVERIFY(s.W<QCheckBox>("chkJun")->isChecked());
    QVERIFY(!s.W<QCheckBox>("chkJul")->isChecked());
    QVERIFY(s.W<QCheckBox>("chkDec")->isChecked());

    // Every control changed, then saved.
    s.W<QCheckBox>("chkEnableScheduler")->setChecked(false);
    // Choosing another interval swaps the visible group at once, before any save.
    s.W<QRadioButton>("radWeekly")->click();
    QVERIFY(onlyVisible("grpWeekly"));
    s.W<QDateEdit>("dtpOnceDate")->setDate(QDate(2030, 1, 2));
    s.W<QTimeEdit>("dtpOnceTime")->setTime(QTime(3, 4, 5));
    // Typed so the value passes the text-to-integer step the save uses.
    TypeInto(s.W<QSpinBox>("edEveryMinutes"), "90");
    s.W<QSpinBox>("edHourlyHours")->setValue(0);
    // Saved as entered, 100, with no limit to 59.
    s.W<QSpinBox>("edHourlyMinutes")->setValue(100);
    s.W<QSpinBox>("edDailyDays")->setValue(6);
    s.W<QTimeEdit>("dtpDailyHour")->setTime(QTime(1, 2, 3));
    s.W<QSpinBox>("edWeeklyWeeks")->setValue(9);
    s.W<QTimeEdit>("dtpWeeklyHour")->setTime(QTime(4, 5, 6));
    s.W<QCheckBox>("chkMonday")->setChecked(false);
    s.W<QCheckBox>("chkSunday")->setChecked(true);
    s.W<QTimeEdit>("dtpMonthlyHour")->setTime(QTime(7, 8, 9));
    s.W<QRadioButton>("radMonthlyAtDay")->setChecked(true);
    s.W<QSpinBox>("edMonthlyDay")->setValue(31);
    s.W<QComboBox>("cmbMonthlyDayIndexOf")->setCurrentIndex(1);
    s.W<QComboBox>("cmbMonthlyDayOf")->setCurrentIndex(2);
    s.W<QCheckBox>("chkJan")->setChecked(false);
    s.W<QCheckBox>("chkMar")->setChecked(true);
    QCOMPARE(s.ClickSave(), QStringList{});

    QVERIFY(!sc.Enabled());
    QCOMPARE(sc.Interval, TScheduleInterval::siWeekly);
    QVERIFY(Near(sc.OnceDate, EncodeDateTime(2030, 1, 2, 3, 4, 5)));
    QCOMPARE(sc.EveryMinutes, 90);
    QCOMPARE(sc.HourlyHours, 0);
    QCOMPARE(sc.HourlyMinutes, 100);
    QCOMPARE(sc.DailyDays, 6);
    QVERIFY(Near(sc.DailyHour, EncodeTime(1, 2, 3)));
    QCOMPARE(sc.WeeklyWeeks, 9);
    QVERIFY(Near(sc.WeeklyHour, EncodeTime(4, 5, 6)));
    // Monday cleared and Sunday checked turn the loaded Monday, Wednesday and Saturday into
    // Wednesday, Saturday and Sunday.
    QCOMPARE(sc.WeeklyDays, (std::array<bool, 7>{false, false, true, false, false, true, true}));
    QVERIFY(Near(sc.MonthlyHour, EncodeTime(7, 8, 9)));
    QVERIFY(sc.MonthlyAtDay);
    QCOMPARE(sc.MonthlyDay, 31);
    QCOMPARE(sc.MonthlyDayIndexOf, 2);
    QCOMPARE(sc.MonthlyDayOf, 3);
    // January cleared and March checked, with June and December still set.
    QCOMPARE(sc.MonthlyMonths,
             (std::array<bool, 12>{false, false, true, false, false, true, false, false, false, false, false, true}));
  }

  void EnablingClearsTheLastRunOnlyFromDisabled() {
    PageSetup s;
    TScheduler& sc = ScheduleOf(s.ActiveJob());
    sc.SetEnabled(true);
    sc.LastRun = 1000;
    s.page.LoadOptions();
    // Saving an already enabled schedule keeps its LastRun.
    s.ClickSave();
    QCOMPARE(sc.LastRun, TDateTime(1000));
    sc.SetEnabled(false);
    sc.LastRun = 1000;
    s.page.LoadOptions();
    // Turning a disabled schedule on resets LastRun to 0 when saved.
    s.W<QCheckBox>("chkEnableScheduler")->setChecked(true);
    s.ClickSave();
    QVERIFY(sc.Enabled());
    QCOMPARE(sc.LastRun, TDateTime(0));
  }

  void DefaultResetsTheScheduleAtOnce() {
    PageSetup s;
    TScheduler& sc = ScheduleOf(s.ActiveJob());
    sc.SetEnabled(true);
    sc.Interval = TScheduleInterval::siEvery;
    sc.EveryMinutes = 37;
    sc.WeeklyDays[2] = true;
    sc.MonthlyDayIndexOf = 4;
    s.page.LoadOptions();
    s.W<QRadioButton>("radDaily")->click();  // an unsaved edit, dropped by the reload
    // Default resets the schedule object at once and reloads the frame from it, so the unsaved
    // Daily choice is gone.
    Child<QPushButton>(s.page.SchedulerFrame(), "btnDefault")->click();
    // The schedule itself, before any "Save".
    QVERIFY(!sc.Enabled());
    QCOMPARE(sc.Interval, TScheduleInterval::siOnce);
    QCOMPARE(sc.EveryMinutes, 15);
    QVERIFY(!sc.WeeklyDays[2]);
    // Index 1 of the week-in-month is what the list shows as "first".
    QCOMPARE(sc.MonthlyDayIndexOf, 1);
    // And the frame shows it.
    QVERIFY(!s.W<QCheckBox>("chkEnableScheduler")->isChecked());
    QVERIFY(s.W<QRadioButton>("radOnce")->isChecked());
    QCOMPARE(s.W<QSpinBox>("edEveryMinutes")->value(), 15);
    QCOMPARE(s.W<QComboBox>("cmbMonthlyDayIndexOf")->currentText(), QString("first"));
    QVERIFY(!s.W<QCheckBox>("chkWednesday")->isChecked());
  }

  void NumberEditsTakeDigitsOnly() {
    PageSetup s;
    s.ActiveJob();
    s.page.LoadOptions();
    s.page.SelectSchedulerTab();
    for (const char* name :
         {"edEveryMinutes", "edHourlyHours", "edHourlyMinutes", "edDailyDays", "edWeeklyWeeks", "edMonthlyDay"}) {
      auto* edit = s.W<QSpinBox>(name);
      // Each number edit takes 0 to 100 in steps of 1.
      QCOMPARE(edit->minimum(), 0);
      QCOMPARE(edit->maximum(), 100);
      QCOMPARE(edit->singleStep(), 1);
      // Letters, signs, blanks and the dot are dropped as typed, so "4a-+ 2." leaves "42";
      // Backspace then leaves "4", and Up steps the value to 5.
      TypeInto(edit, "4a-+ 2.");
      QCOMPARE(edit->findChild<QLineEdit*>()->text(), QString("42"));
      QTest::keyClick(edit, Qt::Key_Backspace);
      QCOMPARE(edit->findChild<QLineEdit*>()->text(), QString("4"));
      QTest::keyClick(edit, Qt::Key_Up);
      QCOMPARE(edit->value(), 5);
    }
  }

  void ErrorMidSaveKeepsWhatWasStoredBefore() {
    PageSetup s;
    TCustomBackupJob* job = s.ActiveJob();
    TScheduler& sc = ScheduleOf(job);
    s.page.LoadOptions();
    s.W<QCheckBox>("chkMinimizeApplication")->setChecked(true);
    s.W<QLineEdit>("edEmailTo")->setText("owner@example.org");
    s.W<QCheckBox>("chkVerifyBackupAccuracy")->setChecked(true);
    s.W<QCheckBox>("chkReportListAllFiles")->setChecked(true);
    s.W<QLineEdit>("ftpServerValue")->setText("ftp.example.org");
    s.W<QCheckBox>("chkEnableScheduler")->setChecked(true);
    s.W<QRadioButton>("radHourly")->click();
    s.W<QDateEdit>("dtpOnceDate")->setDate(QDate(2032, 2, 3));
    s.W<QSpinBox>("edHourlyHours")->setValue(7);
    // Clearing the line edit inside the spin box leaves an empty text that the save cannot read as
    // an integer.
    s.W<QSpinBox>("edEveryMinutes")->findChild<QLineEdit*>()->clear();

    // One message quoting the empty text. What the save reached before this field stays stored:
    // General, E-mail, Backup, Reports and FTP values, then the scheduler's switch, interval and
    // once date.
    QCOMPARE(s.ClickSave(), QStringList{"'' is not a valid integer value"});
    QVERIFY(s.manager->MinimizeApplication);
    QCOMPARE(s.manager->EmailTo, std::string("owner@example.org"));
    QVERIFY(job->VerifyBackupAccuracy);
    QVERIFY(job->ReportListAllFiles);
    QCOMPARE(job->FTPServerName, std::string("ftp.example.org"));
    QVERIFY(sc.Enabled());
    QCOMPARE(sc.Interval, TScheduleInterval::siHourly);
    QCOMPARE(DateToText(sc.OnceDate), std::string("2032-02-03"));
    // The values after the failing one are not stored.
    QCOMPARE(sc.EveryMinutes, 15);
    QCOMPARE(sc.HourlyHours, 1);
  }

  // No user service manager answers here (its runtime folder is empty, there is no
  // session bus): the box writes the unit and the link that enables it, says that
  // the service starts at the next log-in, and clears both again.
  void UserServiceBoxInstallsAndRemovesTheUnit() {
    PageSetup s;
    test::TempDir runtime;
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path().string().c_str());
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    s.ActiveJob();
    // The unit file and the link enabling it both go under systemd/user in the test's config
    // folder.
    const fs::path unit = s.config.path() / "systemd" / "user" / platform::kUserServiceName;
    const fs::path link = s.config.path() / "systemd" / "user" / "default.target.wants" / platform::kUserServiceName;
    // The program's folder holds quillbay-cli: the service runs that one.
    s.page.SetProgramPath(fs::path(QB_CLI_PATH).parent_path() / "quillbay");
    s.page.LoadOptions();
    auto* box = s.W<QCheckBox>("chkUserService");
    auto* note = s.W<QLabel>("lblUserService");
    QVERIFY(!box->isChecked());

    box->setChecked(true);
    QCOMPARE(s.ClickSave(), QStringList{});
    const std::string text = test::ReadFileBytes(unit);
    // ExecStart runs the canonical path of the CLI beside the program with "daemon" and the test's
    // data folder, each in double quotes.
    const std::string exec = "\nExecStart=\"" + fs::canonical(QB_CLI_PATH).string() + "\" daemon --data-dir \"" +
                             s.data.path().string() + "\"\n";
    QVERIFY2(text.find(exec) != std::string::npos, text.c_str());
    // The link points at the unit by its full path.
    QCOMPARE(fs::read_symlink(link), unit);
    QVERIFY2(note->text().contains("next log-in"), qPrintable(note->text()));
    // Loading again checks the box because the unit is now installed.
    s.page.LoadOptions();
    QVERIFY(box->isChecked());

    box->setChecked(false);
    QCOMPARE(s.ClickSave(), QStringList{});
    QVERIFY(!Exists(unit));
    QVERIFY(!fs::is_symlink(link));
    s.page.LoadOptions();
    QVERIFY(!box->isChecked());
  }

  // A unit folder that cannot be made: the failure is shown, the box shows what is
  // installed (nothing).
  void UserServiceFailureIsShown() {
    PageSetup s;
    test::TempDir runtime;
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path().string().c_str());
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    s.ActiveJob();
    // A plain file where the systemd folder must go makes creating the unit folder fail.
    test::WriteFileBytes(s.config / "systemd", "not a folder");
    s.page.SetProgramPath(fs::path(QB_CLI_PATH).parent_path() / "quillbay");
    s.page.LoadOptions();
    auto* box = s.W<QCheckBox>("chkUserService");
    box->setChecked(true);
    const QStringList texts = s.ClickSave();
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts[0].contains("not installed"), qPrintable(texts[0]));
    // After the failure the box shows what is installed, which is nothing.
    QVERIFY(!box->isChecked());
    QVERIFY(s.W<QLabel>("lblUserService")->text().contains("not installed"));
  }

  void AutostartFailureStopsTheSaveThere() {
    PageSetup s;
    TCustomBackupJob* job = s.ActiveJob();
    // The autostart folder cannot be made: a plain file holds its place.
    test::WriteFileBytes(s.config / "autostart", "not a folder");
    s.page.LoadOptions();
    s.W<QCheckBox>("chkStartProgramWhenWindowsStarts")->setChecked(true);
    s.W<QCheckBox>("chkMinimizeApplication")->setChecked(true);
    s.W<QCheckBox>("chkVerifyBackupAccuracy")->setChecked(true);
    const QStringList texts = s.ClickSave();
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts[0].contains("autostart"), qPrintable(texts[0]));
    // The start flag is stored before the entry is written, so it stays set; the minimize box and
    // the job's verify box come later in the save and are not stored.
    QVERIFY(s.manager->StartProgramWhenWindowsStarts);
    QVERIFY(!s.manager->MinimizeApplication);
    QVERIFY(!job->VerifyBackupAccuracy);
  }

  void WithoutActiveJobOnlyProgramSettingsAreSaved() {
    PageSetup s;
    // The job exists but is not active, so the job tabs' edits go nowhere and only program
    // settings are stored.
    TCustomBackupJob* job = s.manager->NewJob();
    s.page.LoadOptions();
    s.W<QCheckBox>("chkVerifyBackupAccuracy")->setChecked(true);
    s.W<QCheckBox>("chkEnableScheduler")->setChecked(true);
    s.W<QCheckBox>("chkEmailConfirm")->setChecked(true);
    s.W<QLineEdit>("edEmailServer")->setText("mail.example.org");
    QCOMPARE(s.ClickSave(), QStringList{});
    QVERIFY(s.manager->EmailConfirm);
    QCOMPARE(s.manager->EmailServer, std::string("mail.example.org"));
    QVERIFY(!job->VerifyBackupAccuracy);
    QVERIFY(!job->Scheduler().Enabled());
  }

  void SavedOptionsLoadBackFromConfigFile() {
    PageSetup s;
    TCustomBackupJob* job = s.ActiveJob();
    // A second job, so index 1 in the start list is "Other".
    s.manager->NewJob()->Name = "Other";
    s.page.LoadOptions();
    s.W<QCheckBox>("chkStartProgramWhenWindowsStarts")->setChecked(true);
    s.W<QCheckBox>("chkAutomaticallyBackupJob")->setChecked(true);
    s.W<QComboBox>("cmbAutomaticBackupJob")->setCurrentIndex(1);
    s.W<QCheckBox>("chkMinimizeCurrentBackupRestoreForm")->setChecked(true);
    s.W<QRadioButton>("radCustomCompression")->click();
    s.W<QComboBox>("cmbCustomCompression")->setCurrentIndex(8);
    s.W<QRadioButton>("radLetMeChooseThisOptionDuringBackup")->click();
    s.W<QCheckBox>("chkVerifyBackupAccuracy")->setChecked(true);
    s.W<QCheckBox>("chkPassword")->setChecked(true);
    s.W<QLineEdit>("edPassword")->setText("pässword");
    s.W<QLineEdit>("edConfirmPassword")->setText("pässword");
    s.W<QRadioButton>("radDifferentialBackup")->click();
    s.W<QLineEdit>("ftpServerValue")->setText("ftp.example.org");
    s.W<QLineEdit>("ftpUserValue")->setText("uploader");
    s.W<QLineEdit>("ftpPasswordValue")->setText("ftp secret");
    s.W<QLineEdit>("ftpPortValue")->setText("2121");
    s.W<QLineEdit>("ftpDirValue")->setText("/backups");
    s.W<QComboBox>("ftpConnectionValue")->setCurrentIndex(1);
    s.W<QCheckBox>("enableProxy")->setChecked(true);
    s.W<QLineEdit>("proxyServerValue")->setText("proxy:8080");
    s.W<QLineEdit>("proxyUserValue")->setText("proxyuser");
    s.W<QLineEdit>("proxyPasswordValue")->setText("proxy secret");
    s.W<QLineEdit>("remoteEndpointValue")->setText("https://minio.example.org:9000");
    s.W<QLineEdit>("remoteRegionValue")->setText("eu-central-1");
    s.W<QLineEdit>("remoteKeyFileValue")->setText("/keys/id_ed25519");
    s.W<QLineEdit>("remoteKnownHostsValue")->setText("/keys/known_hosts");
    s.W<QLineEdit>("remoteCaFileValue")->setText("/keys/ca.pem");
    TypeInto(s.W<QSpinBox>("uploadLimitValue"), "2048");
    s.W<QRadioButton>("radAlwaysReplace")->click();
    s.W<QCheckBox>("chkReportListAllFiles")->setChecked(true);
    s.W<QCheckBox>("chkReportListErrors")->setChecked(false);
    s.W<QCheckBox>("chkReportShowSummary")->setChecked(true);
    s.W<QCheckBox>("chkEnableScheduler")->setChecked(true);
    s.W<QRadioButton>("radMonthly")->click();
    s.W<QDateEdit>("dtpOnceDate")->setDate(QDate(2030, 12, 24));
    s.W<QTimeEdit>("dtpOnceTime")->setTime(QTime(18, 0, 1));
    TypeInto(s.W<QSpinBox>("edEveryMinutes"), "5");
    s.W<QSpinBox>("edHourlyHours")->setValue(2);
    s.W<QSpinBox>("edHourlyMinutes")->setValue(30);
    s.W<QSpinBox>("edDailyDays")->setValue(3);
    s.W<QTimeEdit>("dtpDailyHour")->setTime(QTime(22, 15, 0));
    s.W<QSpinBox>("edWeeklyWeeks")->setValue(2);
    s.W<QTimeEdit>("dtpWeeklyHour")->setTime(QTime(5, 6, 7));
    s.W<QCheckBox>("chkFriday")->setChecked(true);
    s.W<QTimeEdit>("dtpMonthlyHour")->setTime(QTime(12, 34, 56));
    s.W<QRadioButton>("radMonthlyAtWeekday")->setChecked(true);
    s.W<QSpinBox>("edMonthlyDay")->setValue(28);
    s.W<QComboBox>("cmbMonthlyDayIndexOf")->setCurrentIndex(4);
    s.W<QComboBox>("cmbMonthlyDayOf")->setCurrentIndex(6);
    s.W<QCheckBox>("chkNov")->setChecked(true);
    s.W<QCheckBox>("chkEmailConfirm")->setChecked(true);
    s.W<QLineEdit>("edEmailFrom")->setText("backup@example.org");
    s.W<QLineEdit>("edEmailTo")->setText("owner@example.org");
    s.W<QLineEdit>("edEmailSubject")->setText("Backup \"done\" <ok>");
    s.W<QPlainTextEdit>("memEmailBody")->setPlainText("Hello,\nthe backup finished.\n");
    s.W<QLineEdit>("edEmailServer")->setText("smtp.example.org");
    s.W<QSpinBox>("edEmailPort")->setValue(587);
    s.W<QComboBox>("cmbEmailSecurity")->setCurrentIndex(2);
    s.W<QLineEdit>("edEmailUser")->setText("mailer");
    s.W<QLineEdit>("edEmailPassword")->setText("mail secret");
    QVERIFY(!s.W<QCheckBox>("chkEmailAllowPlainLogin")->isChecked());
    QVERIFY(!s.W<QCheckBox>("chkEmailAllowPlainLogin")->isEnabled());  // TLS chosen
    // The plain-login box is enabled only for security index 0; checked there, it stays checked
    // and is saved even after TLS is chosen again.
    s.W<QComboBox>("cmbEmailSecurity")->setCurrentIndex(0);
    QVERIFY(s.W<QCheckBox>("chkEmailAllowPlainLogin")->isEnabled());
    s.W<QCheckBox>("chkEmailAllowPlainLogin")->setChecked(true);
    s.W<QComboBox>("cmbEmailSecurity")->setCurrentIndex(2);
    QCOMPARE(s.ClickSave(), QStringList{});
    QVERIFY(s.manager->EmailAllowPlainLogin);
    QCOMPARE(job->PasswordText, Digest("pässword"));
    // Line ends in the body are stored as CR LF.
    QCOMPARE(s.manager->EmailBody, std::string("Hello,\r\nthe backup finished.\r\n"));
    QCOMPARE(job->RemoteEndpoint, std::string("https://minio.example.org:9000"));
    QCOMPARE(job->RemoteRegion, std::string("eu-central-1"));
    QCOMPARE(job->RemoteKeyFile, std::string("/keys/id_ed25519"));
    QCOMPARE(job->RemoteKnownHosts, std::string("/keys/known_hosts"));
    QCOMPARE(job->RemoteCaFile, std::string("/keys/ca.pem"));
    QCOMPARE(job->UploadLimitKiB, 2048);
    s.manager->Save();

    // What the page shows after the save, and in a second program run.
    s.page.LoadOptions();
    ManagerSetup second;
    fs::copy_file(s.data / "config.dat", second.data / "config.dat");
    second.manager->Load();
    QVERIFY(second.manager->ActiveJob);
    TfraOptions page2;
    page2.SetManager(second.manager.get());
    page2.LoadOptions();
    // The pairs are matched by position in the two child lists; the object-name check on each pair
    // stops the loop at the first shift.
    const QList<QWidget*> before = s.page.Tabs()->findChildren<QWidget*>();
    const QList<QWidget*> after = page2.Tabs()->findChildren<QWidget*>();
    QCOMPARE(after.size(), before.size());
    int compared = 0;
    for (qsizetype i = 0; i < before.size(); ++i) {
      QWidget* a = before[i];
      QWidget* b = after[i];
      QCOMPARE(b->objectName(), a->objectName());
      const QByteArray what = a->objectName().toUtf8();
      if (auto* x = qobject_cast<QAbstractButton*>(a)) {
        // Buttons without a checked state have nothing to compare.
        if (!x->isCheckable()) continue;
        QVERIFY2(x->isChecked() == qobject_cast<QAbstractButton*>(b)->isChecked(), what);
      } else if (auto* x = qobject_cast<QLineEdit*>(a)) {
        // The line edit inside a spin box is skipped; its spin box is compared by value.
        if (qobject_cast<QAbstractSpinBox*>(a->parentWidget())) continue;  // compared as a number
        QVERIFY2(x->text() == qobject_cast<QLineEdit*>(b)->text(), what);
      } else if (auto* x = qobject_cast<QComboBox*>(a)) {
        QVERIFY2(x->currentIndex() == qobject_cast<QComboBox*>(b)->currentIndex(), what);
      } else if (auto* x = qobject_cast<QSpinBox*>(a)) {
        QVERIFY2(x->value() == qobject_cast<QSpinBox*>(b)->value(), what);
      } else if (auto* x = qobject_cast<QDateTimeEdit*>(a)) {
        QVERIFY2(x->dateTime() == qobject_cast<QDateTimeEdit*>(b)->dateTime(), what);
      } else if (auto* x = qobject_cast<QPlainTextEdit*>(a)) {
        QVERIFY2(x->toPlainText() == qobject_cast<QPlainTextEdit*>(b)->toPlainText(), what);
      } else {
        continue;
      }
      ++compared;
    }
    // Guards against a loop that ends up comparing almost nothing, for instance after widget types
    // change.
    QVERIFY2(compared > 60, QByteArray::number(compared));
    // The password itself never reaches config.dat.
    const std::string config = test::ReadFileBytes(s.data / "config.dat");
    // Only the digest is written; the password text never is.
    QVERIFY(config.find("pässword") == std::string::npos);
    QVERIFY(config.find(Digest("pässword")) != std::string::npos);
  }

  void AutostartExecLineQuoting_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << "/usr/bin/quillbay"
                           << "/usr/bin/quillbay /startup";
    // A blank makes the whole path go inside double quotes.
    QTest::newRow("blank") << "/opt/Quill Bay/quillbay"
                           << "\"/opt/Quill Bay/quillbay\" /startup";
    // Inside quotes, "$" and the double quote each get two backslashes before them.
    QTest::newRow("dollar and quote") << "/opt/a$b\"c/q"
                                      << "\"/opt/a\\\\$b\\\\\"c/q\" /startup";
    // A single backslash in the path becomes four.
    QTest::newRow("backslash") << "/opt/a\\b/q"
                               << "\"/opt/a\\\\\\\\b/q\" /startup";
    // "%" is doubled, and on its own needs no quotes; a ";" (next row) does force quotes.
    QTest::newRow("percent") << "/opt/100%/q"
                             << "/opt/100%%/q /startup";
    QTest::newRow("semicolon") << "/opt/a;rm/q"
                               << "\"/opt/a;rm/q\" /startup";
  }
  void AutostartExecLineQuoting() {
    QFETCH(QString, program);
    QFETCH(QString, exec);
    QCOMPARE(QString::fromStdString(AutostartExecLine(program.toStdString())), exec);
    // The data folder is quoted the same way.
    QCOMPARE(QString::fromStdString(AutostartExecLine("/usr/bin/quillbay", program.toStdString())),
             "/usr/bin/quillbay --data-dir " + exec.chopped(int(sizeof " /startup") - 1) + " /startup");
  }

  void AutostartEntryFollowsTheConfigFolder() {
    test::TempDir home;
    const QByteArray oldHome = qgetenv("HOME");
    // HOME points at an empty temporary folder so the default config folder is known; the old
    // value is put back at the end.
    qputenv("HOME", QByteArray::fromStdString(home.path().string()));
    {
      XdgConfigHome unset(home / "xdg");
      qunsetenv("XDG_CONFIG_HOME");
      QCOMPARE(AutostartEntryFile(), home / ".config" / "autostart" / "Quillbay.desktop");
      // A relative XDG_CONFIG_HOME is ignored and the entry stays under HOME/.config.
      qputenv("XDG_CONFIG_HOME", "relative/dir");  // not absolute: ignored
      QCOMPARE(AutostartEntryFile(), home / ".config" / "autostart" / "Quillbay.desktop");
      // An absolute XDG_CONFIG_HOME moves the entry under it.
      qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home / "xdg").string()));
      const fs::path entry = home / "xdg" / "autostart" / "Quillbay.desktop";
      QCOMPARE(AutostartEntryFile(), entry);
      RemoveAutostartEntry();  // nothing there: nothing to do
      WriteAutostartEntry("/usr/bin/quillbay");
      QVERIFY(test::ReadFileBytes(entry).find("\nExec=/usr/bin/quillbay /startup\n") != std::string::npos);
      RemoveAutostartEntry();
      QVERIFY(!Exists(entry));
      // Removing the entry leaves its folder in place.
      QVERIFY(Exists(entry.parent_path()));
    }
    qputenv("HOME", oldHome);
  }

  void ScheduleSetHereRunsInTheDaemon() {
    ManagerSetup s;
    test::TempDir source;
    test::WriteFileBytes(source / "a.txt", "alpha\n");
    TCustomBackupJob* job = s.manager->NewJob();
    job->Name = "Nightly";
    job->MediaFileName = (s.data / "nightly.qvd").string();
    // A folder holding one file gives the backup something to store.
    job->AddUserFolder(source.path().string());
    s.manager->ActiveJob = job;
    {
      TfraOptions page;
      page.SetManager(s.manager.get());
      page.LoadOptions();
      Child<QRadioButton>(&page, "radEvery")->click();
      // Every 0 minutes makes the job due as soon as the daemon looks at it.
      TypeInto(Child<QSpinBox>(&page, "edEveryMinutes"), "0");
      Child<QCheckBox>(&page, "chkEnableScheduler")->setChecked(true);
      // The page is destroyed at the end of this block; the schedule lives in the job, checked
      // next.
      Child<QPushButton>(&page, "cmdSave")->click();
    }
    QVERIFY(ScheduleOf(job).Enabled());
    // Written to config.dat so the separate daemon process reads the schedule.
    s.manager->Save();

    QProcess cli;
    // The CLI's daemon runs once over the same data folder and exits, within the 60-second wait
    // below.
    cli.start(QB_CLI_PATH, {"--data-dir", QString::fromStdString(s.data.path().string()), "daemon", "--once"});
    QVERIFY(cli.waitForFinished(60000));
    const QByteArray out = cli.readAllStandardOutput();
    QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
    QVERIFY2(out.contains("Backup ended: \"Nightly\""), out.constData());
    QVERIFY(Exists(s.data / "nightly.qvd"));
    auto reread = s.MakeManager();
    reread->Load();
    // Reloading the data folder shows exactly one session, the one the daemon ran.
    QCOMPARE(reread->Jobs.front()->Sessions.size(), size_t(1));
  }

  void ScheduleSetHereRunsOnTheProgramsTimer() {
    test::TempDir data, config;
    // The shell's config folder is a temporary one, so nothing of the user's is read or written.
    XdgConfigHome xdg(config.path());
    TAppShellOptions options;
    options.DataDir = data.path();
    auto shell = std::make_unique<TAppShell>(options);
    shell->Start();
    // The fake factory records each run the host starts, with its job, instead of backing up.
    FakeEngineFactory engines(shell->RunHost(), [](FakeEngine&) {});
    TfBackupMain* main = shell->MainWindow();
    TCustomBackupJob* job = main->Manager().NewJob();
    job->MediaFileName = (data / "nightly.qvd").string();
    main->Manager().ActiveJob = job;
    // The left-hand scheduler button opens the Options page on its Scheduler tab.
    Child<QToolButton>(main, "leftScheduelerButton")->click();
    TfraOptions* page = main->OptionsPage();
    QCOMPARE(page->Tabs()->currentWidget()->objectName(), QString("tsScheduler"));
    Child<QRadioButton>(page, "radHourly")->click();
    // Hourly at 0 hours 0 minutes makes the job due at once.
    Child<QSpinBox>(page, "edHourlyHours")->setValue(0);
    Child<QSpinBox>(page, "edHourlyMinutes")->setValue(0);
    Child<QCheckBox>(page, "chkEnableScheduler")->setChecked(true);
    // Nothing runs before the Save.
    QVERIFY(engines.Engines.empty());
    Child<QPushButton>(page, "cmdSave")->click();
    // The program's own timer starts the run after the save, with no daemon involved.
    QTRY_VERIFY_WITH_TIMEOUT(!engines.Engines.empty(), 5000);
    QCOMPARE(engines.Jobs.front(), job);
    QVERIFY(ScheduleOf(job).LastRun > 0);
    // Turned off so the timer starts no further run while the shell is torn down.
    job->Scheduler().SetEnabled(false);
  }
};

// QTEST_MAIN supplies main with a QApplication and runs every test slot; the moc include below
// compiles the meta-object code that this file's Q_OBJECT class needs.
QTEST_MAIN(OptionsPageTest)
#include "OptionsPageTest.moc"
