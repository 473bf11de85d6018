#include "ui/restore/OffsiteFetch.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/net/OffsiteCopy.h"
#include "engine/net/RemoteJob.h"
#include "model/BackupJob.h"
#include "model/BackupManager.h"
#include "ui/DataModule.h"
#include "ui/FormHelpers.h"
#include "ui/MessageBoxes.h"
#include "ui/restore/FetchProgress.h"
#include "ui/restore/LoadBackup.h"

namespace qb::ui {

namespace fs = std::filesystem;

namespace {

std::vector<TCustomBackupJob*> JobsWithOffsiteCopy(const TBackupManager& manager) {
  std::vector<TCustomBackupJob*> jobs;
  for (const auto& job : manager.Jobs)
    if (UsesOffsiteCopy(*job)) jobs.push_back(job.get());
  return jobs;
}

// The job whose copy is fetched, by name and address; null when cancelled.
TCustomBackupJob* ChooseJob(const std::vector<TCustomBackupJob*>& jobs) {
  QDialog dialog(QApplication::activeWindow());
  dialog.setObjectName("fChooseOffsiteJob");
  dialog.setWindowTitle("From Off-site Copy");
  auto* label = new QLabel("Fetch the off-site copy of the job:", &dialog);
  auto* list = new QComboBox(&dialog);
  list->setObjectName("cmbJob");
  for (const TCustomBackupJob* job : jobs)
    list->addItem(QString::fromStdString(job->Name + "  (" + AddressForDisplay(job->FTPServerName) + ")"));
  label->setBuddy(list);
  auto* ok = new QPushButton("&OK", &dialog);
  ok->setObjectName("cmdOK");
  ok->setDefault(true);
  auto* cancel = new QPushButton("&Cancel", &dialog);
  cancel->setObjectName("cmdCancel");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(label);
  layout->addWidget(list);
  layout->addLayout(buttons);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  KeepAboveRunWindows(&dialog);
  CentreOnScreen(&dialog);
  if (dialog.exec() != QDialog::Accepted || list->currentIndex() < 0) return nullptr;
  return jobs[static_cast<size_t>(list->currentIndex())];
}

// Where the fetched file goes: the job's media file when nothing is there, else
// the file picked in a save dialog. False when cancelled or when the user keeps a
// file that is there; `replace` is set when they chose to replace it.
bool ChooseTarget(const TCustomBackupJob& job, fs::path& target, bool& replace) {
  std::error_code ec;
  target = fs::absolute(job.MediaFileName, ec).lexically_normal();
  if (ec) target = job.MediaFileName;
  replace = false;
  if (!fs::exists(target, ec)) return true;

  QFileDialog dialog(QApplication::activeWindow(), "Save the Fetched Media File As");
  dialog.setObjectName("SaveFetchedDialog");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter("Quillbay media files (*.qvd)");
  dialog.setDefaultSuffix("qvd");
  // Replacing is asked below, in the program's own words.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog.setDirectory(QString::fromStdString(target.parent_path().string()));
  dialog.selectFile(QString::fromStdString(target.filename().string()));
  KeepAboveRunWindows(&dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  target = fs::path(dialog.selectedFiles().first().toStdString()).lexically_normal();
  if (!fs::exists(target, ec)) return true;
  std::string question = "\"";
  question += target.string();
  question += "\" already exists.\n\nReplace it with the fetched off-site copy?";
  if (!AskYesNo(question)) return false;
  replace = true;
  return true;
}

}  // namespace

bool LoadBackupFromOffsiteCopy(TdmMain& dm) {
  if (!dm.Manager) return false;
  const std::vector<TCustomBackupJob*> jobs = JobsWithOffsiteCopy(*dm.Manager);
  if (jobs.empty()) {
    ShowInfoBox(
        "No job keeps an off-site copy. A job keeps one when its server (on the Options page's FTP tab) is an "
        "sftp://, https://, s3:// or file:// address.");
    return false;
  }
  TCustomBackupJob* job = ChooseJob(jobs);
  if (!job) return false;
  if (job->MediaFileName.empty()) {
    ShowErrorBox("The job \"" + job->Name + "\" names no media file, so its off-site copy cannot be found.");
    return false;
  }
  // A run writes the media file the fetch may take the place of.
  if (job->Engine) {
    ShowErrorBox("The job \"" + job->Name + "\" is running; fetch its off-site copy when the run has ended.");
    return false;
  }
  fs::path target;
  bool replace = false;
  if (!ChooseTarget(*job, target, replace)) return false;

  // The worker gets copies: the job may change while the fetch runs.
  const TFtpSettings settings = *job;
  const std::string mediaFile = job->MediaFileName;
  const std::string jobName = job->Name;
  const std::string shownAddress = AddressForDisplay(MakeRemoteSettings(settings).Url);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);  // a failure shows in the fetch's reason

  TOffsiteResult result;
  TfFetchProgress window(QApplication::activeWindow());
  KeepAboveRunWindows(&window);
  const QString caption = QString::fromStdString("Fetching the off-site copy of \"" + jobName + "\" from " +
                                                 shownAddress + " to \"" + target.string() + "\"");
  const bool cancelled =
      window.Run(caption, [&](const std::atomic<bool>& cancel, const std::function<void(uint64_t, uint64_t)>& shown) {
        result = FetchJobOffsiteCopy(settings, mediaFile, target, replace, &cancel, shown);
      });
  if (!result.Ok) {
    // Cancelled on purpose: the pieces fetched so far wait in the part file for the next try.
    if (!cancelled)
      ShowErrorBox("Fetching the off-site copy of \"" + jobName + "\" from " + shownAddress +
                   " failed: " + result.Reason);
    return false;
  }
  return LoadBackupFromFile(dm, target.string());
}

}  // namespace qb::ui
