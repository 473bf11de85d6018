// The burning dialog driven through its controls, found by object name.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <filesystem>

#include "IsoImage.h"
#include "engine/burn/BurnTexts.h"
#include "support/TempDir.h"
#include "ui/burning/BurningDialog.h"

namespace fs = std::filesystem;
using qb::test::ReadFileBytes;
using qb::test::TempDir;
using qb::test::WriteFileBytes;
using qb::ui::TfBurning;

namespace {

// Converts a filesystem path to the QString form the dialog's question hooks return, going through
// the path's native narrow string.
QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

// The real burner program behind a bus without drives, so every machine sees the
// same drive list.
fs::path NoDriveBurner(const fs::path& dir) {
  // The script's case matches on all arguments joined into one string: any device query prints a
  // no-drives line and exits with status 32, and every other call is passed unchanged to the real
  // burner program, so image burns still really happen.
  return qb::test::WriteFakeProgram(dir, R"(
case "$*" in
  *-devices*) echo "I:1: xorriso : SORRY : No drives found"; exit 32 ;;
esac
exec xorriso "$@"
)");
}

// Looks a child up by object name and aborts the whole test run through qFatal when it is missing,
// so callers never get null back.
template <class T>
T* Find(QWidget& w, const char* name) {
  T* child = w.findChild<T*>(name);
  if (!child) qFatal("no widget %s", name);
  return child;
}

// Collects the column-0 texts of the direct children only, in tree order and not sorted, so
// comparisons against it also check the order.
QStringList ChildNames(QTreeWidgetItem* item) {
  QStringList names;
  for (int i = 0; i < item->childCount(); ++i) names << item->child(i)->text(0);
  return names;
}

// Returns the first direct child whose column-0 text matches exactly, or nullptr when none does;
// callers check it with QVERIFY before use.
QTreeWidgetItem* ChildNamed(QTreeWidgetItem* item, const QString& name) {
  for (int i = 0; i < item->childCount(); ++i)
    if (item->child(i)->text(0) == name) return item->child(i);
  return nullptr;
}

}  // namespace

// Each test slot builds its own dialog on a fake burner inside a fresh temporary directory, so
// drive lists and files do not carry over between tests.
class BurningDialogTest : public QObject {
  Q_OBJECT

 private:
  // Answers for the dialog's questions.
  QString m_file, m_folder, m_image;
  // Every text the dialog passes to its ShowError hook, in order;
  // missingBurnerKeepsTheDialogAndSaysWhy expects exactly one.
  QStringList m_errors;

  // The lambdas capture this and read the members when called, not when built, so a test can
  // change m_file or m_folder between clicks and the same dialog sees the new answer.
  TfBurning::Hooks Hooks() {
    TfBurning::Hooks h;
    h.AskFile = [this] { return m_file; };
    h.AskFolder = [this] { return m_folder; };
    h.AskImageFile = [this] { return m_image; };
    h.ShowError = [this](const QString& text) { m_errors << text; };
    return h;
  }

 private slots:
  // QtTest runs init before every test slot; clearing the answers makes an unset question return
  // an empty string, which the tests treat as a cancelled question.
  void init() {
    m_file.clear();
    m_folder.clear();
    m_image.clear();
    m_errors.clear();
  }

