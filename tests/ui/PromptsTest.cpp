// The password prompt before a run and the media prompts an engine asks through
// the Qt run host.

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "UiTestSupport.h"
#include "model/BackupManager.h"
#include "model/Utils.h"
#include "support/TempDir.h"
#include "ui/AppShell.h"
#include "ui/BackupMain.h"
#include "ui/QtRunHost.h"

using namespace qb;
using namespace qb::ui;
using namespace qb::uitest;

namespace {

// Each test builds its own started shell over a temporary data folder, with one new job whose
// media file is nightly.qvd inside that folder, so the prompts show a known path and no state
// carries from one test to the next.
struct Fixture {
  test::TempDir dir;
  std::unique_ptr<TAppShell> shell;
  TCustomBackupJob* job = nullptr;

  Fixture() {
    TAppShellOptions options;
    options.DataDir = dir.path();
    shell = std::make_unique<TAppShell>(options);
    shell->Start();
    job = shell->MainWindow()->Manager().NewJob();
    job->MediaFileName = (dir / "nightly.qvd").string();
  }
};

QLineEdit* Edit(QWidget* w, const char* name) { return w->findChild<QLineEdit*>(name); }

// Before typing, the action checks that the prompt is titled Password, that its field is empty and
// that it has focus, so a prompt shown again after a wrong password must also come back cleared.
ModalScript::Action TypePassword(const QString& text, QString* masked) {
  return [text, masked](QWidget* w) {
    QLineEdit* edit = Edit(w, "edPassword");
    QVERIFY(edit);
    QCOMPARE(w->windowTitle(), QString("Password"));
    QVERIFY(edit->text().isEmpty());
    QCOMPARE(w->focusWidget(), edit);
    QTest::keyClicks(edit, text);
    // A non-null masked receives what the field shows rather than what was typed. For example,
    // "wrong" shows as five characters, "#####".
    if (masked) *masked = edit->displayText();
    w->findChild<QPushButton*>("cmdOK")->click();
  };
}

// Picks `file` in the media file dialog.
ModalScript::Action ChooseFile(const QString& file) {
  // The action fails unless the modal it is given is a QFileDialog.
  return [file](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    QVERIFY(dialog);
    // Typed into the name field, as a user would.
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(name);
    name->setText(file);
    // The name is set first so the dialog accepts the typed name. A bare name such as "other"
    // comes back with the media extension added.
    QMetaObject::invokeMethod(dialog, "accept");
  };
}

// Rejecting the dialog returns to the prompt that opened it, with no file chosen.
ModalScript::Action CancelFileDialog() {
  return [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); };
}

enum class Prompt { Overwrite, Insert, Password };

// Runs one prompt on an engine thread; returns (answer, name or digest).
std::pair<bool, std::string> AskFromEngine(Fixture& f, Prompt prompt, ModalScript& script) {
  bool answer = false;
  std::string value = f.job->MediaFileName;
  std::thread::id engineThread;
  // The callback is the fake engine's body and captures locals by reference. It runs on the engine
  // thread while this thread pumps events inside the QTRY wait, which is where the scripted modals
  // are answered.
  FakeEngineFactory factory(f.shell->RunHost(), [&](FakeEngine& e) {
    engineThread = std::this_thread::get_id();
    switch (prompt) {
      case Prompt::Overwrite: answer = e.Host.AskOverwriteMedia(value); break;
      case Prompt::Insert: answer = e.Host.AskInsertMedia(value); break;
      case Prompt::Password: {
        std::string name = value;
        answer = e.Host.AskMediaPassword(name, value);
        break;
      }
    }
  });
  f.job->Backup(false);
  // QVERIFY and QTRY_VERIFY end with a bare return on failure, which cannot compile in a function
  // returning a pair. The void lambdas absorb that return, and the helper then returns whatever
  // answer and value it has.
  [&] { QTRY_VERIFY_WITH_TIMEOUT(f.job->Engine == nullptr, 10000); }();
  [&] { QVERIFY(script.Done()); }();
  // A different thread id shows the prompt was asked across threads, not called directly.
  [&] { QVERIFY(engineThread != std::this_thread::get_id()); }();
  return {answer, value};
}

}  // namespace

class PromptsTest : public QObject {
  Q_OBJECT

 private slots:
  void WrongPasswordAsksAgainUntilRight() {
    Fixture f;
    f.job->Password = true;
    // The job stores the printed MD5 digest of "secret", not the text itself.
    f.job->PasswordText = MD5Print(MD5String("secret"));
    // The engine body does nothing; only the number of jobs the factory made is checked.
    FakeEngineFactory factory(f.shell->RunHost(), [](FakeEngine&) {});
    std::vector<QString> errors;
    QString masked;
    QString shownMedia;
    ModalScript script;
    script
        .Then("fPasswordPrompt",
              [&](QWidget* w) {
                shownMedia = Edit(w, "edThisMedia")->text();
                TypePassword("wrong", &masked)(w);
              })
        .Then("MessageBox", PressMessageButton(QMessageBox::Ok, &errors))
        .Then("fPasswordPrompt", TypePassword("secret", nullptr));
    f.job->Backup(false);
    QVERIFY(script.Done());
    QCOMPARE(shownMedia, QString::fromStdString(f.job->MediaFileName));
    QCOMPARE(masked, QString("#####"));
    QCOMPARE(errors, std::vector<QString>{"Invalid password."});
    // One job means the wrong attempt started no run; only the accepted password did.
    QCOMPARE(factory.Jobs.size(), size_t(1));
  }

