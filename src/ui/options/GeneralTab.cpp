/*
 * Edits the manager's startup and minimise settings. Load takes the manager, fills the job list
 * and sets the boxes; Save writes them back, writes or removes the autostart entry, and last
 * installs or removes the background user service, throwing if that fails after the other values
 * are already stored. The chosen start job is kept as a pointer into the manager's Jobs, picked by
 * row index and saved as its ID. ApplyStartupRules ties the automatic-backup box and the job list
 * to the start-program box.
 */
#include "ui/options/GeneralTab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <stdexcept>

#include "model/BackupManager.h"
#include "platform/Platform.h"
#include "platform/UserService.h"
#include "ui/Icons.h"
#include "ui/options/Autostart.h"
#include "ui/options/OptionsWidgets.h"

namespace qb::ui {

TOptionsGeneralTab::TOptionsGeneralTab(QWidget* parent) : QWidget(parent) {
  setObjectName("tsGeneral");
  auto* layout = new QVBoxLayout(this);

  auto* startup = new QGroupBox("Startup", this);
  startup->setObjectName("grpStartup");
  auto* startupLayout = new QVBoxLayout(startup);
  m_startProgram = new QCheckBox("Start Quillbay when I log in", startup);
  m_startProgram->setObjectName("chkStartProgramWhenWindowsStarts");
  startupLayout->addWidget(m_startProgram);
  auto* jobRow = new QHBoxLayout;
  m_automaticBackup = new QCheckBox("Automatically backup job:", startup);
  m_automaticBackup->setObjectName("chkAutomaticallyBackupJob");
  m_jobList = new QComboBox(startup);
  m_jobList->setObjectName("cmbAutomaticBackupJob");
  m_jobList->setMinimumWidth(100);
  m_jobList->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  jobRow->addWidget(m_automaticBackup);
  jobRow->addWidget(m_jobList);
  jobRow->addStretch(1);
  startupLayout->addLayout(jobRow);
  m_userService = new QCheckBox("Run scheduled backups in the background, also when Quillbay is closed", startup);
  m_userService->setObjectName("chkUserService");
  m_userService->setToolTip(
      QString("Installs the user service %1, which runs \"quillbay-cli daemon\"").arg(platform::kUserServiceName));
  startupLayout->addWidget(m_userService);
  m_userServiceNote = new QLabel(startup);
  m_userServiceNote->setObjectName("lblUserService");
  m_userServiceNote->setWordWrap(true);
  startupLayout->addWidget(m_userServiceNote);
  layout->addWidget(startup);

  auto* minimize = new QGroupBox("Backup/Restore Options", this);
  minimize->setObjectName("grpBackupRestoreOptions");
  auto* minimizeLayout = new QVBoxLayout(minimize);
  minimizeLayout->addWidget(new QLabel("When a job is executed (backup or restore):", minimize));
  m_minimizeApplication = new QCheckBox("Minimize Quillbay", minimize);
  m_minimizeApplication->setObjectName("chkMinimizeApplication");
  m_minimizeProgress = new QCheckBox("Minimize Job progress form", minimize);
  m_minimizeProgress->setObjectName("chkMinimizeCurrentBackupRestoreForm");
  minimizeLayout->addWidget(m_minimizeApplication);
  minimizeLayout->addWidget(m_minimizeProgress);
  layout->addWidget(minimize);
  layout->addStretch(1);

  connect(m_startProgram, &QCheckBox::toggled, this, &TOptionsGeneralTab::ApplyStartupRules);
  connect(m_automaticBackup, &QCheckBox::toggled, this, &TOptionsGeneralTab::ApplyStartupRules);
  // m_filling blocks this while FillJobList rebuilds the list: the first addItem into an empty
  // combo makes row 0 current, which would otherwise set m_startJob to the first job.
  connect(m_jobList, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (m_filling || !m_manager) return;
    // Choosing here never changes the active job.
    m_startJob =
        index >= 0 && index < static_cast<int>(m_manager->Jobs.size()) ? m_manager->Jobs[index].get() : nullptr;
  });
  // At most one of the two minimise rules holds.
  connect(m_minimizeApplication, &QCheckBox::toggled, this, [this](bool on) {
    // Ticking one minimise box clears the other; clearing either leaves the other as it is.
    if (on) m_minimizeProgress->setChecked(false);
  });
  connect(m_minimizeProgress, &QCheckBox::toggled, this, [this](bool on) {
    if (on) m_minimizeApplication->setChecked(false);
  });
  ApplyStartupRules();
}

