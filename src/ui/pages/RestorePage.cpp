/*
 * Builds the Restore page: the tree of sessions, folders and files, the load buttons, the restore
 * location and the Restore button. Load Backup and From Off-site Copy only emit signals for the
 * main window to act on. The manager and the data module's prompts are passed on to the tree and
 * the location, and Refresh rebuilds both of them.
 */
#include "ui/pages/RestorePage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/BackupManager.h"
#include "ui/DataModule.h"
#include "ui/InsertMedia.h"
#include "ui/MediaPasswords.h"
#include "ui/restore/RestoreFolderSelection.h"
#include "ui/restore/RestoreLocation.h"
#include "ui/restore/RestoreWizard.h"

namespace qb::ui {

TfraRestore::TfraRestore(QWidget* parent) : TfraWorkSpacePage("fraRestore", parent) {
  SetTitle("Restore");
  auto* what = new QLabel("Restore:", this);
  m_tree = new TfraRestoreFolderSelection(this);
  auto* load = new QPushButton("Load Backup", this);
  load->setObjectName("cmdLoadBackup");
  auto* offsite = new QPushButton("From Off-site Copy...", this);
  offsite->setObjectName("cmdFromOffsite");
  offsite->setToolTip("Fetch the off-site copy of a job's media file (SFTP, WebDAV, S3, a folder) and load it");
  m_location = new TfraRestoreLocation(this);
  auto* restore = new QPushButton("&Restore", this);
  restore->setObjectName("cmdRestore");

  Body()->addWidget(what);
  Body()->addWidget(m_tree, 1);
  auto* loadRow = new QHBoxLayout;
  loadRow->addWidget(load);
  loadRow->addWidget(offsite);
  loadRow->addStretch(1);
  Body()->addLayout(loadRow);
  Body()->addWidget(m_location);
  AddFooterButton(restore);

  connect(load, &QPushButton::clicked, this, &TfraRestore::LoadBackupRequested);
  connect(offsite, &QPushButton::clicked, this, &TfraRestore::FetchOffsiteRequested);
  connect(restore, &QPushButton::clicked, this, &TfraRestore::cmdRestoreClick);
}

void TfraRestore::SetDataModule(TdmMain* dm) {
  if (!dm) return;
  m_tree->SetInsertMediaPrompt(
      [dm](TCustomBackupMedia*, std::string& name, bool& cancel) { cancel = !dm->InsertMedia().Ask(name); });
  m_tree->SetJobPasswordPrompt([dm](const std::string& mediaFile, std::string& password) {
    return dm->MediaPasswords().Ask(mediaFile, password);
  });
}

void TfraRestore::SetManager(TBackupManager* manager) {
  // The base keeps the manager for Manager(); the tree and the location get it too.
  TfraWorkSpacePage::SetManager(manager);
  m_tree->SetManager(manager);
  m_location->SetManager(manager);
}

void TfraRestore::Refresh() {
  try {
    // When Build throws, the location is not reloaded either.
    m_tree->Build();
    m_location->Load();
  } catch (const std::exception&) {
    // The page shows what was built.
  }
}

void TfraRestore::cmdRestoreClick() {
  // No restore starts when the alternate folder cannot be prepared; the selected jobs go to
  // StartRestores in the order CollectSelection gives them.
  if (!m_location->PrepareAlternateFolder()) return;
  std::vector<TCustomBackupJob*> jobs;
  m_tree->CollectSelection(jobs);
  StartRestores(jobs);
}

}  // namespace qb::ui
