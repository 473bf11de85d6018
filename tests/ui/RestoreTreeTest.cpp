// The restore tree: lazy reading of sessions from a media file, the check rules,
// the collected selection, the columns, the name filter, a missing media file;
// the Restore page's and the Restore Wizard's location rules; the Load Backup
// dialog.

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include "JobUiTestSupport.h"
#include "UiTestSupport.h"
#include "engine/media/BackupMedia.h"
#include "model/BackupManager.h"
#include "model/Messages.h"
#include "model/Utils.h"
#include "support/TempDir.h"
#include "ui/DataModule.h"
#include "ui/pages/RestorePage.h"
#include "ui/restore/LoadBackup.h"
#include "ui/restore/RestoreFolderSelection.h"
#include "ui/restore/RestoreLocation.h"
#include "ui/restore/RestoreTreeModel.h"
#include "ui/restore/RestoreWizard.h"

using namespace qb;
using namespace qb::ui;
using namespace qb::uitest;
namespace fs = std::filesystem;

namespace {

template <class T>
T* Child(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(name);
  if (!c) qFatal("no child %s", name);
  return c;
}

void WriteFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  test::WriteFileBytes(file, text);
}

// "/tmp/x/a.txt" -> "tmp\x\a.txt"
std::string Stored(const fs::path& disk) {
  std::string s = disk.string().substr(1);
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// A job with sessions written straight into its media file (no run needed).
struct MediaFixture {
  test::TempDir dir;
  HomeOverride homeOverride{dir / "home"};
  fs::path src = dir / "src";
  TestPlugin plugin{"Docs", "My Documents"};
  std::unique_ptr<TBackupManager> manager;
  TCustomBackupJob* job = nullptr;

  MediaFixture() {
    InstallBackupMediaFactory();
    TManagerOptions options;
    options.DataDir = dir / "data";
    options.Plugins = {&plugin};
    manager = std::make_unique<TBackupManager>(options);
    job = manager->NewJob();
    job->Name = "Job";
    job->MediaFileName = (dir / "media" / "job.qvd").string();
    job->AddPlugin(&plugin);
    plugin.AddFolder((src / "docs").string());
    plugin.AddFile((src / "top.txt").string());
    WriteFile(src / "docs" / "a.txt", "alpha");
    WriteFile(src / "docs" / "b.txt", "bravo");
    WriteFile(src / "pics" / "p.png", std::string(3000, 'p'));
    WriteFile(src / "top.txt", "top");
  }
  ~MediaFixture() { SetMediaFactory(nullptr); }

  TCustomBackupSession* AddSession(const std::vector<fs::path>& files,
                                   TSFSCompressionLevel level = TSFSCompressionLevel::sfsNone) {
    TCustomBackupSession* session = job->NewSession();
    TCustomBackupMedia* media = job->GetMedia();
    const void* owner = this;
    media->Open(owner, level, TMediaHandle::mhAppend);
    for (const fs::path& f : files) {
      const std::string entry = session->ID + "\\" + Stored(f);
      media->ForceFolder(owner, entry.substr(0, entry.rfind('\\')));
      media->AddFile(owner, f.string(), entry);
    }
    media->Release(owner);
    media->Close(owner);
    return session;
  }
  std::vector<fs::path> AllFiles() const {
    return {src / "docs" / "a.txt", src / "docs" / "b.txt", src / "pics" / "p.png",
            src / "top.txt"};
  }
};

// The node under `parent` whose first column shows `name`.
QModelIndex Find(QAbstractItemModel* model, const QModelIndex& parent, const QString& name) {
  if (model->canFetchMore(parent)) {
    model->fetchMore(parent);
    if (!QTest::qWaitFor([&] { return !model->canFetchMore(parent); }, 5000)) return {};
  }
  for (int r = 0; r < model->rowCount(parent); ++r) {
    const QModelIndex i = model->index(r, 0, parent);
    if (i.data().toString() == name) return i;
  }
  return QModelIndex();
}

// Nothing left to read below `parent`.
bool AllRead(QAbstractItemModel* model, const QModelIndex& parent) {
  if (model->canFetchMore(parent)) return false;
  for (int r = 0; r < model->rowCount(parent); ++r)
    if (!AllRead(model, model->index(r, 0, parent))) return false;
  return true;
}

// Down a stored path from a session node ("tmp", "x", ... "src").
QModelIndex Walk(QAbstractItemModel* model, QModelIndex at, const fs::path& disk) {
  for (const auto& part : disk.relative_path()) {
    at = Find(model, at, QString::fromStdString(part.string()));
    if (!at.isValid()) return at;
  }
  return at;
}

}  // namespace

