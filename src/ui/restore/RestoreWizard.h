#pragma once

#include <functional>
#include <vector>

#include "ui/jobs/WizardFrame.h"

namespace qb {
class TBackupManager;
class TCustomBackupJob;
}  // namespace qb

namespace qb::ui {

class TdmMain;
class TfraRestoreFolderSelection;
class TfraRestoreLocation;

// The two-step Restore Wizard: what to restore (the restore tree), then where.
// The location settings are the manager's and change at once, also when the
// wizard is then cancelled. Made once and reused; every showing starts from
// Reset. GUI thread only.
class TfRestoreWizard : public TfWizardFrame {
  Q_OBJECT
 public:
  explicit TfRestoreWizard(QWidget* parent = nullptr);

  void SetManager(TBackupManager* manager);
  // "Load Backup" runs this (the main window's Load Backup), then Reset.
  void SetLoadBackup(std::function<void()> loadBackup) { m_loadBackup = std::move(loadBackup); }
  // First page, the tree rebuilt, the location controls from the manager.
  void Reset();

  TfraRestoreFolderSelection* Tree() const { return m_tree; }
  TfraRestoreLocation* Location() const { return m_location; }

 protected:
  void FinishClick() override;

 private:
  TBackupManager* m_manager = nullptr;
  std::function<void()> m_loadBackup;
  TfraRestoreFolderSelection* m_tree;
  TfraRestoreLocation* m_location;
};

// The main window's Restore Wizard: resets and shows it; on "&Finish" collects the
// tree's selection and starts the restore of every selected job, in order.
// `loadBackup` is the main window's Load Backup. True when it ended with OK.
bool RunRestoreWizard(TdmMain& dm, QWidget* parent, std::function<void()> loadBackup);

// Starts the restore of each job (errors shown, the others still start).
void StartRestores(const std::vector<qb::TCustomBackupJob*>& jobs);

}  // namespace qb::ui