  void dialogStartsWithTheSpecifiedControls() {
    TempDir dir;
    TfBurning dlg(nullptr, Hooks(), NoDriveBurner(dir.path()).string());
    QVERIFY2(dlg.BurningAvailable(), qPrintable(dlg.UnavailableReason()));
    QCOMPARE(dlg.windowTitle(), QString("CD/DVD Burning"));
    QVERIFY(m_errors.isEmpty());
    auto* drives = Find<QComboBox>(dlg, "cmbDrives");
    // Because the fake burner reports no drives, the list holds only the no-drives placeholder and
    // the image-file entry.
    QCOMPARE(drives->count(), 2);
    QCOMPARE(drives->itemText(0), QString(qb::burntext::NoDrives));
    QCOMPARE(drives->itemText(1), QString::fromUtf8(qb::burntext::ImageFileEntry));
    QCOMPARE(drives->currentIndex(), 0);
    // Choosing the empty entry does nothing.
    drives->setCurrentIndex(1);
    // m_image is still empty here, so the image-file question comes back empty and the selection
    // falls back to entry 0 with device 0.
    QCOMPARE(drives->currentIndex(), 0);  // the file question was cancelled
    QCOMPARE(dlg.Burner().CurrentDevice(), 0);

    // The texts are compared with their padding spaces, so changing the spacing of a caption
    // breaks this test.
    QCOMPARE(Find<QPushButton>(dlg, "cmdAddFile")->text(), QString("    File    "));
    QCOMPARE(Find<QPushButton>(dlg, "cmdAddFolder")->text(), QString("  Folder  "));
    QCOMPARE(Find<QPushButton>(dlg, "cmdDelete")->text(), QString("  Delete  "));
    QCOMPARE(Find<QPushButton>(dlg, "cmdReset")->text(), QString("   Reset  "));
    QCOMPARE(Find<QPushButton>(dlg, "cmdErase")->text(), QString("Erase"));
    QCOMPARE(Find<QPushButton>(dlg, "cmdBurnISO")->property("tag").toInt(), 1);
    QCOMPARE(Find<QPushButton>(dlg, "cmdBurnUDF")->property("tag").toInt(), 2);
    QVERIFY(Find<QPushButton>(dlg, "cmdBurnISO")->isEnabled());
    QVERIFY(Find<QCheckBox>(dlg, "chkEjectAfterBurn")->isChecked());
    QVERIFY(Find<QCheckBox>(dlg, "chkJoliet")->isChecked());
    QVERIFY(Find<QCheckBox>(dlg, "chkFinalize")->isChecked());
    QVERIFY(!Find<QCheckBox>(dlg, "chkVerify")->isChecked());
    auto* tree = Find<QTreeWidget>(dlg, "Tree");
    QCOMPARE(tree->topLevelItemCount(), 1);
    QCOMPARE(tree->topLevelItem(0)->text(0), QString("DataBackup"));

    // The check boxes are the component's switches.
    Find<QCheckBox>(dlg, "chkVerify")->setChecked(true);
    Find<QCheckBox>(dlg, "chkJoliet")->setChecked(false);
    const auto& sw = dlg.Burner().Options().Switches;
    QVERIFY(sw.Contains(qb::TBurningOptionSwitch::osVerifyAfterBurn));
    QVERIFY(!sw.Contains(qb::TBurningOptionSwitch::osJolietFileSystem));
    QVERIFY(sw.Contains(qb::TBurningOptionSwitch::osEjectAfterBurn));
  }

  void projectTreeRules() {
    TempDir dir;
    WriteFileBytes(dir / "a.qvd", "a");
    fs::create_directories(dir / "Photos" / "2024");
    WriteFileBytes(dir / "Photos" / "one.jpg", "1");
    WriteFileBytes(dir / "Photos" / "2024" / "two.jpg", "2");
    fs::create_directory_symlink(dir / "Photos", dir / "Photos" / "2024" / "loop");
    TfBurning dlg(nullptr, Hooks(), NoDriveBurner(dir.path()).string());
    auto* tree = Find<QTreeWidget>(dlg, "Tree");
    QTreeWidgetItem* root = dlg.RootNode();

    // Same name twice in one folder: refused.
    m_file = Q(dir / "a.qvd");
    tree->setCurrentItem(root);
    Find<QPushButton>(dlg, "cmdAddFile")->click();
    // The second click brings the same answer and must be refused, leaving a single a.qvd.
    Find<QPushButton>(dlg, "cmdAddFile")->click();
    QCOMPARE(ChildNames(root), QStringList{"a.qvd"});
    // Files are added only below folders.
    tree->setCurrentItem(root->child(0));
    m_file = Q(dir / "Photos" / "one.jpg");
    Find<QPushButton>(dlg, "cmdAddFile")->click();
    QCOMPARE(root->child(0)->childCount(), 0);
    // A missing file is not added.
    tree->setCurrentItem(root);
    m_file = Q(dir / "missing.qvd");
    Find<QPushButton>(dlg, "cmdAddFile")->click();
    QCOMPARE(ChildNames(root), QStringList{"a.qvd"});

    // A folder comes with everything below it; linked folders are not followed.
    m_folder = Q(dir / "Photos");
    Find<QPushButton>(dlg, "cmdAddFolder")->click();
    // Adding Photos a second time is refused, so root keeps two children: a.qvd and Photos.
    Find<QPushButton>(dlg, "cmdAddFolder")->click();
    QCOMPARE(root->childCount(), 2);
    QTreeWidgetItem* photos = ChildNamed(root, "Photos");
    QVERIFY(photos);
    QStringList inPhotos = ChildNames(photos);
    // Sorted because the order of a folder's children is not part of what is checked.
    inPhotos.sort();
    QCOMPARE(inPhotos, (QStringList{"2024", "one.jpg"}));
    QCOMPARE(ChildNames(ChildNamed(photos, "2024")), QStringList{"two.jpg"});

    // Renaming a folder to a sibling's name keeps the old name; another name is taken.
    tree->setCurrentItem(root);
    m_folder = Q(dir / "Photos" / "2024");
    Find<QPushButton>(dlg, "cmdAddFolder")->click();
    QTreeWidgetItem* y2024 = ChildNamed(root, "2024");
    QVERIFY(y2024);
    // setText goes through the dialog's rename check: sibling names (a folder or a file) and the
    // empty name are reverted, and any other name is kept.
    y2024->setText(0, "Photos");
    QCOMPARE(y2024->text(0), QString("2024"));
    y2024->setText(0, "a.qvd");
    QCOMPARE(y2024->text(0), QString("2024"));
    y2024->setText(0, "Year 2024");
    QCOMPARE(y2024->text(0), QString("Year 2024"));
    y2024->setText(0, "");
    QCOMPARE(y2024->text(0), QString("Year 2024"));
    QVERIFY(!(root->flags() & Qt::ItemIsEditable));

    // Delete: not the root; a deleted node selects its parent.
    tree->setCurrentItem(root);
    // Deleting the root must do nothing; photos is still a valid pointer afterwards because of
    // this.
    Find<QPushButton>(dlg, "cmdDelete")->click();
    QCOMPARE(tree->topLevelItemCount(), 1);
    QCOMPARE(root->childCount(), 3);
    tree->setCurrentItem(ChildNamed(photos, "one.jpg"));
    Find<QPushButton>(dlg, "cmdDelete")->click();
    QCOMPARE(tree->currentItem(), photos);
    QCOMPARE(ChildNames(photos), QStringList{"2024"});

    // Reset empties the project and keeps the root.
    Find<QPushButton>(dlg, "cmdReset")->click();
    QCOMPARE(tree->topLevelItemCount(), 1);
    // Reset must keep the same root item, not a new one, so pointers from RootNode stay valid.
    QCOMPARE(tree->topLevelItem(0), root);
    QCOMPARE(root->childCount(), 0);
  }

