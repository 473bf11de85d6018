#pragma once

#include "ui/pages/WorkSpacePage.h"

namespace qb::ui {

class TdmMain;
class TfraRestoreFolderSelection;
class TfraRestoreLocation;

// The Restore page: sessions, folders and files of the jobs' media, and where to
// restore them.
class TfraRestore : public TfraWorkSpacePage {
  Q_OBJECT
 public:
  explicit TfraRestore(QWidget* parent = nullptr);

  // The Insert Media dialog for media files that are missing and the password
  // prompt for media files encrypted with their job's password; set before Refresh.
  void SetDataModule(TdmMain* dm);
  void SetManager(TBackupManager* manager) override;
  // Rebuilds the page from the manager's jobs and restore settings (every showing).
  void Refresh();
  // "&Restore": checks the alternate folder, collects the selection and starts
  // the restore of each selected job.
  void cmdRestoreClick();

  TfraRestoreFolderSelection* Tree() const { return m_tree; }
  TfraRestoreLocation* Location() const { return m_location; }

 signals:
  // "Load Backup": the main window imports sessions from a media file.
  void LoadBackupRequested();
  // "From Off-site Copy...": the main window fetches a job's off-site copy and
  // imports sessions from it.
  void FetchOffsiteRequested();

 private:
  TfraRestoreFolderSelection* m_tree;
  TfraRestoreLocation* m_location;
};

}  // namespace qb::ui
