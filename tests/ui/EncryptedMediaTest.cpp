// Media files encrypted with their job's password in the desktop program: made
// by quillbay-cli, read by the restore tree and Load Backup only with the job's
// password (asked once per media file), and a plain media file encrypted anew
// from the Options page.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include "CliProcess.h"
#include "E2eSupport.h"
#include "JobUiTestSupport.h"
#include "UiTestSupport.h"
#include "engine/BackupEngine.h"
#include "engine/media/BackupMedia.h"
#include "model/BackupManager.h"
#include "model/MediaKey.h"
#include "support/TempDir.h"
#include "ui/AppShell.h"
#include "ui/BackupMain.h"
#include "ui/QtRunHost.h"
#include "ui/pages/OptionsPage.h"
#include "ui/pages/RestorePage.h"
#include "ui/restore/RestoreFolderSelection.h"

using namespace qb;
using namespace qb::ui;
using namespace qb::uitest;
namespace fs = std::filesystem;

namespace {

// Drives the desktop program against media files that quillbay-cli writes. It checks that an
// encrypted media file is read by the restore tree or Load Backup only after the job's password is
// given, and that the Options page can encrypt a plain one. Each slot builds a temporary home, a
// source tree and CLI backups through MakeBackups, starts a Program on a data folder, and scripts
// the modal dialogs with ModalScript steps in the order given. A wrong password is always typed
// before the right one, so the "Invalid password." box and the repeated prompt are checked too.
// kPassword goes to the CLI on stdin and is typed into the prompts, so one value ties both sides.
const std::string kPassword = "Correct-Horse-7";

// Finds the named descendant of `w`. A missing child stops the whole run with qFatal instead of
// returning null, so callers dereference the result without checks.
template <class T>
T* Child(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(name);
  if (!c) qFatal("no child %s", name);
  return c;
}

// The program on a data folder, with the engine and the media behind it.
struct Program {
  // Held by pointer so the destructor can destroy the shell at a chosen point: after runs end and
  // queued events are handled, but before the global factories are cleared.
  std::unique_ptr<TAppShell> shell;
  // The engine and the media factory are installed before Start, so whatever the shell does on
  // start already has them.
  explicit Program(const fs::path& dataDir) {
    TAppShellOptions options;
    options.DataDir = dataDir;
    shell = std::make_unique<TAppShell>(std::move(options));
    InstallBackupEngine(shell->RunHost());
    InstallBackupMediaFactory();
    shell->Start();
  }
  // The order matters. It waits for engine runs, flushes events that may still reach the shell,
  // destroys the shell, and only then unsets both global factories, so the next slot starts with
  // none installed.
  ~Program() {
    TBackupEngine::WaitForAllRuns();
    QApplication::processEvents();
    shell.reset();
    SetEngineFactory(nullptr);
    SetMediaFactory(nullptr);
  }
  TfBackupMain* Main() const { return shell->MainWindow(); }
  TBackupManager& Manager() const { return Main()->Manager(); }
  // Clicks the left Restore button to switch pages, then returns the Restore page.
  TfraRestore* ShowRestorePage() const {
    Main()->findChild<QToolButton*>("leftRestoreButton")->click();
    return Main()->RestorePage();
  }
};

// Types `password` into the password prompt and presses OK.
ModalScript::Action TypePassword(const std::string& password) {
  // Captures the password by value because the action runs later, when the prompt opens.
  return [password](QWidget* w) {
    Child<QLineEdit>(w, "edPassword")->setText(QString::fromStdString(password));
    Child<QPushButton>(w, "cmdOK")->click();
  };
}

// The text of a message box, then its OK.
ModalScript::Action NoteText(std::vector<QString>& texts) { return PressMessageButton(QMessageBox::Ok, &texts); }

// Expands `index` and waits until its children are read; true when it has some.
bool Expand(QTreeView* view, const QModelIndex& index) {
  // Asks a lazy model for its rows once, then waits up to ten seconds for canFetchMore to turn
  // false. A cancelled password prompt leaves the row empty, which is how the first slot sees a
  // refusal.
  view->expand(index);
  QAbstractItemModel* model = view->model();
  if (model->canFetchMore(index)) model->fetchMore(index);
  // A timeout returns false just like an empty row, so callers cannot tell the two apart.
  if (!QTest::qWaitFor([&] { return !model->canFetchMore(index); }, 10000)) return false;
  return model->rowCount(index) > 0;
}

// The row of `disk` (an absolute folder) below a session row, expanding on the way.
QModelIndex Walk(QTreeView* view, QModelIndex at, const fs::path& disk) {
  // Matches the path's parts below the root one level at a time. For example, /tmp/x/src/notes.txt
  // gives tmp, x, src and notes.txt, each compared with the column 0 text of the current row's
  // children.
  for (const auto& part : disk.relative_path()) {
    Expand(view, at);
    QModelIndex next;
    // The loop does not break, so if two rows share a name, the last one wins.
    for (int r = 0; r < view->model()->rowCount(at); ++r)
      if (view->model()->index(r, 0, at).data().toString() == QString::fromStdString(part.string()))
        next = view->model()->index(r, 0, at);
    // Returns an invalid index as soon as one part is missing; the tests read that as "not
    // listed".
    if (!next.isValid()) return {};
    at = next;
  }
  return at;
}

class EncryptedMediaTest : public QObject {
  Q_OBJECT

