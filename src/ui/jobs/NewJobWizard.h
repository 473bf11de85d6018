#pragma once

#include <memory>

#include "ui/InsertMedia.h"
#include "ui/jobs/WizardFrame.h"

class QLineEdit;

namespace qb {
class TBackupManager;
class TCustomBackupJob;
}  // namespace qb

namespace qb::ui {

class TdmMain;
class TfraFolderSelection;
class TfraJobConfigurator;
class TfraPredefinedFolders;

// The four-step New Job Wizard: name, media, plug-in folders, user folders. Each
// showing works on a new job of its own; "&Finish" adds it to the manager as the
// active job, "&Cancel" drops it. Made once and reused. GUI thread only.
class TfNewJobWizard : public TfWizardFrame {
  Q_OBJECT
 public:
  explicit TfNewJobWizard(TMediaFileSelector selector, QWidget* parent = nullptr);
  ~TfNewJobWizard() override;

  void SetManager(TBackupManager* manager) { m_manager = manager; }
  // A new job (empty name) for this showing; the first page; every page loaded.
  void Reset();
  // The job this showing builds (null after it was handed over or dropped).
  TCustomBackupJob* Job() const { return m_job.get(); }
  // The job that the last "&Finish" added to the manager.
  TCustomBackupJob* AddedJob() const { return m_added; }

  TfraJobConfigurator* Configurator() const { return m_configurator; }
  TfraPredefinedFolders* PredefinedFolders() const { return m_plugins; }
  TfraFolderSelection* FolderSelection() const { return m_folders; }

  void done(int result) override;

 protected:
  void NextClick() override;
  void FinishClick() override;

 private:
  // The name and media checks of `upTo` pages; false after showing the error and
  // the offending page.
  bool Validate(int upTo);
  void DetachPanels();

  TBackupManager* m_manager = nullptr;
  std::unique_ptr<TCustomBackupJob> m_job;
  TCustomBackupJob* m_added = nullptr;
  QLineEdit* m_name;
  TfraJobConfigurator* m_configurator;
  TfraPredefinedFolders* m_plugins;
  TfraFolderSelection* m_folders;
};

// The main window's Backup Wizard: resets the wizard with the data module's
// manager and shows it. True when it ended with "&Finish" (the new job is then in
// the job list and active).
bool RunNewJobWizard(TdmMain& dm, QWidget* parent);

}  // namespace qb::ui
