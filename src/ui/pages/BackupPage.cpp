#include "ui/pages/BackupPage.h"

#include <QVBoxLayout>

#include "model/BackupManager.h"
#include "model/Messages.h"

namespace qb::ui {

TfraBackup::TfraBackup(QWidget* parent) : TfraWorkSpacePage("fraBackup", parent) {
  SetTitle(QString::fromUtf8(msg::NoJobSelected));
  AddNote("The job selector, the plug-in folders and the folder tree of the active job appear "
          "here.");
  Body()->addStretch(1);
}

void TfraBackup::Initialise() { FillJobs(); }

void TfraBackup::FillJobs() {
  const TCustomBackupJob* job = Manager() ? Manager()->ActiveJob : nullptr;
  SetTitle(job ? QString::fromUtf8(msg::ActualBackupJob) + QString::fromStdString(job->Name)
               : QString::fromUtf8(msg::NoJobSelected));
}

}  // namespace qb::ui