  test::ProcessResult Cli(const fs::path& dataDir, std::vector<std::string> args, const std::string& input = {}) {
    // The data folder option goes in front of the caller's arguments, so every command runs on
    // that folder.
    args.insert(args.begin(), {"--data-dir", dataDir.string()});
    return test::RunCli(args, input);
  }

  // A job "Vault" in `dataDir` over `src` with `runs` sessions in `media`,
  // encrypted with kPassword when `encrypt`.
  bool MakeBackups(const fs::path& dataDir, const fs::path& src, const fs::path& media, bool encrypt, int runs) {
    // The password is sent on stdin in both cases; only --encrypt-media decides whether the media
    // file is encrypted.
    std::vector<std::string> add{"job",          "add",      "Vault",      "--media",
                                 media.string(), "--folder", src.string(), "--password-stdin"};
    if (encrypt) add.push_back("--encrypt-media");
    if (Cli(dataDir, add, kPassword + "\n").exitCode != 0) return false;
    for (int run = 0; run < runs; ++run) {
      // Each run writes different text ("run 0", "run 1") so every session has a changed file. The
      // method returns false at the first command that fails.
      test::WriteFileBytes(src / "notes.txt", "run " + std::to_string(run));
      if (Cli(dataDir, {"backup", "Vault", "--password-stdin"}, kPassword + "\n").exitCode != 0) return false;
    }
    return true;
  }

 private slots:
  // Two sessions share one encrypted media file. Expanding session 0 asks for the password: a
  // refusal and then a cancel read nothing. After Refresh, the right password lists session 0, and
  // session 1 must then open with no prompt.
  void RestoreTreeAsksOnceForThePasswordOfAnEncryptedMedia() {
    test::TempDir tmp;
    HomeOverride home(tmp / "home");
    fs::create_directories(tmp / "home");
    const fs::path src = tmp / "src";
    test::MakeTree(src, 20000, 5);
    const fs::path data = tmp / "data";
    QVERIFY(MakeBackups(data, src, tmp / "media" / "vault.qvd", true, 2));

    Program program(data);
    TfraRestore* page = program.ShowRestorePage();
    QTreeView* view = page->Tree()->View();
    QAbstractItemModel* model = view->model();
    const QModelIndex job = model->index(0, 0);
    // The job row at (0,0) holds one row per session, and two runs give two.
    QCOMPARE(model->rowCount(job), 2);

    // A wrong password is refused and asked again; cancelled, nothing is read.
    std::vector<QString> errors;
    {
      ModalScript script;
      // Expects the prompt, one message box, then the prompt again. Cancelling the second prompt
      // makes Expand return false, since no rows were read.
      script.Then("fPasswordPrompt", TypePassword("Correct-Horse-8"))
          .Then("MessageBox", NoteText(errors))
          .Then("fPasswordPrompt", Click("cmdCancel"));
      QVERIFY(!Expand(view, model->index(0, 0, job)));
      QVERIFY(script.Done());
    }
    QCOMPARE(errors, std::vector<QString>{"Invalid password."});

    // Shown again, the page asks again; the right password lists the files.
    page->Refresh();
    {
      ModalScript script;
      script.Then("fPasswordPrompt", TypePassword(kPassword));
      // Indices are taken fresh from the model after Refresh instead of reusing `job`.
      QVERIFY(Walk(view, model->index(0, 0, model->index(0, 0)), src / "notes.txt").isValid());
      QVERIFY(script.Done());
    }
    // The other session of the same media file opens with the password typed once.
    ModalScript unexpected;
    // Never meant to run: if a prompt appears it is cancelled and Done turns true, so the check
    // below fails.
    unexpected.Then("fPasswordPrompt", Click("cmdCancel"));
    QVERIFY(Walk(view, model->index(1, 0, model->index(0, 0)), src / "notes.txt").isValid());
    QVERIFY(!unexpected.Done());
  }

