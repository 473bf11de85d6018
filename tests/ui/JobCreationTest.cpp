// Job creation: the New Job dialog, the New Job Wizard, the three panels that edit
// a job (configurator, plug-in folders, folder tree), the job selector and the
// Backup page.

#include <QApplication>
#include <QComboBox>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include "JobUiTestSupport.h"
#include "UiTestSupport.h"
#include "model/BackupManager.h"
#include "model/Messages.h"
#include "support/TempDir.h"
#include "ui/DataModule.h"
#include "ui/QtRunHost.h"
#include "ui/jobs/CheckableFileSystemModel.h"
#include "ui/jobs/CheckedPaths.h"
#include "ui/jobs/FolderSelection.h"
#include "ui/jobs/JobConfigurator.h"
#include "ui/jobs/JobSelector.h"
#include "ui/jobs/NewJob.h"
#include "ui/jobs/NewJobWizard.h"
#include "ui/jobs/PredefinedFolders.h"
#include "ui/pages/BackupPage.h"

using namespace qb;
using namespace qb::ui;
using namespace qb::uitest;
namespace fs = std::filesystem;

namespace {

// Looks up a named descendant widget of type T and stops the whole run through qFatal when it is
// missing, so a renamed or retyped control fails at once with its name rather than as a null
// pointer later in the test.
template <class T>
T* Child(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(name);
  if (!c) qFatal("no child %s", name);
  return c;
}

// A manager in its own data folder, with two test plug-ins and a third whose
// picture cannot be read.
struct Fixture {
  // Members are initialised in declaration order, so dir must come first: home is built from dir,
  // and homeOverride is built from home.
  test::TempDir dir;
  fs::path home = dir / "home";
  HomeOverride homeOverride{home};
  TestPlugin mail{"Mail", "Mail stores"};
  // The third argument marks the plug-in whose picture cannot be read; PluginListTicks expects it
  // to be left out of the plug-in list.
  TestPlugin broken{"Broken", "No picture", true};
  TestPlugin docs{"Docs", "My Documents"};
  // Held by pointer so it can be built in the constructor body, after the options that name the
  // data folder and plug-ins are filled in.
  std::unique_ptr<TBackupManager> manager;
  // Declared after manager, so it is destroyed before the manager it points to.
  TdmMain dm;

  Fixture() {
    fs::create_directories(home);
    TManagerOptions options;
    options.DataDir = dir / "data";
    // This order (Mail, Broken, Docs) sets the row order in the plug-in list, so Mail is row 0 and
    // Docs is row 1 once Broken is dropped.
    options.Plugins = {&mail, &broken, &docs};
    manager = std::make_unique<TBackupManager>(options);
    dm.Manager = manager.get();
  }
  // The body runs before any member is destroyed, so dm's pointer is cleared while the manager
  // still exists.
  ~Fixture() { dm.Manager = nullptr; }
};

// Creates the parent folders first, so a nested path such as home/docs/a.txt needs only one call;
// the content defaults to a single "x".
void WriteFile(const fs::path& file, const std::string& text = "x") {
  fs::create_directories(file.parent_path());
  test::WriteFileBytes(file, text);
}

// Flattens the job's user folder entries into (Type, Location) pairs in stored order, so one
// QCOMPARE checks both kind and path; in these tests, entries added as folders have type 0 and
// files type 1.
std::vector<std::pair<int, std::string>> EntriesOf(const TCustomBackupJob& job) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& e : job.UserFolders) out.emplace_back(e->Type, e->Location);
  return out;
}

}  // namespace

// Each private slot runs as one test; by the Qt Test naming rule, NewJobDialog_data supplies the
// rows that NewJobDialog runs once each.
class JobCreationTest : public QObject {
  Q_OBJECT

