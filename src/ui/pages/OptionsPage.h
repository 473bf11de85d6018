#pragma once

#include <filesystem>

#include "ui/pages/WorkSpacePage.h"

class QTabWidget;

namespace qb::ui {

class TOptionsBackupTab;
class TOptionsBackupTypeTab;
class TOptionsEmailTab;
class TOptionsEncryptionTab;
class TOptionsExcludeTab;
class TOptionsFtpTab;
class TOptionsGeneralTab;
class TOptionsReportsTab;
class TOptionsRestoreTab;
class TTScheduler;
class TfFTPManager;
class TfFTPManagerEditor;

// The Options page: program-wide settings and those of the active job, the job's
// schedule included. It edits copies: LoadOptions fills the controls, SaveOptions
// writes them back (the manager and the job in memory, and the autostart entry;
// config.dat is written when the program closes).
class TfraOptions : public TfraWorkSpacePage {
  Q_OBJECT
 public:
  explicit TfraOptions(QWidget* parent = nullptr);
  ~TfraOptions() override;

  // Reloads every control from the manager and the active job (every showing). A
  // failure is shown in an error box; the controls keep what was set before it.
  void LoadOptions();
  // The password rules; shows its own error box and returns false when one fails.
  bool Validate();
  // Writes the controls into the manager and the active job, in a fixed order. A
  // failure is shown in an error box; what was stored before it stays stored.
  void SaveOptions();

  void SelectFirstTab();
  void SelectSchedulerTab();
  QTabWidget* Tabs() const { return m_tabs; }
  TTScheduler* SchedulerFrame() const { return m_scheduler; }
  TfFTPManager& FtpManager() const { return *m_ftpManager; }
  TfFTPManagerEditor& FtpManagerEditor() const { return *m_ftpEditor; }

  // The program the autostart entry starts; the running program by default.
  void SetProgramPath(std::filesystem::path program) { m_program = std::move(program); }

 private:
  void cmdSaveClick();
  void cmdFTPManagerClick();

  std::filesystem::path m_program;
  QTabWidget* m_tabs;
  TOptionsGeneralTab* m_general;
  TOptionsBackupTab* m_backup;
  TOptionsEncryptionTab* m_encryption;
  TOptionsBackupTypeTab* m_backupType;
  TOptionsFtpTab* m_ftp;
  TOptionsRestoreTab* m_restore;
  TOptionsReportsTab* m_reports;
  TOptionsExcludeTab* m_exclude;
  TTScheduler* m_scheduler;
  TOptionsEmailTab* m_email;
  TfFTPManagerEditor* m_ftpEditor;
  TfFTPManager* m_ftpManager;
};

}  // namespace qb::ui