void TOptionsGeneralTab::ApplyStartupRules() {
  // Clearing the start-program box also clears automatic backup, whose toggled signal runs this
  // again; the job list is usable only while automatic backup is ticked.
  if (!m_startProgram->isChecked()) m_automaticBackup->setChecked(false);
  m_automaticBackup->setEnabled(m_startProgram->isChecked());
  m_jobList->setEnabled(m_automaticBackup->isChecked());
}

void TOptionsGeneralTab::ShowUserServiceState(const std::string& note) {
  const bool installed = platform::UserServiceInstalled();
  m_userService->setChecked(installed);
  if (!note.empty()) {
    m_userServiceNote->setText(QString::fromStdString(note));
  } else {
    m_userServiceNote->setText(
        installed ? QString("The user service %1 is installed and enabled.").arg(platform::kUserServiceName)
                  : QString());
  }
  // The note row is hidden when it has no text, as when no message was given and the service is
  // not installed.
  m_userServiceNote->setVisible(!m_userServiceNote->text().isEmpty());
}

void TOptionsGeneralTab::SaveUserService(const TCustomBackupManager& manager, const std::filesystem::path& program) {
  const bool wanted = m_userService->isChecked();
  // Nothing is done while the box matches the installed state, so an unchanged box never
  // reinstalls or removes the service.
  if (wanted == platform::UserServiceInstalled()) return;
  platform::TUserServiceResult result;
  if (wanted) {
    // The command-line program is looked for beside the running program.
    const std::filesystem::path cli = program.parent_path() / "quillbay-cli";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(cli, ec)) {
      result.message = "The user service was not installed: " + cli.string() + " is missing.";
    } else {
      // As with the autostart entry: a data folder other than the default one is named.
      std::filesystem::path dataDir = std::filesystem::absolute(manager.ConfigFileName.parent_path());
      // An empty data folder is passed when the manager's config lies in the default one, so only
      // another folder is named.
      if (dataDir == platform::DataDir()) dataDir.clear();
      result = platform::InstallUserService(std::filesystem::absolute(cli), dataDir);
    }
  } else {
    result = platform::RemoveUserService();
  }
  // The state is shown before a failure is thrown, so the box and note reflect what is installed
  // now and carry the message.
  ShowUserServiceState(result.message);
  if (!result.ok) throw std::runtime_error(result.message);
}

void TOptionsGeneralTab::FillJobList() {
  m_filling = true;
  m_jobList->clear();
  int selected = -1;
  if (m_manager) {
    for (size_t i = 0; i < m_manager->Jobs.size(); ++i) {
      TCustomBackupJob* job = m_manager->Jobs[i].get();
      m_jobList->addItem(JobImage(), FromModel(job->Name));
      // Rows follow Jobs order, so row i is Jobs[i], which the index handler relies on.
      if (job == m_startJob) selected = static_cast<int>(i);
    }
  }
  m_jobList->setCurrentIndex(selected);
  // A start job not in the list, or none, leaves no row selected and clears m_startJob.
  if (selected < 0) m_startJob = nullptr;
  m_filling = false;
}

void TOptionsGeneralTab::Load(TCustomBackupManager& manager) {
  m_manager = &manager;
  FillJobList();
  m_startProgram->setChecked(manager.StartProgramWhenWindowsStarts);
  m_automaticBackup->setChecked(manager.DoBackupWhenWindowsStarts);
  ApplyStartupRules();
  // m_startJob is set from JobStartID only after the first fill; the second fill selects its row,
  // or clears it when that job is not in Jobs.
  m_startJob = manager.FindJob(manager.JobStartID);
  FillJobList();
  m_minimizeApplication->setChecked(manager.MinimizeApplication);
  m_minimizeProgress->setChecked(manager.MinimizeCurrentBackupRestoreForm);
  ShowUserServiceState({});
}

void TOptionsGeneralTab::Save(TCustomBackupManager& manager, const std::filesystem::path& program) {
  manager.StartProgramWhenWindowsStarts = m_startProgram->isChecked();
  manager.DoBackupWhenWindowsStarts = m_automaticBackup->isChecked();
  // With no start job the saved ID is empty.
  manager.JobStartID = m_startJob ? m_startJob->ID : std::string();
  if (manager.StartProgramWhenWindowsStarts) {
    // A program started on another data folder starts on it at log-on too.
    std::filesystem::path dataDir = std::filesystem::absolute(manager.ConfigFileName.parent_path());
    if (dataDir == platform::DataDir()) dataDir.clear();
    WriteAutostartEntry(program, dataDir);
  } else {
    RemoveAutostartEntry();
  }
  manager.MinimizeApplication = m_minimizeApplication->isChecked();
  manager.MinimizeCurrentBackupRestoreForm = m_minimizeProgress->isChecked();
  // Runs last: a throw from it leaves every field above, and the autostart entry, already written.
  SaveUserService(manager, program);
}

}  // namespace qb::ui