 private slots:
  // An empty error column means the dialog is expected to succeed; "<keep>" in mediaText leaves
  // the default media edit untouched.
  void NewJobDialog_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("specify");
    QTest::addColumn<QString>("mediaText");  // typed into the selected media edit
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("expectedMedia");  // "<default>" = the manager's default
    // A name of only spaces counts as empty and is refused with the job name message.
    QTest::newRow("blank name") << "   " << false << "<keep>" << msg::EnterJobName << "";
    // The name is stored untrimmed, blanks included, while the default media file is kept.
    QTest::newRow("name kept with its blanks") << "  Home  " << false << "<keep>"
                                               << ""
                                               << "<default>";
    // Clearing the default media edit is accepted and gives an empty media name; only the
    // specified media file is checked for blanks.
    QTest::newRow("default edit cleared") << "Mine" << false << ""
                                          << ""
                                          << "";
    // Spaces alone in the specified media edit are refused with the media file message.
    QTest::newRow("specified media blank") << "Mine" << true << "   " << msg::SelectMediaFile << "";
    QTest::newRow("specified media") << "Mine" << true << "/media/x.qvd"
                                     << ""
                                     << "/media/x.qvd";
    // With both the name and the media empty, only the name message appears, so the name is
    // checked first and the check stops there.
    QTest::newRow("name checked first") << "" << true << "" << msg::EnterJobName << "";
  }
  void NewJobDialog() {
    QFETCH(QString, name);
    QFETCH(bool, specify);
    QFETCH(QString, mediaText);
    QFETCH(QString, error);
    QFETCH(QString, expectedMedia);
    Fixture f;
    const QString defaultMedia = QString::fromStdString(f.manager->DefaultMediaFileName);
    // The default media name is built under the overridden home folder, for example home/My
    // Backups/backup0001.qvd.
    QCOMPARE(defaultMedia, QString::fromStdString((f.home / "My Backups" / "backup0001.qvd").string()));

    std::vector<QString> texts;
    // The dialog is modal, so the steps that act inside it must be queued before CreateNewJob is
    // called; Done later confirms every step ran.
    ModalScript script;
    script.Then("fNewJob", [&](QWidget* w) {
      auto* specifyEdit = Child<QLineEdit>(w, "edSpecifyMediaFile");
      auto* browse = Child<QPushButton>(w, "cmdSpecifyMediaFile");
      // Start values: empty name, default media selected with the manager's name.
      QVERIFY(Child<QLineEdit>(w, "edJobName")->text().isEmpty());
      QVERIFY(Child<QRadioButton>(w, "radDefaultMediaFile")->isChecked());
      QCOMPARE(Child<QLineEdit>(w, "edDefaultMediaFiles")->text(), defaultMedia);
      // While the default media radio is checked, the specify edit and its browse button stay
      // disabled.
      QVERIFY(!specifyEdit->isEnabled() && !browse->isEnabled());
      Child<QLineEdit>(w, "edJobName")->setText(name);
      if (specify) {
        Child<QRadioButton>(w, "radSpecifyMediaFile")->click();
        QVERIFY(specifyEdit->isEnabled() && browse->isEnabled());
        specifyEdit->setText(mediaText);
      } else if (mediaText != "<keep>") {
        Child<QLineEdit>(w, "edDefaultMediaFiles")->setText(mediaText);
      }
      Child<QPushButton>(w, "cmdOK")->click();
    });
    // On a refused OK the message box comes first; the dialog then stays open, so a second step is
    // needed to close it with Cancel.
    if (!error.isEmpty()) {
      script.Then("MessageBox", PressMessageButton(QMessageBox::Ok, &texts));
      script.Then("fNewJob", [](QWidget* w) {
        // Back to the default media file disables the specify controls again.
        Child<QRadioButton>(w, "radDefaultMediaFile")->click();
        QVERIFY(!Child<QLineEdit>(w, "edSpecifyMediaFile")->isEnabled());
        QVERIFY(!Child<QPushButton>(w, "cmdSpecifyMediaFile")->isEnabled());
        Child<QPushButton>(w, "cmdCancel")->click();
      });
    }
    std::unique_ptr<TCustomBackupJob> job = CreateNewJob(f.dm);
    QVERIFY(script.Done());
    if (!error.isEmpty()) {
      // A cancelled dialog returns no job, and exactly one message must have been shown.
      QVERIFY(!job);
      QCOMPARE(texts, std::vector<QString>{error});
      return;
    }
    QVERIFY(job);
    QCOMPARE(QString::fromStdString(job->Name), name);
    // "<default>" is replaced by the manager's default media name, for example in the "name kept
    // with its blanks" row.
    QCOMPARE(QString::fromStdString(job->MediaFileName), expectedMedia == "<default>" ? defaultMedia : expectedMedia);
    QCOMPARE(job->Manager, f.manager.get());
    // The caller adds the job: the dialog alone leaves the job list alone.
    QVERIFY(f.manager->Jobs.empty());
  }

  // The media selector passed here always returns false, so no media file is ever chosen through
  // it.
  void WizardButtonRuleAndValidation() {
    Fixture f;
    TfNewJobWizard wizard([](std::string&) { return false; });
    wizard.SetManager(f.manager.get());
    wizard.Reset();
    wizard.show();
    auto* tabs = Child<QTabWidget>(&wizard, "pcPages");
    auto* back = Child<QPushButton>(&wizard, "cmdBack");
    auto* next = Child<QPushButton>(&wizard, "cmdNext");
    auto* finish = Child<QPushButton>(&wizard, "cmdFinish");
    // The button rule for pages 0 to 3: Back is enabled on every page but the first, Next is shown
    // on pages 0 to 2, and Finish only on page 3.
    auto rule = [&](int page) {
      QCOMPARE(tabs->currentIndex(), page);
      QCOMPARE(back->isEnabled(), page > 0);
      QCOMPARE(next->isVisible(), page < 3);
      QCOMPARE(finish->isVisible(), page == 3);
    };
    QCOMPARE(tabs->count(), 4);
    QCOMPARE(tabs->tabText(0), QString("Job Name"));
    QCOMPARE(tabs->tabText(3), QString("User Folders"));
    QVERIFY(!Child<QPushButton>(&wizard, "cmdMoreOptions")->isVisible());
    rule(0);

    std::vector<QString> texts;
    // Expects exactly one message box per click, answers it with OK and records its text in texts.
    auto clickAnswering = [&](QPushButton* button) {
      ModalScript script;
      script.Then("MessageBox", PressMessageButton(QMessageBox::Ok, &texts));
      button->click();
      QVERIFY(script.Done());
    };
    // Next on an empty name: refused, on the name page.
    Child<QLineEdit>(&wizard, "edJobName")->setText("  ");
    clickAnswering(next);
    rule(0);
    Child<QLineEdit>(&wizard, "edJobName")->setText(" Weekly ");
    next->click();
    rule(1);
    // The new job has no media file yet: Next is refused on the media page.
    clickAnswering(next);
    rule(1);
    Child<QLineEdit>(&wizard, "edMediaFileName")->setText("/m/weekly.qvd");
    next->click();
    rule(2);
    back->click();
    rule(1);
    // The tabs can be clicked: straight to the last page with an empty name, where
    // Finish reports the name first and shows its page.
    Child<QLineEdit>(&wizard, "edJobName")->clear();
    Child<QLineEdit>(&wizard, "edMediaFileName")->clear();
    tabs->setCurrentIndex(3);
    rule(3);
    // Finish checks the name before the media file and moves to the page of the first field that
    // fails: page 0 here, then page 1 once a name is entered.
    clickAnswering(finish);
    rule(0);
    Child<QLineEdit>(&wizard, "edJobName")->setText(" Weekly ");
    tabs->setCurrentIndex(3);
    clickAnswering(finish);
    rule(1);
    // Four refusals in order: Next on the name page, Next on the media page, then the two Finish
    // checks.
    QCOMPARE(texts,
             (std::vector<QString>{msg::EnterJobName, msg::SelectMediaFile, msg::EnterJobName, msg::SelectMediaFile}));
    // No refused step adds a job to the manager.
    QVERIFY(f.manager->Jobs.empty());

    Child<QLineEdit>(&wizard, "edMediaFileName")->setText("/m/weekly.qvd");
    // The FTP radio writes btFTP into the job being built, which the checks after Finish confirm.
    Child<QRadioButton>(&wizard, "radFTP")->click();
    tabs->setCurrentIndex(3);
    // A valid Finish accepts the dialog, adds the job, makes it the active job and reports it
    // through AddedJob.
    finish->click();
    QCOMPARE(wizard.result(), int(QDialog::Accepted));
    QCOMPARE(f.manager->Jobs.size(), size_t(1));
    TCustomBackupJob* job = f.manager->Jobs[0].get();
    QCOMPARE(f.manager->ActiveJob, job);
    QCOMPARE(wizard.AddedJob(), job);
    QCOMPARE(job->Name, std::string(" Weekly "));
    QCOMPARE(job->MediaFileName, std::string("/m/weekly.qvd"));
    QVERIFY(job->BackupTo == TBackupTo::btFTP);
    QCOMPARE(job->Manager, f.manager.get());

    // The next showing starts over with a new, empty job on the first page.
    wizard.Reset();
    wizard.show();
    rule(0);
    QVERIFY(wizard.Job() && wizard.Job() != job);
    QVERIFY(Child<QLineEdit>(&wizard, "edJobName")->text().isEmpty());
    QVERIFY(Child<QLineEdit>(&wizard, "edMediaFileName")->text().isEmpty());
  }

  void WizardCancelAddsNothing() {
    Fixture f;
    // An existing active job is set up so the test can show that a cancelled wizard leaves both
    // the job list and ActiveJob alone.
    TCustomBackupJob* existing = f.manager->NewJob();
    f.manager->ActiveJob = existing;
    WriteFile(f.home / "docs" / "a.txt");
    TfNewJobWizard wizard([](std::string&) { return false; });
    wizard.SetManager(f.manager.get());
    wizard.Reset();
    wizard.show();
    Child<QLineEdit>(&wizard, "edJobName")->setText("Dropped");
    Child<QLineEdit>(&wizard, "edMediaFileName")->setText("/m/d.qvd");
    // Check All ticks every listed plug-in; the one without a picture is not listed, so the job
    // ends up with two.
    Child<QPushButton>(&wizard, "cmdCheckAll")->click();
    TCustomBackupJob* building = wizard.Job();
    QCOMPARE(building->Plugins.size(), size_t(2));
    TfraFolderSelection* folders = wizard.FolderSelection();
    // Ticking through the checked paths writes straight into the job under construction, giving
    // one user folder entry.
    folders->Checks().Check(QString::fromStdString((f.home / "docs").string()));
    QCOMPARE(building->UserFolders.size(), size_t(1));
    Child<QPushButton>(&wizard, "cmdCancel")->click();
    QCOMPARE(wizard.result(), int(QDialog::Rejected));
    QCOMPARE(f.manager->Jobs.size(), size_t(1));
    QCOMPARE(f.manager->ActiveJob, existing);
    // Cancel drops the job under construction, so the wizard no longer holds one.
    QVERIFY(!wizard.Job());
    QVERIFY(existing->Plugins.empty() && existing->UserFolders.empty());
  }

  void ConfiguratorEditsTheJob() {
    Fixture f;
    TBackupJob job;
    job.MediaFileName = "/old.qvd";
    job.BackupTo = TBackupTo::btDVD;
    TfraJobConfigurator panel;
    panel.SetManager(f.manager.get());
    // This selector always writes a fixed path and returns true, so Browse is expected to store
    // that path in the job.
    panel.SetMediaSelector([](std::string& name) {
      name = "/chosen/media.qvd";
      return true;
    });
    // The media edit stays disabled until a job is set.
    QVERIFY(!Child<QLineEdit>(&panel, "edMediaFileName")->isEnabled());
    panel.SetJob(&job);
    // Loading writes nothing back.
    QCOMPARE(job.MediaFileName, std::string("/old.qvd"));
    QVERIFY(Child<QRadioButton>(&panel, "radDVD")->isChecked());
    // Each radio writes its BackupTo value into the job as soon as it is clicked.
    Child<QRadioButton>(&panel, "radCD")->click();
    QVERIFY(job.BackupTo == TBackupTo::btCD);
    Child<QLineEdit>(&panel, "edMediaFileName")->setText("/typed.qvd");
    QCOMPARE(job.MediaFileName, std::string("/typed.qvd"));
    Child<QPushButton>(&panel, "cmdBrowseMedia")->click();
    QCOMPARE(job.MediaFileName, std::string("/chosen/media.qvd"));
    // Options needs a job and an active job.
    int requests = 0;
    connect(&panel, &TfraJobConfigurator::OptionsRequested, [&] { ++requests; });
    // A job is set but the manager has no active job yet, so no request is emitted.
    Child<QPushButton>(&panel, "cmdMoreOptions")->click();
    QCOMPARE(requests, 0);
    // The active job is a different job from the panel's, so only the presence of an active job is
    // checked, not a match with the panel's job.
    f.manager->ActiveJob = f.manager->NewJob();
    Child<QPushButton>(&panel, "cmdMoreOptions")->click();
    QCOMPARE(requests, 1);
    // Clearing the job empties the edit without writing the empty text back into the job it held
    // before.
    panel.SetJob(nullptr);
    QVERIFY(Child<QLineEdit>(&panel, "edMediaFileName")->text().isEmpty());
    QCOMPARE(job.MediaFileName, std::string("/chosen/media.qvd"));
  }

  void PluginListTicks() {
    Fixture f;
    TBackupJob job;
    // Docs is added before the panel sees the job, so its row must load checked.
    job.AddPlugin(&f.docs);
    TfraPredefinedFolders panel;
    panel.Fill(f.manager.get());
    QTreeWidget* list = panel.List();
    // The plug-in without a picture is left out; the others keep the list order.
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(list->topLevelItem(0)->text(0), QString("Mail"));
    QCOMPARE(list->topLevelItem(0)->text(1), QString("Mail stores"));
    QVERIFY(!list->topLevelItem(0)->icon(0).isNull());
    QCOMPARE(list->topLevelItem(1)->text(0), QString("Docs"));
    // The list is disabled until a job is set.
    QVERIFY(!list->isEnabled());
    panel.SetJob(&job);
    QVERIFY(list->isEnabled());
    QCOMPARE(list->topLevelItem(0)->checkState(0), Qt::Unchecked);
    QCOMPARE(list->topLevelItem(1)->checkState(0), Qt::Checked);
    QCOMPARE(job.Plugins, std::vector<TCustomPlugin*>{&f.docs});

    list->topLevelItem(0)->setCheckState(0, Qt::Checked);
    // Mail comes before Docs even though it was ticked later: the job's plug-ins follow the list
    // order, not the order of ticking.
    QCOMPARE(job.Plugins, (std::vector<TCustomPlugin*>{&f.mail, &f.docs}));
    list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    QCOMPARE(job.Plugins, std::vector<TCustomPlugin*>{&f.mail});
    Child<QPushButton>(&panel, "cmdUncheckAll")->click();
    QVERIFY(job.Plugins.empty());
    Child<QPushButton>(&panel, "cmdCheckAll")->click();
    QCOMPARE(job.Plugins, (std::vector<TCustomPlugin*>{&f.mail, &f.docs}));

    // Column sizing: the description takes the rest less 20 pixels.
    panel.resize(500, 200);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // For example, if the list is 480 pixels wide and column 0 is 150, column 1 is 480 - 150 - 20
    // = 310.
    QCOMPARE(list->columnWidth(1), list->width() - list->columnWidth(0) - 20);
  }

  void FolderTicksRebuildUserFolders() {
    Fixture f;
    const QString home = QString::fromStdString(f.home.string());
    WriteFile(f.home / "docs" / "a.txt");
    WriteFile(f.home / "docs" / "b.txt");
    // With .hidden, the docs folder holds three items, which is the count expected later when its
    // contents are shown.
    WriteFile(f.home / "docs" / ".hidden");
    WriteFile(f.home / "music" / "c.mp3");
    WriteFile(f.home / "top.txt");
    TBackupJob job;
    TfraFolderSelection panel;
    panel.SetJob(&job);
    panel.resize(800, 400);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // The home folder is selected, expanded and listed with its hidden items.
    QCOMPARE(panel.CurrentFolder(), home);
    TCheckableFileSystemModel* list = panel.ListModel();
    TCheckableFileSystemModel* tree = panel.TreeModel();
    QVERIFY(panel.FolderTree()->isExpanded(tree->IndexOf(home)));
    // The home folder holds docs, music and top.txt; QTRY_COMPARE keeps retrying, so rows that
    // load after this point still pass.
    QTRY_COMPARE(list->rowCount(panel.ContentList()->rootIndex()), 3);

    QTreeView* listView = panel.ContentList();
    const QString docs = home + "/docs";
    // A change made in the list is signalled by the tree's model for the folder
    // itself and for the folders above it.
    QSignalSpy treeChanges(tree, &QAbstractItemModel::dataChanged);
    ToggleCheck(listView, list->IndexOf(docs));
    auto signalled = [&](const QString& path) {
      for (const auto& args : treeChanges)
        if (args[0].value<QModelIndex>() == tree->IndexOf(path)) return true;
      return false;
    };
    // The folder itself and each folder above it, up to "/", are signalled, so their mixed states
    // can be redrawn.
    QVERIFY(signalled(docs) && signalled(home) && signalled("/"));
    // A whole folder is stored as one entry of type 0, and the folders above it show as partly
    // checked.
    QCOMPARE(EntriesOf(job), (std::vector<std::pair<int, std::string>>{{0, docs.toStdString()}}));
    QCOMPARE(CheckOf(tree->IndexOf(docs)), Qt::Checked);
    QCOMPARE(CheckOf(tree->IndexOf(home)), Qt::PartiallyChecked);
    QCOMPARE(CheckOf(tree->IndexOf("/")), Qt::PartiallyChecked);

    // A single file is stored as a type 1 entry after the folder entry.
    ToggleCheck(listView, list->IndexOf(home + "/top.txt"));
    QCOMPARE(EntriesOf(job), (std::vector<std::pair<int, std::string>>{{0, docs.toStdString()},
                                                                       {1, (home + "/top.txt").toStdString()}}));

    // Inside the checked folder everything shows checked, hidden items included.
    panel.ShowFolder(docs);
    QTRY_COMPARE(list->rowCount(listView->rootIndex()), 3);
    QCOMPARE(CheckOf(list->IndexOf(docs + "/.hidden")), Qt::Checked);
    // Unchecking one file keeps the rest of the folder.
    ToggleCheck(listView, list->IndexOf(docs + "/a.txt"));
    // The docs folder entry is replaced by its remaining files, hidden one included, as type 1
    // entries; in this case all entries come out in path order.
    QCOMPARE(EntriesOf(job), (std::vector<std::pair<int, std::string>>{{1, (docs + "/.hidden").toStdString()},
                                                                       {1, (docs + "/b.txt").toStdString()},
                                                                       {1, (home + "/top.txt").toStdString()}}));
    QCOMPARE(CheckOf(tree->IndexOf(docs)), Qt::PartiallyChecked);
    QCOMPARE(CheckOf(list->IndexOf(docs + "/a.txt")), Qt::Unchecked);
    // Checking the folder in the tree takes everything below it again.
    ToggleCheck(panel.FolderTree(), tree->IndexOf(docs));
    QCOMPARE(CheckOf(tree->IndexOf(docs)), Qt::Checked);
    QCOMPARE(CheckOf(list->IndexOf(docs + "/a.txt")), Qt::Checked);
    // The folder entry replaces its separate files, leaving docs and top.txt.
    QCOMPARE(job.UserFolders.size(), size_t(2));
    // And unchecking it in the tree clears its contents in the list.
    ToggleCheck(panel.FolderTree(), tree->IndexOf(docs));
    QCOMPARE(CheckOf(list->IndexOf(docs + "/b.txt")), Qt::Unchecked);
    // Unchecking the folder in the tree removes every entry below it, leaving only top.txt.
    QCOMPARE(EntriesOf(job), (std::vector<std::pair<int, std::string>>{{1, (home + "/top.txt").toStdString()}}));
  }

  void FolderPanelLoadsTheJob() {
    Fixture f;
    const std::string home = f.home.string();
    WriteFile(f.home / "docs" / "a.txt");
    WriteFile(f.home / "docs" / "b.txt");
    TBackupJob job;
    // The folder is given with a trailing slash; the entries after the split show paths without
    // it.
    job.AddUserFolder(home + "/docs/");
    job.AddUserFile(home + "/docs/a.txt");  // inside a listed folder: covered by it
    job.AddUserFolder(home + "/gone");      // no longer on the disk
    TfraFolderSelection panel;
    // The folder tree stays disabled until a job is set.
    QVERIFY(!panel.FolderTree()->isEnabled());
    panel.SetJob(&job);
    QVERIFY(panel.FolderTree()->isEnabled() && panel.ContentList()->isEnabled());
    // Loading changes nothing in the job.
    QCOMPARE(job.UserFolders.size(), size_t(3));
    // b.txt shows checked through its folder's entry, and home is partly checked because only part
    // of it is listed.
    QCOMPARE(panel.Checks().State(QString::fromStdString(home + "/docs/b.txt")), Qt::Checked);
    QCOMPARE(panel.Checks().State(QString::fromStdString(home)), Qt::PartiallyChecked);
    panel.Checks().Uncheck(QString::fromStdString(home + "/docs/b.txt"));
    // The folder is split into what stays checked; the missing folder keeps its kind.
    QCOMPARE(EntriesOf(job),
             (std::vector<std::pair<int, std::string>>{{1, home + "/docs/a.txt"}, {0, home + "/gone"}}));
    panel.SetJob(nullptr);
    QVERIFY(!panel.FolderTree()->isEnabled());
    // Clearing the job also clears every checked path.
    QVERIFY(panel.Checks().IsEmpty());
  }

  void JobSelectorAndBackupPage() {
    Fixture f;
    TCustomBackupJob* first = f.manager->NewJob();
    first->Name = "First";
    TCustomBackupJob* second = f.manager->NewJob();
    second->Name = "Second";
    second->AddPlugin(&f.mail);
    TfraBackup page;
    page.SetManager(f.manager.get());
    page.SetDataModule(&f.dm);
    page.Initialise();
    auto* launch = Child<QPushButton>(&page, "cmdStartBackup");
    // With jobs present but no active job, the page shows no job, and both the start button and
    // the plug-in list stay disabled.
    QCOMPARE(page.Title(), QString("No Job Selected"));
    QVERIFY(!launch->isEnabled());
    QVERIFY(!page.PredefinedFolders()->List()->isEnabled());

    auto* jobs = Child<QComboBox>(&page, "cmbJobs");
    QCOMPARE(jobs->count(), 2);
    // The list holds both jobs, but nothing is selected because the manager has no active job.
    QCOMPARE(jobs->currentIndex(), -1);
    // Selecting a job makes it the manager's active job and passes it to the plug-in list, folder
    // selection and configurator panels.
    jobs->setCurrentIndex(1);
    QCOMPARE(f.manager->ActiveJob, second);
    QCOMPARE(page.Title(), QString("Actual Backup Job: Second"));
    QVERIFY(launch->isEnabled());
    QCOMPARE(page.PredefinedFolders()->Job(), second);
    // Mail is row 0 and is ticked because the second job has that plug-in.
    QCOMPARE(page.PredefinedFolders()->List()->topLevelItem(0)->checkState(0), Qt::Checked);
    QCOMPARE(page.FolderSelection()->Job(), second);
    QCOMPARE(page.Configurator()->Job(), second);

    // "&New Job" adds the job, makes it active and refills the list.
    ModalScript script;
    // Only the name is entered, so the new job keeps the manager's default media file, as checked
    // below.
    script.Then("fNewJob", [](QWidget* w) {
      Child<QLineEdit>(w, "edJobName")->setText("Third");
      Child<QPushButton>(w, "cmdOK")->click();
    });
    Child<QPushButton>(&page, "cmdNewJob")->click();
    QVERIFY(script.Done());
    QCOMPARE(f.manager->Jobs.size(), size_t(3));
    TCustomBackupJob* third = f.manager->Jobs[2].get();
    QCOMPARE(f.manager->ActiveJob, third);
    QCOMPARE(jobs->count(), 3);
    QCOMPARE(jobs->currentText(), QString("Third"));
    QCOMPARE(page.Title(), QString("Actual Backup Job: Third"));
    // The dialog filled in the default media name when the job was created.
    QCOMPARE(third->MediaFileName, f.manager->DefaultMediaFileName);

    // A selector that does not set the active job (the Options page's) keeps its own.
    TfraJobSelector other;
    other.SetManager(f.manager.get());
    // With this turned off, choosing a job in this selector only changes its own job and never the
    // manager's active job.
    other.SetSelectedJobEnabled(false);
    other.Fill();
    // Filling does not adopt the manager's active job, so the selector starts with no job.
    QVERIFY(!other.Job());
    other.List()->setCurrentIndex(0);
    QCOMPARE(other.Job(), first);
    QCOMPARE(f.manager->ActiveJob, third);
    // Filling again keeps the selector's own choice of the first job.
    other.Fill();
    QCOMPARE(other.Job(), first);
  }
};

// QTEST_MAIN provides main, which creates the application object and runs each private slot; the
// moc include is needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(JobCreationTest)
#include "JobCreationTest.moc"
