/*
 * Builds the Backup page and keeps its parts in step with the manager's active job. When the job
 * selector reports a change, JobChanged reads ActiveJob from the manager and hands it to the
 * configurator, the predefined folders and the folder selection; the launch button is enabled only
 * while a job is set. SetDataModule and Initialise must run before the page is used, Initialise
 * after the manager is set, since it passes that manager on to each part.
 */
#include "ui/pages/BackupPage.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/BackupManager.h"
#include "model/Messages.h"
#include "ui/DataModule.h"
#include "ui/FormHelpers.h"
#include "ui/Icons.h"
#include "ui/MessageBoxes.h"
#include "ui/jobs/FolderSelection.h"
#include "ui/jobs/JobConfigurator.h"
#include "ui/jobs/JobSelector.h"
#include "ui/jobs/PredefinedFolders.h"

namespace qb::ui {

TfraBackup::TfraBackup(QWidget* parent) : TfraWorkSpacePage("fraBackup", parent) {
  SetTitle(QString::fromUtf8(msg::NoJobSelected));

  m_selector = new TfraJobSelector(this);
  m_configurator = new TfraJobConfigurator(this);
  m_plugins = new TfraPredefinedFolders(this);
  m_folders = new TfraFolderSelection(this);
  auto* foldersLabel = new QLabel("Backup Your Folders:", this);
  m_launch = new QPushButton("&Launch Backup Job", this);
  m_launch->setObjectName("cmdStartBackup");
  m_launch->setEnabled(false);

  auto* grid = new QGridLayout;
  grid->setColumnStretch(1, 1);
  grid->addWidget(NewPicture(this, ToolIcon(TToolIcon::Backup), 32, "imgJob"), 0, 0, 2, 1);
  grid->addWidget(m_selector, 0, 1);
  grid->addWidget(m_configurator, 1, 1);
  grid->addWidget(NewPicture(this, JobImage(), 32, "imgPredefined"), 2, 0);
  grid->addWidget(m_plugins, 2, 1);
  grid->addWidget(NewPicture(this, ToolIcon(TToolIcon::Restore), 32, "imgFolders"), 3, 0, 2, 1);
  grid->addWidget(foldersLabel, 3, 1);
  grid->addWidget(m_folders, 4, 1);
  // Rows 2 and 4 share the spare height one to three, so the folder list gets three parts for each
  // part the predefined folders get.
  grid->setRowStretch(2, 1);
  grid->setRowStretch(4, 3);
  Body()->addLayout(grid, 1);
  AddFooterButton(m_launch);

  connect(m_selector, &TfraJobSelector::OnJobChanged, this, &TfraBackup::JobChanged);
  connect(m_configurator, &TfraJobConfigurator::OptionsRequested, this, &TfraBackup::OptionsRequested);
  connect(m_launch, &QPushButton::clicked, this, &TfraBackup::cmdStartBackupClick);
}

void TfraBackup::SetDataModule(TdmMain* dm) {
  m_selector->SetDataModule(dm);
  // With a null data module, the media selector stays unset.
  if (dm) m_configurator->SetMediaSelector([dm](std::string& name) { return dm->SelectMediaFile(name); });
}

void TfraBackup::Initialise() {
  m_plugins->Fill(Manager());
  m_folders->SetManager(Manager());
  m_configurator->SetManager(Manager());
  m_selector->SetManager(Manager());
  // Fill comes last, once the selector has its manager.
  m_selector->Fill();
}

void TfraBackup::FillJobs() { m_selector->Fill(); }

void TfraBackup::JobChanged() {
  TCustomBackupJob* job = Manager() ? Manager()->ActiveJob : nullptr;
  SetTitle(job ? QString::fromUtf8(msg::ActualBackupJob) + QString::fromStdString(job->Name)
               : QString::fromUtf8(msg::NoJobSelected));
  m_configurator->SetJob(job);
  m_plugins->SetJob(job);
  m_folders->SetJob(job);
  m_launch->setEnabled(job != nullptr);
}

void TfraBackup::cmdStartBackupClick() {
  TCustomBackupJob* job = Manager() ? Manager()->ActiveJob : nullptr;
  if (!job) return;
  try {
    // Any std::exception from the backup ends in an error box instead of leaving the slot.
    job->Backup(false);
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  }
}

}  // namespace qb::ui
