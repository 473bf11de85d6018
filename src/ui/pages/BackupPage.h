#pragma once

#include "ui/pages/WorkSpacePage.h"

class QPushButton;

namespace qb::ui {

class TdmMain;
class TfraFolderSelection;
class TfraJobConfigurator;
class TfraJobSelector;
class TfraPredefinedFolders;

// The Backup page: the active job, what it backs up, and its launch.
class TfraBackup : public TfraWorkSpacePage {
  Q_OBJECT
 public:
  explicit TfraBackup(QWidget* parent = nullptr);

  // The data module's dialogs ("&New Job", "&Browse"); set before Initialise.
  void SetDataModule(TdmMain* dm);
  // Once at start-up, after SetManager: fills the page from the manager.
  void Initialise();
  // The job list changed (a new job, loaded sessions): fills it again.
  void FillJobs();
  // "&Launch Backup Job": the active job's backup (not silent).
  void cmdStartBackupClick();

  TfraJobSelector* JobSelector() const { return m_selector; }
  TfraJobConfigurator* Configurator() const { return m_configurator; }
  TfraPredefinedFolders* PredefinedFolders() const { return m_plugins; }
  TfraFolderSelection* FolderSelection() const { return m_folders; }

 signals:
  // The configurator's "Options" button: the main window shows the Options page.
  void OptionsRequested();

 private:
  void JobChanged();

  TfraJobSelector* m_selector;
  TfraJobConfigurator* m_configurator;
  TfraPredefinedFolders* m_plugins;
  TfraFolderSelection* m_folders;
  QPushButton* m_launch;
};

}  // namespace qb::ui
