// The restore tree: lazy reading of sessions from a media file, sessions shown
// from their file tables, the check rules, the collected selection, the columns,
// the name filter, a missing media file;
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
#include "model/FileTable.h"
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

  // `table`, when given, makes the session's file table (holder 0 is the session).
  TCustomBackupSession* AddSession(const std::vector<fs::path>& files,
                                   TSFSCompressionLevel level = TSFSCompressionLevel::sfsNone,
                                   const std::function<void(TFileTableWriter&)>& table = {}) {
    TCustomBackupSession* session = job->NewSession();
    TCustomBackupMedia* media = job->GetMedia();
    const void* owner = this;
    media->Open(owner, level, TMediaHandle::mhAppend);
    for (const fs::path& f : files) {
      const std::string entry = session->ID + "\\" + Stored(f);
      if (!media->ForceFolder(owner, entry.substr(0, entry.rfind('\\'))))
        throw std::runtime_error("cannot create the folder of " + entry);
      media->AddFile(owner, f.string(), entry);
    }
    if (table) {
      TFileTableWriter writer({session->ID});
      table(writer);
      const std::string bytes = writer.Finish();
      media->WriteFileTable(owner, session->ID, [&](const TCustomBackupMedia::TTableSink& sink) { sink(bytes); });
    }
    media->Release(owner);
    media->Close(owner);
    return session;
  }
  std::vector<fs::path> AllFiles() const {
    return {src / "docs" / "a.txt", src / "docs" / "b.txt", src / "pics" / "p.png", src / "top.txt"};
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

// The node under `parent` whose stored name is `name` (exact bytes).
QModelIndex FindStored(TRestoreTreeModel& model, const QModelIndex& parent, const std::string& name) {
  Find(&model, parent, "");  // reads the children
  for (int r = 0; r < model.rowCount(parent); ++r) {
    const QModelIndex i = model.index(r, 0, parent);
    if (model.NodeOf(i)->Name == name) return i;
  }
  return {};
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
    QCOMPARE(gone.data().toString(), QString::fromStdString(DateTimeToText(stale->Date)) + " (not in the media file)");
    QCOMPARE(model.rowCount(gone), 0);
    QVERIFY(!(model.flags(gone) & Qt::ItemIsUserCheckable));
    QVERIFY(!model.setData(gone, Qt::Checked, Qt::CheckStateRole));
    QVERIFY(model.setData(job, Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(CheckOf(gone), Qt::Unchecked);
  }

  // A session with a file table shows what the table lists, not its folder in
  // the container: files an earlier session holds, with the lengths and times the
  // table records, empty folders, links as files, names as exact bytes, and the
  // folders above the backed-up ones. The selection names table items.
  void TableSessionShowsItsRecordedState() {
    MediaFixture f;
    TCustomBackupSession* first = f.AddSession(f.AllFiles());
    const std::string src = f.src.string();
    const std::string latin1 = "caf\xe9.txt";  // not UTF-8
    const std::string backslash = "back\\slash.txt";
    using K = TFileStat::TKind;
    struct Row {
      K Kind;
      std::string Below;  // below src
      int64_t Size;
      int64_t Seconds;  // the modification time since the Unix epoch
      int32_t Nanoseconds;
      bool Earlier;  // content held by the first session
    };
    const std::vector<Row> rows = {
        {K::Folder, "", 0, 1'500'000'000, 0, false},
        {K::Folder, "/docs", 0, 1'500'000'000, 0, false},
        {K::File, "/docs/a.txt", 5000, 1'600'000'000, 123'456'789, true},
        {K::Folder, "/empty", 0, 1'500'000'000, 0, false},
        {K::Link, "/link", 0, -2, 500'000'000, false},  // before the epoch
        {K::File, "/top.txt", 3, 1'700'000'000, 0, false},
        {K::File, "/" + latin1, 7, 1'650'000'000, 0, false},
        {K::File, "/" + backslash, 8, 1'660'000'000, 0, false},
    };
    // The second session stored top.txt alone; its table holds the whole state.
    TCustomBackupSession* second =
        f.AddSession({f.src / "top.txt"}, TSFSCompressionLevel::sfsNone, [&](TFileTableWriter& writer) {
          std::vector<TFileRecord> records;
          for (const Row& row : rows) {
            TFileRecord r;
            r.Kind = row.Kind;
            r.Path = src + row.Below;
            r.Size = row.Size;
            r.Modify = row.Seconds * 1'000'000'000 + row.Nanoseconds;
            r.Holder = row.Earlier ? writer.HolderIndex(first->ID) : 0;
            if (row.Kind == K::Link) r.Target = "top.txt";
            records.push_back(r);
          }
          std::sort(records.begin(), records.end(),
                    [](const TFileRecord& a, const TFileRecord& b) { return PathLess(a.Path, b.Path); });
          for (const TFileRecord& r : records) writer.Add(r);
        });
    TRestoreTreeModel model;
    model.Build(f.manager.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QTRY_VERIFY(AllRead(&model, QModelIndex()));
    const QModelIndex job = model.index(0, 0);
    // The session without a table still shows its container folder.
    QVERIFY(Walk(&model, model.index(0, 0, job), f.src / "pics" / "p.png").isValid());

    const QModelIndex session = model.index(1, 0, job);
    QCOMPARE(model.index(0, 0, session).data().toString(), QString("Docs"));  // plug-in folder first
    QCOMPARE(model.rowCount(session), 2);
    const QModelIndex srcRow = Walk(&model, session, f.src);
    QVERIFY(srcRow.isValid());
    // Folders first, then files and links, each in table order.
    std::vector<std::string> names;
    for (int r = 0; r < model.rowCount(srcRow); ++r) names.push_back(model.NodeOf(model.index(r, 0, srcRow))->Name);
    QCOMPARE(names, (std::vector<std::string>{"docs", "empty", backslash, latin1, "link", "top.txt"}));
    for (const Row& row : rows) {
      if (row.Kind == K::Folder) continue;
      const std::string name = row.Below.substr(row.Below.rfind('/') + 1);
      const QModelIndex at =
          FindStored(model, row.Below.starts_with("/docs/") ? Find(&model, srcRow, "docs") : srcRow, name);
      QVERIFY2(at.isValid(), row.Below.c_str());
      QCOMPARE(model.NodeOf(at)->Kind, TRestoreNode::nkFile);
      QCOMPARE(at.siblingAtColumn(TRestoreTreeModel::colSize).data().toString(),
               QString::fromStdString(FormatSize(static_cast<uint64_t>(row.Size))));
      QCOMPARE(at.siblingAtColumn(TRestoreTreeModel::colModified).data().toString(),
               QString::fromStdString(DateTimeToText(UnixToDateTime(row.Seconds, row.Nanoseconds))));
    }
    const QModelIndex empty = Find(&model, srcRow, "empty");
    QVERIFY(!model.hasChildren(empty));
    QVERIFY(!model.canFetchMore(empty));

    // What is checked is collected in the form the restore matches table entries by.
    const QModelIndex docs = Find(&model, srcRow, "docs");
    for (const QModelIndex& i : {docs, empty, FindStored(model, srcRow, latin1), FindStored(model, srcRow, backslash)})
      QVERIFY(model.setData(i, Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(CheckOf(Find(&model, docs, "a.txt")), Qt::Checked);
    std::vector<TCustomBackupJob*> jobs;
    model.CollectSelection(jobs);
    QCOMPARE(f.job->SessionsToRestore, std::vector<TCustomBackupSession*>{second});
    QCOMPARE(second->FilesToRestore, (std::set<std::string>{
                                         TableItemPath(second->ID, src + "/docs") + "\\",
                                         TableItemPath(second->ID, src + "/empty") + "\\",
                                         TableItemPath(second->ID, src + "/" + latin1),
                                         TableItemPath(second->ID, src + "/" + backslash),
                                     }));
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
    states({{docs, S::Checked},
            {src, S::PartiallyChecked},
            {s1, S::PartiallyChecked},
            {job, S::PartiallyChecked},
            {pics, S::Unchecked}});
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
    const QModelIndex needle = Walk(shown, shown->index(0, 0, job), f.src / "deep" / "er" / "needle.txt");
    QVERIFY(needle.isValid());
    QVERIFY(view->isExpanded(needle.parent()));
    // Wildcards name the whole name; the check boxes work through the filter.
    edit->setText("*.png");
    QTest::keyClick(edit, Qt::Key_Return);
    const QModelIndex png = Walk(shown, shown->index(0, 0, shown->index(0, 0)), f.src / "pics" / "p.png");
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
    model.SetInsertMediaPrompt(
        [&](TCustomBackupMedia*, std::string& name, bool&) { name = (f.dir / "moved.qvd").string(); });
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
    QCOMPARE(Child<QLineEdit>(&page, "edAlternateLocation")->text(), QString::fromStdString(target.string()));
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
