/*
 * Builds the Options page as a tab set whose tabs load from, and save into, the manager or the
 * active job. LoadOptions refreshes General and Email from the manager, hands the active job to
 * the scheduler frame, enables the job tabs only when there is a job, and then loads each job tab.
 * SaveOptions stores the program-wide settings first, then each job tab, and saves the schedule
 * only into the job the frame was given. Save runs Validate first and saves only when it passes;
 * the FTP tab's manager button opens a dialog whose accepted session fills that tab.
 */
#include "ui/pages/OptionsPage.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "model/BackupManager.h"
#include "ui/MessageBoxes.h"
#include "ui/options/EmailTab.h"
#include "ui/options/EncryptionTab.h"
#include "ui/options/FTPManager.h"
#include "ui/options/FTPManagerEditor.h"
#include "ui/options/FtpTab.h"
#include "ui/options/GeneralTab.h"
#include "ui/options/JobTabs.h"
#include "ui/options/SchedulerFrame.h"

namespace qb::ui {

TfraOptions::TfraOptions(QWidget* parent) : TfraWorkSpacePage("fraOptions", parent) {
  SetTitle(" Options");
  m_tabs = new QTabWidget(this);
  m_tabs->setObjectName("pcOptions");
  m_general = new TOptionsGeneralTab(m_tabs);
  m_backup = new TOptionsBackupTab(m_tabs);
  m_encryption = new TOptionsEncryptionTab(m_tabs);
  m_backupType = new TOptionsBackupTypeTab(m_tabs);
  m_ftp = new TOptionsFtpTab(m_tabs);
  m_restore = new TOptionsRestoreTab(m_tabs);
  m_reports = new TOptionsReportsTab(m_tabs);
  m_exclude = new TOptionsExcludeTab(m_tabs);
  // The scheduler frame sits in a plain tab widget named tsScheduler, which SelectSchedulerTab
  // looks up by that name.
  auto* schedulerTab = new QWidget(m_tabs);
  schedulerTab->setObjectName("tsScheduler");
  auto* schedulerLayout = new QVBoxLayout(schedulerTab);
  m_scheduler = new TTScheduler(schedulerTab);
  schedulerLayout->addWidget(m_scheduler);
  m_email = new TOptionsEmailTab(m_tabs);

  // The order counts: LoadOptions enables and disables tabs by index, taking General as the first
  // tab and Email as the last.
  m_tabs->addTab(m_general, "General");
  m_tabs->addTab(m_backup, "Backup");
  m_tabs->addTab(m_encryption, "Encryption");
  m_tabs->addTab(m_backupType, "Backup Type");
  m_tabs->addTab(m_ftp, "FTP");
  m_tabs->addTab(m_restore, "Restore");
  m_tabs->addTab(m_reports, "Reports");
  m_tabs->addTab(m_exclude, "Exclude");
  m_tabs->addTab(schedulerTab, "Scheduler");
  m_tabs->addTab(m_email, "Email");
  Body()->addWidget(m_tabs, 1);

  auto* save = new QPushButton("Save", this);
  save->setObjectName("cmdSave");
  connect(save, &QPushButton::clicked, this, &TfraOptions::cmdSaveClick);
  AddFooterButton(save);

  // The editor is made first because the FTP manager dialog takes it by reference.
  m_ftpEditor = new TfFTPManagerEditor(this);
  m_ftpManager = new TfFTPManager(*m_ftpEditor, this);
  connect(m_ftp, &TOptionsFtpTab::FtpManagerClicked, this, &TfraOptions::cmdFTPManagerClick);

  m_program = QCoreApplication::applicationFilePath().toStdString();
}

TfraOptions::~TfraOptions() = default;

void TfraOptions::LoadOptions() {
  TBackupManager* manager = Manager();
  if (!manager) return;
  try {
    m_general->Load(*manager);
    TCustomBackupJob* job = manager->ActiveJob;
    // The tabs after "General" edit one job: the title says which.
    SetTitle(job ? QString(" Options of job \"%1\"").arg(QString::fromStdString(job->Name)) : QString(" Options"));
    // "General" and "Email" hold the program's settings; the others need a job.
    for (int i = 1; i + 1 < m_tabs->count(); ++i) m_tabs->setTabEnabled(i, job != nullptr);
    m_backup->SetCustomListEnabled(job != nullptr);
    m_email->Load(*manager);
    // This runs before the early return, so with no active job the frame drops any job it held
    // from an earlier load.
    m_scheduler->SetJob(job);
    if (!job) return;
    m_backup->Load(*job);
    m_encryption->Load(*job);
    m_backupType->Load(*job);
    m_ftp->Load(*job);
    m_restore->Load(*job);
    m_reports->Load(*job);
    m_exclude->Load(*job);
    m_scheduler->LoadSchedule();
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  }
}

bool TfraOptions::Validate() {
  TBackupManager* manager = Manager();
  // With no manager or no job there is nothing to check, so saving goes ahead.
  if (!manager || !manager->ActiveJob) return true;
  return m_encryption->Validate(*manager->ActiveJob);
}

void TfraOptions::SaveOptions() {
  TBackupManager* manager = Manager();
  if (!manager) return;
  try {
    // Program-wide settings are stored even when no job is active; m_program is the program the
    // autostart entry starts.
    m_general->Save(*manager, m_program);
    m_email->Save(*manager);
    TCustomBackupJob* job = manager->ActiveJob;
    if (!job) return;
    m_backup->Save(*job);
    m_encryption->Save(*job);
    m_backupType->Save(*job);
    m_restore->Save(*job);
    m_reports->Save(*job);
    m_exclude->Save(*job);
    m_ftp->Save(*job);
    // The frame may still show another job's schedule when the active job changed
    // after the last load; it saves only into the job it was given.
    if (m_scheduler->Job() == job) m_scheduler->SaveSchedule();
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  }
}

void TfraOptions::SelectFirstTab() { m_tabs->setCurrentIndex(0); }

void TfraOptions::SelectSchedulerTab() {
  if (auto* tab = m_tabs->findChild<QWidget*>("tsScheduler")) m_tabs->setCurrentWidget(tab);
}

void TfraOptions::cmdSaveClick() {
  if (Validate()) SaveOptions();
}

void TfraOptions::cmdFTPManagerClick() {
  // The dialog is refilled from the current manager each time it opens; a profile reaches the FTP
  // tab only when the dialog is accepted with a session selected.
  m_ftpManager->SetManager(Manager());
  m_ftpManager->Fill();
  if (m_ftpManager->exec() != QDialog::Accepted) return;
  if (TFTPManagerSession* session = m_ftpManager->SelectedSession()) m_ftp->LoadProfile(*session);
}

}  // namespace qb::ui
