#pragma once

#include <QWidget>
#include <filesystem>

class QCheckBox;
class QComboBox;

namespace qb {
class TCustomBackupJob;
class TCustomBackupManager;
}  // namespace qb

namespace qb::ui {

// The "General" tab of the Options page: start at log-on with the job to back up
// then, and the minimise rules while a job runs. Program-wide settings only.
class TOptionsGeneralTab : public QWidget {
  Q_OBJECT
 public:
  explicit TOptionsGeneralTab(QWidget* parent = nullptr);

  void Load(TCustomBackupManager& manager);
  // Stores the start-up settings, then writes or deletes the autostart entry for
  // `program` (may raise; the start-up settings are stored by then), then the
  // minimise settings.
  void Save(TCustomBackupManager& manager, const std::filesystem::path& program);

  // The job chosen for the automatic backup (null: none).
  TCustomBackupJob* StartJob() const { return m_startJob; }

 private:
  void FillJobList();
  void ApplyStartupRules();

  TCustomBackupManager* m_manager = nullptr;
  TCustomBackupJob* m_startJob = nullptr;
  bool m_filling = false;
  QCheckBox* m_startProgram;
  QCheckBox* m_automaticBackup;
  QComboBox* m_jobList;
  QCheckBox* m_minimizeApplication;
  QCheckBox* m_minimizeProgress;
};

}  // namespace qb::ui