class RestoreTreeTest : public QObject {
  Q_OBJECT

 private slots:
  void ModelPassesTesterAndShowsColumns() {
    MediaFixture f;
    TCustomBackupSession* s1 = f.AddSession(f.AllFiles());
    f.AddSession({f.src / "top.txt"});
    TCustomBackupJob* empty = f.manager->NewJob();  // no sessions: not listed
    (void)empty;
    TRestoreTreeModel model;
    model.Build(f.manager.get());
    // The tester fetches every level: the whole media is read meanwhile.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QTRY_VERIFY(AllRead(&model, QModelIndex()));
    QCOMPARE(model.rowCount(), 1);
    const QModelIndex job = model.index(0, 0);
    QCOMPARE(job.data().toString(), QString("Job"));
    QCOMPARE(model.rowCount(job), 2);
    const QModelIndex session = model.index(0, 0, job);
    QCOMPARE(session.data().toString(), QString::fromStdString(DateTimeToText(s1->Date)));
    // The plug-in folder first, then the session's folders.
    QCOMPARE(model.index(0, 0, session).data().toString(), QString("Docs"));
    QVERIFY(!model.hasChildren(model.index(0, 0, session)));
    const QModelIndex src = Walk(&model, session, f.src);
    QVERIFY(src.isValid());
    QCOMPARE(model.rowCount(src), 3);  // folders first: docs, pics, then top.txt
    QCOMPARE(model.index(0, 0, src).data().toString(), QString("docs"));
    QCOMPARE(model.index(0, TRestoreTreeModel::colType, src).data().toString().isEmpty(), false);
    const QModelIndex png = Find(&model, Find(&model, src, "pics"), "p.png");
    QCOMPARE(png.siblingAtColumn(TRestoreTreeModel::colSize).data().toString(), QString("2.93 KB"));
    QVERIFY(!png.siblingAtColumn(TRestoreTreeModel::colModified).data().toString().isEmpty());
    QVERIFY(!png.data(Qt::DecorationRole).value<QIcon>().isNull());
    // A file gone from the disk shows its stored name, no type, still its time.
    fs::remove(f.src / "top.txt");
    model.Build(f.manager.get());
    const QModelIndex src2 = Walk(&model, model.index(0, 0, model.index(0, 0)), f.src);
    const QModelIndex top = Find(&model, src2, "top.txt");
    QVERIFY(top.isValid());
    QVERIFY(top.siblingAtColumn(TRestoreTreeModel::colType).data().toString().isEmpty());
    QVERIFY(!top.siblingAtColumn(TRestoreTreeModel::colModified).data().toString().isEmpty());
    QCOMPARE(top.siblingAtColumn(TRestoreTreeModel::colSize).data().toString(), QString("3.00 B"));
  }