  // Load Backup opens an encrypted media file made with another data folder. A cancel at the
  // prompt imports nothing and never shows the session list. A wrong password, then the right one,
  // reaches fLoadBackup, and the imported session then opens without asking again.
  void LoadBackupAsksForThePasswordOfAnEncryptedMedia() {
    test::TempDir tmp;
    HomeOverride home(tmp / "home");
    fs::create_directories(tmp / "home");
    const fs::path src = tmp / "src";
    test::MakeTree(src, 20000, 6);
    const fs::path media = tmp / "media" / "vault.qvd";
    QVERIFY(MakeBackups(tmp / "cli", src, media, true, 1));

    Program program(tmp / "gui");
    TfraRestore* page = program.ShowRestorePage();
    // Fills the open dialog's name field and calls accept through the meta-object, the way a typed
    // name would be accepted.
    auto chooseMedia = [&](QWidget* w) {
      w->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(media.string()));
      QMetaObject::invokeMethod(w, "accept");
    };
    // Cancelled: no session list, nothing imported.
    {
      ModalScript script;
      script.Then("OpenDialog", chooseMedia).Then("fPasswordPrompt", Click("cmdCancel"));
      ModalScript unexpected;
      // fLoadBackup must not appear after the cancel; this uses the same never-run pattern as the
      // first slot.
      unexpected.Then("fLoadBackup", Click("cmdCancel"));
      Child<QPushButton>(page, "cmdLoadBackup")->click();
      QVERIFY(script.Done());
      QVERIFY(!unexpected.Done());
      QVERIFY(program.Manager().Jobs.empty());
    }
    std::vector<QString> errors;
    ModalScript script;
    script.Then("OpenDialog", chooseMedia)
        .Then("fPasswordPrompt", TypePassword("wrong"))
        .Then("MessageBox", NoteText(errors))
        .Then("fPasswordPrompt", TypePassword(kPassword))
        .Then("fLoadBackup", [](QWidget* w) {
          // Checks only the first session of the first job in the list, which is why exactly one
          // session is imported.
          Child<QTreeWidget>(w, "vstSessions")->topLevelItem(0)->child(0)->setCheckState(0, Qt::Checked);
          Child<QPushButton>(w, "cmdLoad")->click();
        });
    Child<QPushButton>(page, "cmdLoadBackup")->click();
    QVERIFY(script.Done());
    QCOMPARE(errors, std::vector<QString>{"Invalid password."});
    QCOMPARE(program.Manager().Jobs.size(), size_t(1));
    QCOMPARE(program.Manager().Jobs[0]->Sessions.size(), size_t(1));
    // The imported session's files show without asking again.
    ModalScript unexpected;
    unexpected.Then("fPasswordPrompt", Click("cmdCancel"));
    QTreeView* view = page->Tree()->View();
    QVERIFY(Walk(view, view->model()->index(0, 0, view->model()->index(0, 0)), src / "notes.txt").isValid());
    QVERIFY(!unexpected.Done());
    // Nothing of the password reached the data folder.
    program.Main()->close();
    // Reads every regular file under the GUI data folder, after the window is closed, looking for
    // the password's bytes. This finds only a plain copy of the text.
    for (const auto& e : fs::recursive_directory_iterator(tmp / "gui"))
      if (e.is_regular_file()) QVERIFY(test::ReadFileBytes(e.path()).find(kPassword) == std::string::npos);
  }