  void burnsTheProjectToAnImageFile() {
    TempDir dir;
    const std::string media = qb::test::PatternBytes(1024 * 1024 + 3, 7);
    WriteFileBytes(dir / "Backup.qvd", media);
    fs::create_directories(dir / "Docs");
    WriteFileBytes(dir / "Docs" / "readme.txt", "read me");
    TfBurning dlg(nullptr, Hooks(), NoDriveBurner(dir.path()).string());
    auto* tree = Find<QTreeWidget>(dlg, "Tree");
    m_file = Q(dir / "Backup.qvd");
    m_folder = Q(dir / "Docs");
    tree->setCurrentItem(dlg.RootNode());
    Find<QPushButton>(dlg, "cmdAddFile")->click();
    Find<QPushButton>(dlg, "cmdAddFolder")->click();
    // The folder is renamed before burning: the disc uses the new name.
    ChildNamed(dlg.RootNode(), "Docs")->setText(0, "Papers");

    m_image = Q(dir / "disc.iso");
    auto* drives = Find<QComboBox>(dlg, "cmbDrives");
    drives->setCurrentIndex(drives->count() - 1);
    QCOMPARE(drives->currentIndex(), drives->count() - 1);
    QVERIFY(dlg.Burner().CurrentIsImage());
    Find<QCheckBox>(dlg, "chkVerify")->setChecked(true);

    QSignalSpy finished(&dlg, &TfBurning::OperationFinished);
    Find<QPushButton>(dlg, "cmdBurnISO")->click();
    // The burn runs asynchronously: right after the click the dialog is busy, burning is disabled
    // and abort is enabled.
    QVERIFY(dlg.IsBusy());
    QVERIFY(!Find<QPushButton>(dlg, "cmdBurnISO")->isEnabled());
    QVERIFY(Find<QPushButton>(dlg, "cmdAbort")->isEnabled());
    // wait spins the event loop for up to 60 s; the signal's first argument is 0 on success.
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QVERIFY(!dlg.IsBusy());

    QString messages = Find<QPlainTextEdit>(dlg, "memMessages")->toPlainText();
    for (const char* expected :
         {"Add files to collection...", "Finalize...", "Burn Done", "Start Verify...",
          "Verifying file \"/Backup.qvd\"...", "Verifying file \"/Papers/readme.txt\"...", "Verify Done, 0 errors"})
      QVERIFY2(messages.contains(expected), qPrintable(expected + QString(" missing in:\n") + messages));
    QVERIFY(!messages.contains("failed"));
    QCOMPARE(Find<QProgressBar>(dlg, "pbBurn")->value(), 100);
    QString bytes = Find<QLabel>(dlg, "lblBytesWritten")->text();
    // Dropping every non-digit makes the check independent of locale grouping and units, for
    // example "1,234,567 bytes" becomes 1234567.
    bytes.remove(QRegularExpression("[^0-9]"));
    QVERIFY(bytes.toLongLong() > static_cast<qlonglong>(media.size()));

    TempDir out;
    std::string log;
    // The image is unpacked into a second directory and must return 0 before the contents are
    // compared byte for byte.
    QCOMPARE(qb::test::ExtractImage(dir / "disc.iso", out.path(), &log), 0);
    QVERIFY(ReadFileBytes(out / "Backup.qvd") == media);
    QCOMPARE(QString::fromStdString(ReadFileBytes(out.path() / "Papers" / "readme.txt")), QString("read me"));

    // Erase blanks the image again.
    finished.clear();
    // Erase runs on the same image target and reports through the same signal, so the spy is
    // cleared first.
    Find<QPushButton>(dlg, "cmdErase")->click();
    QVERIFY(finished.wait(60000));
    messages = Find<QPlainTextEdit>(dlg, "memMessages")->toPlainText();
    QVERIFY(messages.contains("Begin erase..."));
    QVERIFY2(messages.contains("Erase completed - no errors"), qPrintable(messages));
  }

