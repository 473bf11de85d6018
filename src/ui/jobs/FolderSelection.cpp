/*
 * Builds a two-pane picker for a backup job's folders and files. On the left is a folder-only
 * tree; on the right is the chosen folder's contents. Each pane has its own QFileSystemModel
 * wrapped in a TCheckableFileSystemModel, and both share one TCheckedPaths. SetJob loads the job's
 * user folders into the set, and every later change to the set writes the whole set back to the
 * job through ChecksChanged. Selecting a folder in the tree, or double-clicking a folder in the
 * list, lists that folder on the right. Reading the disk starts only on first show or first
 * ShowFolder, through EnsureStarted.
 */
#include "ui/jobs/FolderSelection.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QSplitter>
#include <QTreeView>

#include "model/BackupJob.h"
#include "model/Utils.h"
#include "ui/NameColumn.h"
#include "ui/jobs/CheckableFileSystemModel.h"
#include "ui/jobs/CheckedPaths.h"
#include "ui/jobs/NameIconProvider.h"

namespace qb::ui {

namespace {

QTreeView* NewView(QWidget* parent, const char* name) {
  auto* view = new QTreeView(parent);
  view->setObjectName(name);
  // Equal rows let the view lay out a folder of many thousand items at once.
  view->setUniformRowHeights(true);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  return view;
}

QString NativePath(const TCheckableFileSystemModel* model, const QModelIndex& index) {
  return QDir::toNativeSeparators(model->FilePath(index));
}

}  // namespace

TfraFolderSelection::TfraFolderSelection(QWidget* parent) : QWidget(parent) {
  setObjectName("fraFolderSelection");
  m_checks = new TCheckedPaths(this);
  connect(m_checks, &TCheckedPaths::Changed, this, &TfraFolderSelection::ChecksChanged);

  m_icons = std::make_unique<TNameIconProvider>();
  m_treeFs = new QFileSystemModel(this);
  m_treeFs->setIconProvider(m_icons.get());
  m_treeFs->setReadOnly(true);
  // The tree model lists folders and drives only, so only folders can be looked up in it by path.
  m_treeFs->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
  m_listFs = new QFileSystemModel(this);
  m_listFs->setIconProvider(m_icons.get());
  m_listFs->setReadOnly(true);
  // The list also shows files and hidden and system entries, the same kinds of entries Uncheck
  // reads when it splits a checked folder.
  m_listFs->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  m_treeModel = new TCheckableFileSystemModel(m_treeFs, m_checks, this);
  m_listModel = new TCheckableFileSystemModel(m_listFs, m_checks, this);

  m_splitter = new QSplitter(Qt::Horizontal, this);
  m_tree = NewView(m_splitter, "tvFolders");
  m_tree->setModel(m_treeModel);
  m_tree->setHeaderHidden(true);
  for (int c = 1; c < m_treeModel->columnCount(); ++c) m_tree->hideColumn(c);
  TNameColumn::Install(
      m_tree, [this](const QModelIndex& i) { return NativePath(m_treeModel, i); }, true);
  m_list = NewView(m_splitter, "lvFolderContents");
  m_list->setModel(m_listModel);
  m_list->setRootIsDecorated(false);
  m_list->setItemsExpandable(false);
  m_list->setSortingEnabled(true);
  m_list->sortByColumn(0, Qt::AscendingOrder);
  TNameColumn::Install(m_list, [this](const QModelIndex& i) { return NativePath(m_listModel, i); });
  m_splitter->addWidget(m_tree);
  m_splitter->addWidget(m_list);
  m_splitter->setStretchFactor(0, 2);
  m_splitter->setStretchFactor(1, 3);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_splitter);

  // currentChanged fires on any change of the current item, whether from a click, a key or
  // ShowFolder.
  connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    if (current.isValid()) ListFolder(m_treeModel->FilePath(current));
  });
  connect(m_list, &QTreeView::doubleClicked, this, &TfraFolderSelection::ListDoubleClicked);

  // This starts with both views disabled and an empty set.
  SetJob(nullptr);
}

