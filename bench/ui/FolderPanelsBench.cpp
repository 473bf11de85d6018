// The folder panels on a folder of 10 000 entries: listing it in the job's folder
// panel, ticking in it (also unticking one file inside a ticked folder, which
// lists the folder into 9 999 entries), the check-state queries behind a paint,
// and reading a stored folder of the same size into the restore tree.
//
// Run: build-*/bench/ui/ui_folders_bench (uses the offscreen platform itself).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFileSystemModel>
#include <QTreeView>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/media/BackupMedia.h"
#include "model/BackupJob.h"
#include "model/BackupManager.h"
#include "ui/jobs/CheckableFileSystemModel.h"
#include "ui/jobs/CheckedPaths.h"
#include "ui/jobs/FolderSelection.h"
#include "ui/restore/RestoreTreeModel.h"

namespace fs = std::filesystem;
using namespace qb;
using namespace qb::ui;

namespace {

// This many files are created in the big folder, and the benchmarks wait for or check this many
// rows.
constexpr int kEntries = 10000;

// One environment is shared by all benchmarks: an offscreen Qt application and a temporary root
// whose home/big folder holds kEntries small files.
struct World {
  fs::path root;
  fs::path big;
  QApplication* app = nullptr;
  World() {
    // The environment variables are set before the QApplication is made, since the platform is
    // picked when it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    // These are static because QApplication keeps a reference to argc and uses argv for its whole
    // lifetime.
    static int argc = 1;
    static char name[] = "ui_folders_bench";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
    char tmpl[] = "/tmp/qb-ui-bench-XXXXXX";
    root = mkdtemp(tmpl);
    // HOME points into the temporary root, so code that reads the home folder sees the one made
    // here.
    qputenv("HOME", QByteArray::fromStdString((root / "home").string()));
    big = root / "home" / "big";
    fs::create_directories(big);
    // Each file holds its index as text: file0.txt holds 0, up to file9999.txt.
    for (int i = 0; i < kEntries; ++i) std::ofstream(big / ("file" + std::to_string(i) + ".txt")) << i;
  }
  ~World() {
    std::error_code ec;
    // The error_code form keeps a failed cleanup at exit from throwing.
    fs::remove_all(root, ec);
  }
};

// The world is built on the first call; each benchmark calls this before its timed loop so the
// setup is not measured.
World& TheWorld() {
  static World world;
  return world;
}

// Lists the big folder in a new panel and waits for all rows, painted once.
void ListBigFolder(TfraFolderSelection& panel) {
  const QString big = QString::fromStdString(TheWorld().big.string());
  panel.resize(900, 600);
  panel.show();
  panel.ShowFolder(big);
  QTreeView* list = panel.ContentList();
  while (panel.ListModel()->rowCount(list->rootIndex()) < kEntries) QApplication::processEvents();
  list->viewport()->repaint();
}

void BM_ListFolderOf10k(benchmark::State& state) {
  TheWorld();
  for (auto _ : state) {
    // A new panel is made each iteration, so the time includes building the panel as well as
    // listing the folder.
    TfraFolderSelection panel;
    ListBigFolder(panel);
  }
}
BENCHMARK(BM_ListFolderOf10k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TickFileIn10k(benchmark::State& state) {
  TBackupJob job;
  TfraFolderSelection panel;
  panel.SetJob(&job);
  ListBigFolder(panel);
  QTreeView* list = panel.ContentList();
  const QModelIndex first = panel.ListModel()->index(0, 0, list->rootIndex());
  for (auto _ : state) {
    // Each tick or untick is followed by a repaint, and each iteration ends unticked, so every
    // iteration starts from the same state.
    panel.ListModel()->setData(first, Qt::Checked, Qt::CheckStateRole);
    list->viewport()->repaint();
    panel.ListModel()->setData(first, Qt::Unchecked, Qt::CheckStateRole);
    list->viewport()->repaint();
  }
}
BENCHMARK(BM_TickFileIn10k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UntickOneOfATickedFolderOf10k(benchmark::State& state) {
  TBackupJob job;
  TfraFolderSelection panel;
  panel.SetJob(&job);
  ListBigFolder(panel);
  QTreeView* list = panel.ContentList();
  const QString big = QString::fromStdString(TheWorld().big.string());
  const QModelIndex first = panel.ListModel()->index(0, 0, list->rootIndex());
  for (auto _ : state) {
    // The folder is ticked again each iteration, so the untick always starts from a ticked folder.
    panel.Checks().Check(big);
    panel.ListModel()->setData(first, Qt::Unchecked, Qt::CheckStateRole);
    list->viewport()->repaint();
  }
  // The job's folder count after the last iteration shows what the untick left in the job.
  state.counters["job_entries"] = static_cast<double>(job.UserFolders.size());
}
BENCHMARK(BM_UntickOneOfATickedFolderOf10k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckStatesOf10kRows(benchmark::State& state) {
  TBackupJob job;
  TfraFolderSelection panel;
  panel.SetJob(&job);
  ListBigFolder(panel);
  QTreeView* list = panel.ContentList();
  TCheckableFileSystemModel* model = panel.ListModel();
  // Every other file ticked: 5 000 items in the set.
  for (int r = 0; r < kEntries; r += 2)
    panel.Checks().Check(model->FilePath(model->index(r, 0, list->rootIndex())));
  int64_t rows = 0;
  for (auto _ : state) {
    for (int r = 0; r < kEntries; ++r)
      benchmark::DoNotOptimize(model->index(r, 0, list->rootIndex()).data(Qt::CheckStateRole));
    rows += kEntries;
  }
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_CheckStatesOf10kRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RestoreTreeReads10kStoredFiles(benchmark::State& state) {
  World& world = TheWorld();
  // The media factory lets the job open its media file; it is cleared after the benchmark.
  InstallBackupMediaFactory();
  TManagerOptions options;
  options.DataDir = world.root / "data";
  TBackupManager manager(options);
  TCustomBackupJob* job = manager.NewJob();
  job->MediaFileName = (world.root / "media.qvd").string();
  TCustomBackupSession* session = job->NewSession();
  {
    TCustomBackupMedia* media = job->GetMedia();
    // The manager's address identifies the caller in every media call up to Close.
    const void* owner = &manager;
    media->Open(owner, TSFSCompressionLevel::sfsNone, TMediaHandle::mhAppend);
    // Container paths begin with the session's ID and use backslashes as separators.
    const std::string folder = session->ID + "\\big";
    media->ForceFolder(owner, folder);
    for (int i = 0; i < kEntries; ++i) {
      const std::string name = "file" + std::to_string(i) + ".txt";
      media->AddFile(owner, (world.big / name).string(), folder + "\\" + name);
    }
    // The media is released and closed before timing, so each timed Build reads the finished file.
    media->Release(owner);
    media->Close(owner);
  }
  for (auto _ : state) {
    TRestoreTreeModel model;
    model.Build(&manager);
    // The first child of the first top-level row is the one used as the session.
    const QModelIndex sessionIndex = model.index(0, 0, model.index(0, 0));
    model.LoadChildren(sessionIndex);
    // This loads the first child of the session, expected to be the stored big folder with
    // kEntries rows.
    model.LoadChildren(model.index(0, 0, sessionIndex));
    if (model.rowCount(model.index(0, 0, sessionIndex)) != kEntries) state.SkipWithError("rows");
  }
  // The factory installed above is cleared again.
  SetMediaFactory(nullptr);
}
BENCHMARK(BM_RestoreTreeReads10kStoredFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
