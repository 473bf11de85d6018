#pragma once

#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "model/BackupTypes.h"

class QLineEdit;
class QProgressBar;
class QTimer;
class QTreeView;

namespace qb {
class TBackupManager;
class TCustomBackupJob;
}  // namespace qb

namespace qb::ui {

class TRestoreTreeModel;

// Shows the rows of the restore tree whose folder or file name matches a
// pattern ("*" and "?" wildcards; without them, a part of the name), with the
// rows that lead to them. An empty pattern shows everything.
class TRestoreFilterModel : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  explicit TRestoreFilterModel(QObject* parent = nullptr);
  void SetPattern(const QString& pattern);
  QString Pattern() const { return m_pattern; }

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  QString m_pattern;
  QRegularExpression m_match;
};

// The restore tree panel: the restore tree with its check boxes, and above it a
// box that finds folders and files by name across the jobs' sessions (reading
// every session it has not read yet, with a busy bar meanwhile). Used by the
// Restore page and the Restore Wizard. GUI thread only.
class TfraRestoreFolderSelection : public QWidget {
  Q_OBJECT
 public:
  explicit TfraRestoreFolderSelection(QWidget* parent = nullptr);

  void SetManager(TBackupManager* manager) { m_manager = manager; }
  TBackupManager* Manager() const { return m_manager; }
  // Asked when a media file to read is missing (the Insert Media dialog).
  void SetInsertMediaPrompt(TOnChooseAnotherMedia prompt);
  // Asked before a media file is read: true with the job's password that opens it
  // (empty when it needs none), false when the user declined (TRestoreTreeModel).
  void SetJobPasswordPrompt(std::function<bool(const std::string& mediaFile, std::string& password)> prompt);
  // Rebuilds the tree from the manager's jobs; job rows are shown expanded and the
  // filter is cleared.
  void Build();
  // The checked selection into the jobs' SessionsToRestore and FilesToRestore.
  void CollectSelection(std::vector<TCustomBackupJob*>& jobs) const;

  TRestoreTreeModel* Model() const { return m_model; }
  QTreeView* View() const { return m_view; }
  QLineEdit* FilterEdit() const { return m_filterEdit; }
  // True while sessions are being read for the filter.
  bool Busy() const;
  // The tooltip of a row of the view: a folder's or file's full path as it was
  // backed up; empty for other rows.
  QString PathOf(const QModelIndex& index) const;

 private:
  void FilterEdited();
  void ApplyFilter();
  void ExpandJobs();

  TBackupManager* m_manager = nullptr;
  TRestoreTreeModel* m_model;
  TRestoreFilterModel* m_filter;
  QLineEdit* m_filterEdit;
  QProgressBar* m_busy;
  QTreeView* m_view;
  QTimer* m_delay;
};

}  // namespace qb::ui
