#pragma once

#include <QWidget>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qb {
class TBackupManager;
class TCustomBackupJob;
class TCustomPlugin;
}  // namespace qb

namespace qb::ui {

// The plug-in folder list: one checkable row per plug-in of the manager (its icon,
// name and description). Every change of a check mark rebuilds the job's Plugins
// from the checked rows, in list order. Keeps a reference to its job, never owns
// it. GUI thread only.
class TfraPredefinedFolders : public QWidget {
  Q_OBJECT
 public:
  explicit TfraPredefinedFolders(QWidget* parent = nullptr);

  // Refills the list from the manager's plug-ins. A plug-in whose icon or texts
  // cannot be read is left out.
  void Fill(TBackupManager* manager);
  // List and buttons are enabled exactly when `job` is not null; each row is
  // checked when the job has its plug-in.
  void SetJob(TCustomBackupJob* job);
  TCustomBackupJob* Job() const { return m_job; }

  QTreeWidget* List() const { return m_list; }
  TCustomPlugin* PluginOf(const QTreeWidgetItem* item) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ItemChanged();
  void SetAll(bool checked);
  void SizeColumns();

  TBackupManager* m_manager = nullptr;
  TCustomBackupJob* m_job = nullptr;
  bool m_loading = false;
  QTreeWidget* m_list;
  QPushButton* m_checkAll;
  QPushButton* m_uncheckAll;
};

}  // namespace qb::ui
