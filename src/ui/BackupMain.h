#pragma once

#include <QMainWindow>
#include <array>
#include <functional>
#include <memory>

#include "model/BackupManager.h"
#include "ui/pages/WorkSpacePage.h"

class QAction;
class QButtonGroup;
class QSystemTrayIcon;
class QTimer;
class QToolButton;

namespace qb::ui {

class TdmMain;
class TfraAbout;
class TfraBackup;
class TfraOptions;
class TfraQuickStart;
class TfraRestore;

// The main window: the tool bar on the left, one work-space page at a time, the
// tray icon, the scheduler tick, and the manager (owned here for the whole run).
// GUI thread only; it waits for runs only when it closes (EndRuns).
class TfBackupMain : public QMainWindow {
  Q_OBJECT
 public:
  TfBackupMain(TdmMain& dm, TManagerOptions options);
  ~TfBackupMain() override;

  // The start-up sequence: load config.dat, tray icon, pages, the Quick Start page,
  // the start-up job. A failure is shown in an error box; the window stays usable.
  // With "/startup" the window is never shown (the caller shows it otherwise).
  void Startup();

  // Switches the visible page; leaving Options asks whether to save it first (Cancel,
  // or invalid input on Yes, keeps the current page). Raises std::runtime_error
  // when a page cannot be shown; the current page is then unchanged.
  void ShowWorkSpace(TWorkSpacePage page);
  TWorkSpacePage CurrentPage() const { return m_currentPage; }

  void miScheduleClick();
  void miNewJobWizardClick();
  void miRestoreWizardClick();
  // Imports sessions from a media file the user picks (Restore page, Restore Wizard).
  void miLoadBackupClick();
  // Imports sessions from a job's off-site copy, fetched first (Restore page).
  void miFetchOffsiteClick();
  void miOpenClick();
  // The main window to the tray (the whole program steps aside while a run goes on).
  void MinimizeToTray();

  // Set by the program: cancels the runs still going on and returns once they have
  // ended. An accepted close request calls it before config.dat is written, so the
  // file holds what the runs did.
  std::function<void()> EndRuns;

  TBackupManager& Manager() { return *m_manager; }
  QSystemTrayIcon* TrayIcon() const { return m_tray; }
  TfraQuickStart* QuickStartPage() const { return m_fraQuickStart; }
  TfraBackup* BackupPage() const { return m_fraBackup; }
  TfraRestore* RestorePage() const { return m_fraRestore; }
  TfraOptions* OptionsPage() const { return m_fraOptions; }
  TfraAbout* AboutPage() const { return m_fraAbout; }
  bool StartedHidden() const { return m_startedHidden; }
  // The size the window opens at when it has none saved: room for the lists,
  // within the screen.
  QSize DefaultSize() const;

 signals:
  // The close request was accepted and config.dat written: the program may end.
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QWidget* BuildToolBar();
  QWidget* BuildBottomBar();
  // The saved size and place (window.ini beside config.dat), else DefaultSize()
  // centred on the screen.
  void PlaceWindow();
  void SaveWindowPlace();
  void CreateTrayIcon();
  void CreatePages();
  void ToolBarClick(TWorkSpacePage page);
  void leftAboutButtonClick();
  TfraWorkSpacePage* PageWidget(TWorkSpacePage page) const;
  bool LeaveOptions();

  TdmMain& m_dm;
  std::unique_ptr<TBackupManager> m_manager;
  TWorkSpacePage m_currentPage = TWorkSpacePage::wpNone;
  bool m_startedHidden = false;
  bool m_closing = false;  // a close request is being carried out

  QWidget* m_workSpace = nullptr;
  QButtonGroup* m_toolButtons = nullptr;
  QSystemTrayIcon* m_tray = nullptr;
  QTimer* m_schedulerTimer = nullptr;
  TfraQuickStart* m_fraQuickStart = nullptr;
  TfraBackup* m_fraBackup = nullptr;
  TfraRestore* m_fraRestore = nullptr;
  TfraOptions* m_fraOptions = nullptr;
  TfraAbout* m_fraAbout = nullptr;
};

}  // namespace qb::ui