  void CancelledPasswordStartsNothing() {
    Fixture f;
    f.job->Password = true;
    f.job->PasswordText = MD5Print(MD5String("secret"));
    FakeEngineFactory factory(f.shell->RunHost(), [](FakeEngine&) {});
    ModalScript script;
    script.Then("fPasswordPrompt", Click("cmdCancel"));
    f.job->Backup(false);
    QVERIFY(script.Done());
    // Cancel ends the backup before any engine is made.
    QVERIFY(factory.Jobs.empty());
  }

  void OverwritePrompt_data() {
    QTest::addColumn<int>("choice");  // 0 overwrite, 1 another file, 2 dialog cancelled, then Cancel
    QTest::newRow("overwrite") << 0;
    QTest::newRow("use another") << 1;
    QTest::newRow("use another, dialog cancelled, cancel") << 2;
  }
  void OverwritePrompt() {
    QFETCH(int, choice);
    Fixture f;
    const std::string original = f.job->MediaFileName;
    const QString other = QString::fromStdString((f.dir / "other").string());
    QString shown;
    ModalScript script;
    script.Then("fOverwriteMedia", [&](QWidget* w) {
      QCOMPARE(w->windowTitle(), QString("Quillbay"));
      shown = Edit(w, "edThisMedia")->text();
      // Enter picks "Use Another", never the destructive choice.
      QVERIFY(w->findChild<QPushButton*>("cmdUseAnother")->isDefault());
      QVERIFY(!w->findChild<QPushButton*>("cmdOverwrite")->isDefault());
      // Choices 1 and 2 both press Use Another, which opens the file dialog scripted next.
      w->findChild<QPushButton*>(choice == 0 ? "cmdOverwrite" : "cmdUseAnother")->click();
    });
    if (choice == 1) script.Then("OpenDialog", ChooseFile(other));
    // After the dialog is cancelled the overwrite prompt returns, and its Cancel makes the answer
    // false while the name stays the original.
    if (choice == 2) script.Then("OpenDialog", CancelFileDialog()).Then("fOverwriteMedia", Click("cmdCancel"));
    const auto [answer, name] = AskFromEngine(f, Prompt::Overwrite, script);
    QCOMPARE(shown, QString::fromStdString(original));
    QCOMPARE(answer, choice != 2);
    // The file dialog adds the media extension to a bare name.
    QCOMPARE(name, choice == 1 ? (f.dir / "other.qvd").string() : original);
  }

  void InsertMediaPrompt_data() {
    QTest::addColumn<int>("choice");  // 0 OK, 1 Browse then OK, 2 Cancel
    QTest::newRow("ok") << 0;
    QTest::newRow("browse") << 1;
    QTest::newRow("cancel") << 2;
  }
  void InsertMediaPrompt() {
    QFETCH(int, choice);
    Fixture f;
    const std::string original = f.job->MediaFileName;
    const std::string moved = (f.dir / "moved.qvd").string();
    QString shown;
    ModalScript script;
    script.Then("fInsertMedia", [&](QWidget* w) {
      QCOMPARE(w->windowTitle(), QString("Insert Media"));
      shown = Edit(w, "edMediaFileName")->text();
      // Choice 1 opens the file dialog. The chosen file must then appear in the prompt's field
      // before OK is pressed.
      w->findChild<QPushButton*>(choice == 0 ? "cmdOK" : choice == 1 ? "cmdBrowse" : "cmdCancel")->click();
    });
    if (choice == 1)
      script.Then("OpenDialog", ChooseFile(QString::fromStdString(moved))).Then("fInsertMedia", [&](QWidget* w) {
        QCOMPARE(Edit(w, "edMediaFileName")->text(), QString::fromStdString(moved));
        Click("cmdOK")(w);
      });
    const auto [answer, name] = AskFromEngine(f, Prompt::Insert, script);
    QCOMPARE(shown, QString::fromStdString(original));
    QCOMPARE(answer, choice != 2);
    QCOMPARE(name, choice == 1 ? moved : original);
  }

  // Both prompts run on one fixture. The cancelled second prompt is checked only for its false
  // answer.
  void MediaPasswordAnswersTheDigest() {
    Fixture f;
    {
      ModalScript script;
      script.Then("fPasswordPrompt", TypePassword("pw", nullptr));
      const auto [answer, digest] = AskFromEngine(f, Prompt::Password, script);
      QVERIFY(answer);
      QCOMPARE(digest, MD5Print(MD5String("pw")));
    }
    {
      ModalScript script;
      script.Then("fPasswordPrompt", Click("cmdCancel"));
      const auto [answer, digest] = AskFromEngine(f, Prompt::Password, script);
      QVERIFY(!answer);
    }
  }
};

// QTEST_MAIN creates the application and runs each private slot. Each slot named with _data
// supplies the rows for the slot of the same name.
QTEST_MAIN(PromptsTest)
#include "PromptsTest.moc"