void TfraFolderSelection::EnsureStarted() {
  if (m_started) return;
  m_started = true;
  // The model's reading of the disk begins only with this call, so it waits until the frame is
  // first needed.
  m_treeFs->setRootPath("/");
  const QString home = QDir::homePath();
  const QString start = QFileInfo(home).isDir() ? home : QStringLiteral("/");
  ShowFolder(start);
  m_tree->expand(m_treeModel->IndexOf(start));
}

void TfraFolderSelection::showEvent(QShowEvent* event) {
  EnsureStarted();
  QWidget::showEvent(event);
}

TfraFolderSelection::~TfraFolderSelection() {
  // The models go before the icon provider they use.
  delete m_listModel;
  delete m_treeModel;
  delete m_listFs;
  delete m_treeFs;
}

void TfraFolderSelection::SetJob(TCustomBackupJob* job) {
  m_job = job;
  m_tree->setEnabled(job != nullptr);
  m_list->setEnabled(job != nullptr);
  // m_loading makes ChecksChanged ignore the Changed signal from SetPaths, so loading a job does
  // not rewrite the job's own list.
  m_loading = true;
  m_entryKinds.clear();
  QStringList paths;
  if (job) {
    for (const auto& entry : job->UserFolders) {
      const QString path = TCheckedPaths::Normalise(QString::fromStdString(entry->Location));
      paths << path;
      // Each entry's kind is kept under its cleaned path so ChecksChanged can reuse it for paths
      // missing from the disk.
      m_entryKinds.insert(path, entry->Type);
    }
  }
  m_checks->SetPaths(paths);
  m_loading = false;
}

void TfraFolderSelection::ChecksChanged() {
  if (m_loading || !m_job) return;
  // The job's list is rebuilt in full from the set on every change.
  m_job->ClearUserFolders();
  for (const QString& path : m_checks->Paths()) {
    const std::string location = path.toStdString();
    bool folder = DirExists(location);
    // A path that is gone from the disk keeps the kind it had in the job.
    if (!folder && !QFileInfo::exists(path)) folder = m_entryKinds.value(path, 1) == 0;
    if (folder)
      m_job->AddUserFolder(location);
    else
      m_job->AddUserFile(location);
  }
}

void TfraFolderSelection::ShowFolder(const QString& folder) {
  EnsureStarted();
  const QString path = TCheckedPaths::Normalise(folder);
  const QModelIndex index = m_treeModel->IndexOf(path);
  // A path the tree model cannot index changes nothing.
  if (!index.isValid()) return;
  // Every parent is expanded first so the row is visible before it is scrolled to.
  for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) m_tree->expand(up);
  m_tree->setCurrentIndex(index);
  m_tree->scrollTo(index);
  ListFolder(path);
}

void TfraFolderSelection::ListFolder(const QString& folder) {
  // Repeating the current folder does nothing. ShowFolder's setCurrentIndex already lists the
  // folder through currentChanged, so its own call then returns here.
  if (folder.isEmpty() || folder == m_currentFolder) return;
  m_currentFolder = folder;
  // The list model is given the folder as its root path so it reads that folder; then the view is
  // rooted at the folder's index.
  m_listFs->setRootPath(folder);
  m_list->setRootIndex(m_listModel->IndexOf(folder));
}

void TfraFolderSelection::ListDoubleClicked(const QModelIndex& index) {
  const QString path = m_listModel->FilePath(index);
  if (!QFileInfo(path).isDir()) return;
  // A folder the tree model can index is shown in both panes; otherwise only the list moves into
  // it.
  if (m_treeModel->IndexOf(path).isValid())
    ShowFolder(path);
  else
    ListFolder(path);
}

}  // namespace qb::ui