  void burnWithoutADriveSaysWhy() {
    TempDir dir;
    WriteFileBytes(dir / "Backup.qvd", "x");
    TfBurning dlg(nullptr, Hooks(), NoDriveBurner(dir.path()).string());
    dlg.PrepareForMedia(Q(dir / "Backup.qvd"), true);
    QSignalSpy finished(&dlg, &TfBurning::OperationFinished);
    Find<QPushButton>(dlg, "cmdBurnUDF")->click();
    QVERIFY(finished.wait(30000));
    QString messages = Find<QPlainTextEdit>(dlg, "memMessages")->toPlainText();
    QVERIFY2(messages.contains("Burning failed - error 3 (No burning drive selected)"), qPrintable(messages));
    QCOMPARE(dlg.Burner().ProjectKind(), qb::kProjectDVD);
  }

  void abortStopsARunningBurn() {
    TempDir dir;
    WriteFileBytes(dir / "Backup.qvd", "x");
    // A burner that starts writing and then hangs.
    auto program = qb::test::WriteFakeProgram(dir.path(), R"(
case "$*" in
  *-devices*) echo "I:1: xorriso : SORRY : No drives found"; exit 32 ;;
  *-commit*) echo "I:1: xorriso : UPDATE : Writing:      512s   40.0%   fifo  90%  buf  75%"; exec sleep 60 ;;
esac
exec xorriso "$@"
)");
    TfBurning dlg(nullptr, Hooks(), program.string());
    dlg.PrepareForMedia(Q(dir / "Backup.qvd"), false);
    m_image = Q(dir / "disc.iso");
    auto* drives = Find<QComboBox>(dlg, "cmbDrives");
    drives->setCurrentIndex(drives->count() - 1);
    QSignalSpy finished(&dlg, &TfBurning::OperationFinished);
    Find<QPushButton>(dlg, "cmdBurnISO")->click();
    // QTRY polls while processing events until the bar shows 40, taken from the 40.0% in the fake
    // output.
    QTRY_COMPARE_WITH_TIMEOUT(Find<QProgressBar>(dlg, "pbBurn")->value(), 40, 10000);
    // "buf 75%" is shown with one decimal in the current locale, so the expected text is built
    // with QLocale as well.
    QCOMPARE(Find<QLabel>(dlg, "lblBuffer")->text(), QLocale().toString(75.0, 'f', 1));
    QString bytes = Find<QLabel>(dlg, "lblBytesWritten")->text();
    bytes.remove(QRegularExpression("[^0-9]"));
    // The output's 512s becomes 1048576 bytes, that is 512 × 2048.
    QCOMPARE(bytes, QString("1048576"));
    // Closing is refused while the burn runs; it aborts it instead.
    dlg.reject();
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toInt(), int(qb::brAborted));
    QVERIFY2(Find<QPlainTextEdit>(dlg, "memMessages")
                 ->toPlainText()
                 .contains("Burning failed - error 2 (Aborted by the user)"),
             qPrintable(Find<QPlainTextEdit>(dlg, "memMessages")->toPlainText()));
    // An aborted burn must leave no image file behind.
    QVERIFY(!fs::exists(dir / "disc.iso"));
    QVERIFY(Find<QPushButton>(dlg, "cmdBurnISO")->isEnabled());
  }

  void handOverArrangesTheButtonsAndTheProject() {
    TempDir dir;
    WriteFileBytes(dir / "Backup.qvd", "media");
    WriteFileBytes(dir / "other.txt", "o");
    TfBurning dlg(nullptr, Hooks(), NoDriveBurner(dir.path()).string());
    auto* cd = Find<QPushButton>(dlg, "cmdBurnISO");
    auto* dvd = Find<QPushButton>(dlg, "cmdBurnUDF");
    m_file = Q(dir / "other.txt");
    Find<QTreeWidget>(dlg, "Tree")->setCurrentItem(dlg.RootNode());
    // other.txt is added first so the next lines can show that PrepareForMedia replaces the whole
    // project with the media file.
    Find<QPushButton>(dlg, "cmdAddFile")->click();

    dlg.PrepareForMedia(Q(dir / "Backup.qvd"), false);
    QVERIFY(!cd->isHidden());
    QVERIFY(dvd->isHidden());
    QCOMPARE(ChildNames(dlg.RootNode()), QStringList{"Backup.qvd"});
    QVERIFY(dlg.RootNode()->isExpanded());

    dlg.PrepareForMedia(Q(dir / "Backup.qvd"), true);
    QVERIFY(cd->isHidden());
    QVERIFY(!dvd->isHidden());
    QCOMPARE(ChildNames(dlg.RootNode()), QStringList{"Backup.qvd"});

    // A media file that cannot be read is left out.
    dlg.PrepareForMedia(Q(dir / "gone.qvd"), true);
    QCOMPARE(dlg.RootNode()->childCount(), 0);

    // The progress window leaves the stay-on-top state while the dialog is open.
    QWidget progress;
    progress.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    progress.show();
    bool onTopWhileOpen = true;
    // ShowBurning runs modally, so this zero-delay timer fires inside its event loop: it samples
    // the progress window's flag while the dialog is open and then closes the dialog.
    QTimer::singleShot(0, &dlg, [&] {
      onTopWhileOpen = progress.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      dlg.reject();
    });
    dlg.ShowBurning(&progress, Q(dir / "Backup.qvd"), false);
    QVERIFY(!onTopWhileOpen);
    // Once ShowBurning returns, the progress window has its stay-on-top flag back and is still
    // visible.
    QVERIFY(progress.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(progress.isVisible());
    QVERIFY(!cd->isHidden());
    QVERIFY(dvd->isHidden());
  }

  void missingBurnerKeepsTheDialogAndSaysWhy() {
    TempDir dir;
    // The burner path does not exist, so set-up must fail without throwing and report through
    // ShowError exactly once.
    TfBurning dlg(nullptr, Hooks(), (dir / "no-burner-here").string());
    QVERIFY(!dlg.BurningAvailable());
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors[0].startsWith("Burning engine initialization failed.\nError Code: 4097 - SDK DLL file not found\n"
                                    "Make sure you have the correct DLL file in your project directory!"),
             qPrintable(m_errors[0]));
    QVERIFY(dlg.UnavailableReason().contains("no-burner-here"));
    QVERIFY(!Find<QPushButton>(dlg, "cmdBurnISO")->isEnabled());
    QVERIFY(!Find<QPushButton>(dlg, "cmdBurnUDF")->isEnabled());
    QVERIFY(!Find<QPushButton>(dlg, "cmdErase")->isEnabled());
    auto* drives = Find<QComboBox>(dlg, "cmbDrives");
    QCOMPARE(drives->itemText(0), QString(qb::burntext::NoDrives));
    // The project can still be looked at and prepared.
    WriteFileBytes(dir / "Backup.qvd", "m");
    dlg.PrepareForMedia(Q(dir / "Backup.qvd"), false);
    QCOMPARE(ChildNames(dlg.RootNode()), QStringList{"Backup.qvd"});
    // A later dialog can still take the burner: the failed one holds nothing.
    TfBurning second(nullptr, Hooks(), NoDriveBurner(dir.path()).string());
    QVERIFY2(second.BurningAvailable(), qPrintable(second.UnavailableReason()));
  }
};

// QTEST_MAIN supplies main with the application object that the widgets need; the moc include is
// required because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(BurningDialogTest)
#include "BurningDialogTest.moc"