  // Each session's items come from the file it was written to, with their own
  // lengths; a session its file does not hold is shown as such and cannot be
  // chosen, never as an empty one.
  void SessionsAreReadFromTheirOwnFiles() {
    MediaFixture f;
    TCustomBackupSession* first = f.AddSession(f.AllFiles());
    f.job->MediaFileName = (f.dir / "media" / "other.qvd").string();
    // Packed: the sizes shown are still the files' own lengths.
    WriteFile(f.src / "empty.txt", "");
    f.AddSession({f.src / "top.txt", f.src / "empty.txt"}, TSFSCompressionLevel::zlibMax);
    TCustomBackupSession* stale = f.job->NewSession();  // recorded, never written
    QCOMPARE(first->MediaFileName, (f.dir / "media" / "job.qvd").string());
    TRestoreTreeModel model;
    model.Build(f.manager.get());
    const QModelIndex job = model.index(0, 0);
    QCOMPARE(model.rowCount(job), 3);
    QVERIFY(Find(&model, Walk(&model, model.index(0, 0, job), f.src), "docs").isValid());
    const QModelIndex packed = Walk(&model, model.index(1, 0, job), f.src);
    const QModelIndex top = Find(&model, packed, "top.txt");
    QVERIFY(top.isValid());
    QCOMPARE(top.siblingAtColumn(TRestoreTreeModel::colSize).data().toString(), QString("3.00 B"));
    QCOMPARE(Find(&model, packed, "empty.txt").siblingAtColumn(TRestoreTreeModel::colSize).data().toString(),
             QString("0 B"));
    const QModelIndex gone = model.index(2, 0, job);
    Find(&model, gone, "");  // reads it
    QCOMPARE(gone.data().toString(),
             QString::fromStdString(DateTimeToText(stale->Date)) + " (not in the media file)");
    QCOMPARE(model.rowCount(gone), 0);
    QVERIFY(!(model.flags(gone) & Qt::ItemIsUserCheckable));
    QVERIFY(!model.setData(gone, Qt::Checked, Qt::CheckStateRole));
    QVERIFY(model.setData(job, Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(CheckOf(gone), Qt::Unchecked);
  }

  void CheckRules() {
    MediaFixture f;
    f.AddSession(f.AllFiles());
    f.AddSession({f.src / "top.txt"});
    TRestoreTreeModel model;
    model.Build(f.manager.get());
    const QModelIndex job = model.index(0, 0);
    const QModelIndex s1 = model.index(0, 0, job);
    const QModelIndex s2 = model.index(1, 0, job);
    const QModelIndex src = Walk(&model, s1, f.src);
    const QModelIndex docs = Find(&model, src, "docs");
    const QModelIndex pics = Find(&model, src, "pics");
    auto click = [&](const QModelIndex& i) {
      const bool checked = CheckOf(i) == Qt::Checked;
      QVERIFY(model.setData(i, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole));
    };
    using S = Qt::CheckState;
    auto states = [&](std::vector<std::pair<QModelIndex, S>> expected) {
      for (auto& [i, s] : expected) QCOMPARE(CheckOf(i), s);
    };
    // One of two folders: everything above it mixed; unchecking it clears them.
    click(docs);
    states({{docs, S::Checked}, {src, S::PartiallyChecked}, {s1, S::PartiallyChecked},
            {job, S::PartiallyChecked}, {pics, S::Unchecked}});
    click(docs);
    states({{docs, S::Unchecked}, {src, S::Unchecked}, {s1, S::Unchecked}, {job, S::Unchecked}});
    // A checked folder read afterwards shows its children checked.
    click(pics);
    QCOMPARE(model.rowCount(pics), 0);
    const QModelIndex png = Find(&model, pics, "p.png");
    QCOMPARE(CheckOf(png), S::Checked);
    // Both files of a folder make it checked; its parent stays mixed.
    const QModelIndex a = Find(&model, docs, "a.txt");
    const QModelIndex b = Find(&model, docs, "b.txt");
    click(a);
    states({{docs, S::PartiallyChecked}, {src, S::PartiallyChecked}});
    click(b);
    states({{docs, S::Checked}, {src, S::PartiallyChecked}});
    // Unchecking a checked folder: its files go, the parent keeps the other mark.
    click(docs);
    states({{a, S::Unchecked}, {b, S::Unchecked}, {src, S::PartiallyChecked}});
    click(png);
    states({{pics, S::Unchecked}, {src, S::Unchecked}, {s1, S::Unchecked}, {job, S::Unchecked}});
    // A mixed node clicked becomes checked with everything below it.
    click(a);
    click(s1);
    states({{s1, S::Checked}, {a, S::Checked}, {png, S::Checked}, {job, S::PartiallyChecked}});
    click(s2);
    states({{job, S::Checked}});
    click(job);
    states({{s1, S::Unchecked}, {s2, S::Unchecked}, {b, S::Unchecked}});
  }

  void CollectsTheSelection() {
    MediaFixture f;
    TCustomBackupSession* s1 = f.AddSession(f.AllFiles());
    TCustomBackupSession* s2 = f.AddSession({f.src / "top.txt"});
    TCustomBackupJob* other = f.manager->NewJob();
    other->MediaFileName = f.job->MediaFileName;
    other->NewSession();
    TRestoreTreeModel model;
    model.Build(f.manager.get());
    const QModelIndex job = model.index(0, 0);
    const QModelIndex s1i = model.index(0, 0, job);
    const QModelIndex src = Walk(&model, s1i, f.src);
    model.setData(Find(&model, src, "docs"), Qt::Checked, Qt::CheckStateRole);
    model.setData(Find(&model, src, "top.txt"), Qt::Checked, Qt::CheckStateRole);
    model.setData(Find(&model, s1i, "Docs"), Qt::Checked, Qt::CheckStateRole);
    // A session checked without being read: restored whole.
    model.setData(model.index(1, 0, job), Qt::Checked, Qt::CheckStateRole);
    f.job->SessionsToRestore = {s2};
    s1->FilesToRestore = {"stale"};
    std::vector<TCustomBackupJob*> jobs;
    model.CollectSelection(jobs);
    QCOMPARE(jobs, std::vector<TCustomBackupJob*>{f.job});
    QCOMPARE(f.job->SessionsToRestore, (std::vector<TCustomBackupSession*>{s1, s2}));
    const std::string id = s1->ID + "\\";
    QCOMPARE(s1->FilesToRestore, (std::set<std::string>{
                                     id + Stored(f.src / "docs") + "\\",
                                     id + Stored(f.src / "top.txt"),
                                 }));
    QVERIFY(s2->FilesToRestore.empty());
  }

  void FilterFindsFilesAcrossSessions() {
    MediaFixture f;
    f.AddSession(f.AllFiles());
    WriteFile(f.src / "deep" / "er" / "needle.txt", "n");
    f.AddSession({f.src / "top.txt", f.src / "deep" / "er" / "needle.txt"});
    TfraRestoreFolderSelection panel;
    panel.SetManager(f.manager.get());
    panel.Build();
    panel.show();
    QTreeView* view = panel.View();
    QVERIFY(view->isExpanded(view->model()->index(0, 0)));
    QLineEdit* edit = panel.FilterEdit();
    QTest::keyClicks(edit, "NEEDLE");
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(!panel.Busy());
    // Only the way to the match is left: job, the second session, its folders.
    QAbstractItemModel* shown = view->model();
    QCOMPARE(shown->rowCount(), 1);
    const QModelIndex job = shown->index(0, 0);
    QCOMPARE(shown->rowCount(job), 1);
    const QModelIndex needle =
        Walk(shown, shown->index(0, 0, job), f.src / "deep" / "er" / "needle.txt");
    QVERIFY(needle.isValid());
    QVERIFY(view->isExpanded(needle.parent()));
    // Wildcards name the whole name; the check boxes work through the filter.
    edit->setText("*.png");
    QTest::keyClick(edit, Qt::Key_Return);
    const QModelIndex png = Walk(shown, shown->index(0, 0, shown->index(0, 0)),
                                 f.src / "pics" / "p.png");
    QVERIFY(png.isValid());
    QVERIFY(shown->setData(png, Qt::Checked, Qt::CheckStateRole));
    std::vector<TCustomBackupJob*> jobs;
    panel.CollectSelection(jobs);
    QCOMPARE(jobs.size(), size_t(1));
    QCOMPARE(f.job->SessionsToRestore.size(), size_t(1));
    QCOMPARE(f.job->SessionsToRestore[0]->FilesToRestore.size(), size_t(1));
    edit->clear();
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(shown->rowCount(shown->index(0, 0)), 2);
  }

  void MissingMediaShowsNoChildren() {
    MediaFixture f;
    f.AddSession(f.AllFiles());
    fs::rename(f.job->MediaFileName, f.dir / "moved.qvd");
    int asked = 0;
    TRestoreTreeModel model;
    model.SetInsertMediaPrompt([&](TCustomBackupMedia*, std::string& name, bool& cancel) {
      ++asked;
      QCOMPARE(name, f.job->MediaFileName);
      cancel = true;
    });
    model.Build(f.manager.get());
    const QModelIndex session = model.index(0, 0, model.index(0, 0));
    QVERIFY(model.canFetchMore(session));
    model.fetchMore(session);
    QTRY_VERIFY(!model.canFetchMore(session));
    QCOMPARE(asked, 1);
    QCOMPARE(model.rowCount(session), 0);
    QVERIFY(!model.hasChildren(session));
    // Pointed at the moved file, the same session reads.
    model.SetInsertMediaPrompt([&](TCustomBackupMedia*, std::string& name, bool&) {
      name = (f.dir / "moved.qvd").string();
    });
    model.Build(f.manager.get());
    QVERIFY(Walk(&model, model.index(0, 0, model.index(0, 0)), f.src / "top.txt").isValid());
  }

  void LocationRulesOfPageAndWizard() {
    MediaFixture f;
    f.AddSession(f.AllFiles());
    f.manager->RestoreLocation = 0;
    f.manager->RestoreFolderStructure = false;
    f.manager->RestoreCustomLocation = "/somewhere";
    TdmMain dm;
    dm.Manager = f.manager.get();
    TfRestoreWizard wizard;
    wizard.SetManager(f.manager.get());
    wizard.Reset();
    wizard.show();
    auto* alternate = Child<QRadioButton>(&wizard, "radAlternateLocation");
    auto* edit = Child<QLineEdit>(&wizard, "edAlternateLocation");
    QVERIFY(Child<QRadioButton>(&wizard, "radOriginalLocation")->isChecked());
    QVERIFY(!edit->isEnabled());
    QVERIFY(!Child<QCheckBox>(&wizard, "chkRestoreOriginalFolderStructure")->isChecked());
    QCOMPARE(edit->text(), QString("/somewhere"));
    QCOMPARE(f.manager->RestoreLocation, uint8_t(0));
    // The button rule of two pages.
    QVERIFY(!Child<QPushButton>(&wizard, "cmdBack")->isEnabled());
    Child<QPushButton>(&wizard, "cmdNext")->click();
    QVERIFY(Child<QPushButton>(&wizard, "cmdFinish")->isVisible());
    QVERIFY(!Child<QPushButton>(&wizard, "cmdNext")->isVisible());
    // Changes are stored at once, even when the wizard is cancelled.
    alternate->click();
    QVERIFY(edit->isEnabled());
    edit->clear();
    std::vector<QString> texts;
    {
      ModalScript script;
      script.Then("MessageBox", PressMessageButton(QMessageBox::Ok, &texts));
      Child<QPushButton>(&wizard, "cmdFinish")->click();
      QVERIFY(script.Done());
    }
    QCOMPARE(texts, std::vector<QString>{msg::InvalidAlternateLocation});
    QVERIFY(wizard.isVisible());
    QCOMPARE(Child<QTabWidget>(&wizard, "pcPages")->currentIndex(), 1);
    const fs::path target = f.dir / "restore" / "here";
    edit->setText(QString::fromStdString(target.string()));
    Child<QPushButton>(&wizard, "cmdCancel")->click();
    QCOMPARE(f.manager->RestoreLocation, uint8_t(1));
    QCOMPARE(f.manager->RestoreCustomLocation, target.string());

    // The Restore page shows the same settings; an empty folder is refused there too.
    TfraRestore page;
    page.SetManager(f.manager.get());
    page.SetDataModule(&dm);
    page.Refresh();
    QVERIFY(Child<QRadioButton>(&page, "radAlternateLocation")->isChecked());
    QCOMPARE(Child<QLineEdit>(&page, "edAlternateLocation")->text(),
             QString::fromStdString(target.string()));
    Child<QLineEdit>(&page, "edAlternateLocation")->clear();
    {
      ModalScript script;
      script.Then("MessageBox", PressMessageButton(QMessageBox::Ok, &texts));
      Child<QPushButton>(&page, "cmdRestore")->click();
      QVERIFY(script.Done());
    }
    QCOMPARE(texts.back(), QString(msg::InvalidAlternateLocation));
    // Finish with a folder to create: it is made, and the wizard closes with OK.
    wizard.Reset();
    wizard.show();
    Child<QLineEdit>(&wizard, "edAlternateLocation")->setText(QString::fromStdString(target.string()));
    Child<QTabWidget>(&wizard, "pcPages")->setCurrentIndex(1);
    Child<QPushButton>(&wizard, "cmdFinish")->click();
    QCOMPARE(wizard.result(), int(QDialog::Accepted));
    QVERIFY(fs::is_directory(target));
  }

  void LoadBackupDialogChoosesSessions() {
    MediaFixture f;
    TCustomBackupSession* s1 = f.AddSession({f.src / "top.txt"});
    TCustomBackupSession* s2 = f.AddSession({f.src / "top.txt"});
    TBackupJob noSessions;
    TfLoadBackup dialog;
    dialog.Fill({f.job, &noSessions});
    QTreeWidget* tree = dialog.Tree();
    QCOMPARE(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* job = tree->topLevelItem(0);
    QCOMPARE(job->text(0), QString("Job"));
    QVERIFY(job->isExpanded());
    QVERIFY(!(job->flags() & Qt::ItemIsUserCheckable));
    QCOMPARE(job->childCount(), 2);
    QCOMPARE(job->child(0)->text(0), QString::fromStdString(DateTimeToText(s1->Date)));
    job->child(1)->setCheckState(0, Qt::Checked);
    job->child(0)->setCheckState(0, Qt::Checked);
    QCOMPARE(dialog.Chosen(), (std::vector<TCustomBackupSession*>{s2, s1}));
    job->child(1)->setCheckState(0, Qt::Unchecked);
    QCOMPARE(dialog.Chosen(), std::vector<TCustomBackupSession*>{s1});
    dialog.Fill({f.job});
    QVERIFY(dialog.Chosen().empty());
  }
};

QTEST_MAIN(RestoreTreeTest)
#include "RestoreTreeTest.moc"
