#pragma once

#include <QWidget>
#include <filesystem>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;

namespace qb {
class TCustomBackupJob;
class TCustomBackupManager;
}  // namespace qb

namespace qb::ui {

// The "General" tab of the Options page: start at log-on with the job to back up
// then, the daemon as a user service (scheduled backups without this program), and
// the minimise rules while a job runs. Program-wide settings only.
class TOptionsGeneralTab : public QWidget {
  Q_OBJECT
 public:
  explicit TOptionsGeneralTab(QWidget* parent = nullptr);

  void Load(TCustomBackupManager& manager);
  // Stores the start-up settings, then writes or deletes the autostart entry for
  // `program` (may raise; the start-up settings are stored by then), then the
  // minimise settings, then installs or removes the user service when its box
  // changed (may raise; the service's box and note show what is installed then).
  // The service runs the quillbay-cli beside `program`.
  void Save(TCustomBackupManager& manager, const std::filesystem::path& program);

  // The job chosen for the automatic backup (null: none).

 private:
  void FillJobList();
  void ApplyStartupRules();
  void ShowUserServiceState(const std::string& note);
  void SaveUserService(const TCustomBackupManager& manager, const std::filesystem::path& program);

  TCustomBackupManager* m_manager = nullptr;
  TCustomBackupJob* m_startJob = nullptr;
  bool m_filling = false;
  QCheckBox* m_startProgram;
  QCheckBox* m_automaticBackup;
  QComboBox* m_jobList;
  QCheckBox* m_userService;
  QLabel* m_userServiceNote;
  QCheckBox* m_minimizeApplication;
  QCheckBox* m_minimizeProgress;
};

}  // namespace qb::ui
