/*
 * Builds the two-page restore wizard and runs it for the main window. The first page holds the
 * restore tree and a Load Backup button, and the second holds the location controls.
 * RunRestoreWizard gets the shared wizard, which SharedDialog creates with the tree's media and
 * password prompts wired to dm. On each run it passes in the current manager and Load Backup
 * callback, resets the wizard and shows it modally. Finish accepts only once the location's
 * alternate folder is prepared. After acceptance the tree's selected jobs are collected and handed
 * to StartRestores.
 */
#include "ui/restore/RestoreWizard.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "model/BackupJob.h"
#include "model/BackupManager.h"
#include "ui/DataModule.h"
#include "ui/Icons.h"
#include "ui/InsertMedia.h"
#include "ui/MediaPasswords.h"
#include "ui/MessageBoxes.h"
#include "ui/jobs/SharedDialogs.h"
#include "ui/restore/RestoreFolderSelection.h"
#include "ui/restore/RestoreLocation.h"

namespace qb::ui {

namespace {

// Page indices follow the order of the AddPage calls below: the source page is added first (0) and
// the target page second (1). Reordering those calls would mean changing these values.
enum { kSourcePage = 0, kTargetPage = 1 };

}  // namespace

TfRestoreWizard::TfRestoreWizard(QWidget* parent)
    : TfWizardFrame("fRestoreWizard", "Restore Wizard", ToolIcon(TToolIcon::Restore), "Restore Wizard",
                    "Restore Wizard helps you to restore your files", parent) {
  auto* source = new QWidget;
  auto* sourceLayout = new QVBoxLayout(source);
  sourceLayout->setContentsMargins(0, 0, 0, 0);
  m_tree = new TfraRestoreFolderSelection(source);
  auto* load = new QPushButton("Load Backup", source);
  load->setObjectName("cmdLoadBackup");
  auto* loadRow = new QHBoxLayout;
  loadRow->addWidget(load);
  loadRow->addStretch(1);
  sourceLayout->addWidget(m_tree, 1);
  sourceLayout->addLayout(loadRow);
  AddPage("tsRestoreSource", "Restore Source", "Please select your files you want to restore:", source);

  auto* target = new QWidget;
  auto* targetLayout = new QVBoxLayout(target);
  targetLayout->setContentsMargins(0, 0, 0, 0);
  m_location = new TfraRestoreLocation(target);
  targetLayout->addWidget(m_location);
  targetLayout->addStretch(1);
  AddPage("tsRestoreTo", "Restore To", QString(), target);

  // A missing callback is skipped, so the button still resets the wizard and rebuilds the tree.
  connect(load, &QPushButton::clicked, this, [this] {
    if (m_loadBackup) m_loadBackup();
    Reset();
  });
  // The size scales with the font's line height. A 16-pixel height opens the wizard at 736 x 512.
  const int unit = fontMetrics().height();
  resize(unit * 46, unit * 32);
}

void TfRestoreWizard::SetManager(TBackupManager* manager) {
  m_manager = manager;
  m_tree->SetManager(manager);
  m_location->SetManager(manager);
}

void TfRestoreWizard::Reset() {
  ShowPage(kSourcePage);
  m_tree->Build();
  m_location->Load();
  ApplyButtonRule();
}

void TfRestoreWizard::FinishClick() {
  // When the alternate folder cannot be prepared, the wizard shows the target page again and stays
  // open instead of accepting.
  if (!m_location->PrepareAlternateFolder()) {
    ShowPage(kTargetPage);
    return;
  }
  accept();
}

void StartRestores(const std::vector<TCustomBackupJob*>& jobs) {
  for (TCustomBackupJob* job : jobs) {
    try {
      job->Restore();
    } catch (const std::exception& e) {
      ShowErrorBox(e.what());
    }
  }
}

bool RunRestoreWizard(TdmMain& dm, QWidget* parent, std::function<void()> loadBackup) {
  if (!dm.Manager) return false;
  // The prompts capture dm by reference, so they reach dm's InsertMedia and MediaPasswords dialogs
  // at the moment they ask. A false answer from InsertMedia's Ask becomes cancel.
  auto& wizard = SharedDialog<TfRestoreWizard>(dm, [&dm, parent] {
    auto* w = new TfRestoreWizard(parent);
    w->Tree()->SetInsertMediaPrompt(
        [&dm](TCustomBackupMedia*, std::string& name, bool& cancel) { cancel = !dm.InsertMedia().Ask(name); });
    w->Tree()->SetJobPasswordPrompt([&dm](const std::string& mediaFile, std::string& password) {
      return dm.MediaPasswords().Ask(mediaFile, password);
    });
    return w;
  });
  // Manager and callback are set again on every run because the wizard may come from an earlier
  // call. Reset follows so the tree is built from this manager.
  wizard.SetManager(dm.Manager);
  wizard.SetLoadBackup(std::move(loadBackup));
  wizard.Reset();
  if (wizard.exec() != QDialog::Accepted) return false;
  std::vector<TCustomBackupJob*> jobs;
  wizard.Tree()->CollectSelection(jobs);
  StartRestores(jobs);
  return true;
}

}  // namespace qb::ui
