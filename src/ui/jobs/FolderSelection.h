#pragma once

#include <QHash>
#include <QWidget>
#include <memory>

class QFileSystemModel;
class QSplitter;
class QTreeView;

namespace qb {
class TBackupManager;
class TCustomBackupJob;
}  // namespace qb

namespace qb::ui {

class TCheckableFileSystemModel;
class TCheckedPaths;
class TNameIconProvider;

// The folder tree panel: on the left a checkable tree of the disk's folders
// starting at "/", with the home folder expanded; on the right the checkable
// contents (folders, files, hidden items; size, type and date) of the folder
// selected in the tree. Both show one set of check marks. Every change of a
// check mark rebuilds the job's UserFolders from the checked paths at once.
//
// The panel keeps a reference to its job and never owns it. GUI thread only.
class TfraFolderSelection : public QWidget {
  Q_OBJECT
 public:
  explicit TfraFolderSelection(QWidget* parent = nullptr);
  ~TfraFolderSelection() override;

  void SetManager(TBackupManager* manager) { m_manager = manager; }
  // Tree and list are enabled exactly when `job` is not null; the job's UserFolders
  // become the checked paths.
  void SetJob(TCustomBackupJob* job);
  TCustomBackupJob* Job() const { return m_job; }

  // Selects `folder` in the tree (expanding what leads to it) and lists it. The
  // panel reads the disk only from its first showing (or this call) on: the home
  // folder is then selected and expanded.
  void ShowFolder(const QString& folder);
  QString CurrentFolder() const { return m_currentFolder; }

  TCheckedPaths& Checks() const { return *m_checks; }
  QTreeView* FolderTree() const { return m_tree; }
  QTreeView* ContentList() const { return m_list; }
  TCheckableFileSystemModel* TreeModel() const { return m_treeModel; }
  TCheckableFileSystemModel* ListModel() const { return m_listModel; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void EnsureStarted();
  void ListFolder(const QString& folder);
  void ChecksChanged();
  void ListDoubleClicked(const QModelIndex& index);

  TBackupManager* m_manager = nullptr;
  TCustomBackupJob* m_job = nullptr;
  bool m_loading = false;
  bool m_started = false;
  // Kinds (0 folder, 1 file) of the job's entries, for paths missing on the disk.
  QHash<QString, uint8_t> m_entryKinds;
  QString m_currentFolder;

  std::unique_ptr<TNameIconProvider> m_icons;
  TCheckedPaths* m_checks;
  QFileSystemModel* m_treeFs;
  QFileSystemModel* m_listFs;
  TCheckableFileSystemModel* m_treeModel;
  TCheckableFileSystemModel* m_listModel;
  QSplitter* m_splitter;
  QTreeView* m_tree;
  QTreeView* m_list;
};

}  // namespace qb::ui