  // A job on a plain media file is switched to encryption. The note and the Reencrypt button show
  // while the box is checked and the file is still plain. The button refuses before the options
  // are saved; after saving, it encrypts the file, so the CLI then needs the password.
  void PlainMediaOfAJobSwitchedToEncryptionIsEncryptedFromTheOptionsPage() {
    test::TempDir tmp;
    HomeOverride home(tmp / "home");
    fs::create_directories(tmp / "home");
    const fs::path src = tmp / "src";
    test::MakeTree(src, 20000, 8);
    const fs::path media = tmp / "media" / "vault.qvd";
    QVERIFY(MakeBackups(tmp / "data", src, media, false, 2));
    const fs::path other = tmp / "other";
    // A separate, empty data folder lists the media file's sessions; exit code 0 shows the file
    // opens without a password before the switch.
    QCOMPARE(Cli(other, {"media", "sessions", media.string()}).exitCode, 0);

    Program program(tmp / "data");
    TBackupManager& manager = program.Manager();
    TCustomBackupJob* job = manager.Jobs.at(0).get();
    // LoadOptions reads the active job, so the active job is set first.
    manager.ActiveJob = job;
    TfraOptions* page = program.Main()->OptionsPage();
    page->LoadOptions();
    QWidget* tabs = page->Tabs();
    auto* encrypt = Child<QCheckBox>(tabs, "chkEncryptMedia");
    auto* note = Child<QWidget>(tabs, "lblEncryptNote");
    auto* reencrypt = Child<QPushButton>(tabs, "cmdReencrypt");
    QVERIFY(!encrypt->isChecked());
    QVERIFY(note->isHidden() && reencrypt->isHidden());
    // Checking the box alone shows the note and the button, before anything is saved.
    encrypt->setChecked(true);
    QVERIFY(!note->isHidden() && !reencrypt->isHidden());
    QVERIFY(Child<QLabel>(tabs, "lblEncryptNote")->text().contains("stay readable without the password"));

    // Not saved yet: the button says what to do first and asks nothing.
    std::vector<QString> texts;
    {
      ModalScript script;
      script.Then("MessageBox", NoteText(texts));
      reencrypt->click();
      QVERIFY(script.Done());
    }
    QCOMPARE(texts.size(), size_t(1));
    QVERIFY2(texts[0].startsWith("Save the options first"), qPrintable(texts[0]));

    Child<QLineEdit>(tabs, "edPassword")->setText(QString::fromStdString(kPassword));
    Child<QLineEdit>(tabs, "edConfirmPassword")->setText(QString::fromStdString(kPassword));
    // Saving sets EncryptMedia and leaves in PasswordText a value that IsPasswordVerifier accepts.
    Child<QPushButton>(page, "cmdSave")->click();
    QVERIFY(job->EncryptMedia);
    QVERIFY(IsPasswordVerifier(job->PasswordText));
    // Reloaded, the page still offers the button because the media file is still plain.
    page->LoadOptions();
    QVERIFY(!note->isHidden() && !reencrypt->isHidden());

    texts.clear();
    ModalScript script;
    // Reencrypt asks for the password itself, refuses a wrong one with a message box and asks
    // again. The final message box reports success.
    script.Then("fPasswordPrompt", TypePassword("wrong"))
        .Then("MessageBox", NoteText(texts))
        .Then("fPasswordPrompt", TypePassword(kPassword))
        .Then("MessageBox", NoteText(texts));
    reencrypt->click();
    QVERIFY(script.Done());
    QCOMPARE(texts.size(), size_t(2));
    QCOMPARE(texts[0], QString("Invalid password."));
    QVERIFY2(texts[1].contains("is now encrypted with the job's password"), qPrintable(texts[1]));
    // Once the file is encrypted, the note and the button hide again.
    QVERIFY(note->isHidden() && reencrypt->isHidden());

    auto r = Cli(other, {"media", "sessions", media.string()});
    // Without the password, the other data folder now fails with exit code 1 and stderr names the
    // encryption; with the password on stdin, the sessions print.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.find("encrypted with its job's password") != std::string::npos, r.err.c_str());
    r = Cli(other, {"media", "sessions", media.string(), "--password-stdin"}, kPassword + "\n");
    QCOMPARE(r.exitCode, 0);
    QVERIFY(!r.out.empty());
  }
};

}  // namespace

QTEST_MAIN(EncryptedMediaTest)
#include "EncryptedMediaTest.moc"
