#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/RateMeter.h"
#include "engine/RunHost.h"

class QAction;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;
class QTimer;

namespace qb::ui {

class TfLogViewer;

// The window of one run: what the engine publishes, "&Cancel" while it runs and
// the report afterwards. Made per run by the run host; deletes itself when closed
// after the run. GUI thread only.
class TfProgress : public QWidget {
  Q_OBJECT
 public:
  explicit TfProgress(TfLogViewer& viewer);
  ~TfProgress() override;

  // Run start: caption, cleared values and counters, buttons, shown and centred,
  // the busy indicator and the sampling timer running.
  void StartRun(const TRunInfo& run);
  // Puts the run's values into the controls; a control changes only when its text
  // differs.
  void Refresh();
  // Run end: the busy indicator stops, the report is kept for "&Report", "&Close"
  // replaces "&Cancel". The run's Cancel is dropped (the engine may be gone). The
  // status says how the run ended (EndText); the bars stay where the run left
  // them, and unless it simply ended "Done ..." the report button is the default.
  void FinishRun(std::vector<std::string> report, const TRunResult& result = {});
  // How a run ended, in words: "Canceled", "Failed: REASON", "Done, N files not
  // saved" (restored, for a restore), "Done, the media file was not uploaded" (burned), or
  // "Done ...".
  static QString EndText(const TRunResult& result, bool restore);

  // "&Minimize": the window's own tray icon appears and the window goes away.
  void MinimizeToTray();
  // "&Restore": the tray icon goes and the window comes back.
  void RestoreFromTray();
  // "&Report": the kept report in the report viewer, modally.
  void ShowReport();

  bool Running() const { return m_running; }
  const std::vector<std::string>& Report() const { return m_report; }
  QSystemTrayIcon* TrayIcon() const { return m_tray; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildControls();
  void cmdCancelClick();

  TfLogViewer& m_viewer;
  std::shared_ptr<TRunProgress> m_progress;
  std::function<void()> m_cancel;
  std::vector<std::string> m_report;
  bool m_running = false;
  bool m_restore = false;  // the run is a restore
  QElapsedTimer m_clock;   // since the run started
  TRateMeter m_rate;

  QLineEdit* m_mediaName = nullptr;
  QLineEdit* m_status = nullptr;
  QProgressBar* m_busy = nullptr;
  QProgressBar* m_fileBar = nullptr;
  QProgressBar* m_mediaBar = nullptr;
  QLineEdit* m_processing = nullptr;
  QLineEdit* m_processedFiles = nullptr;
  QLineEdit* m_estimatedFiles = nullptr;
  QLineEdit* m_processedBytes = nullptr;
  QLineEdit* m_estimatedBytes = nullptr;
  QLineEdit* m_rateText = nullptr;  // bytes per second over the last seconds
  QLineEdit* m_timeLeft = nullptr;  // at that rate
  QPushButton* m_cmdReport = nullptr;
  QPushButton* m_cmdMinimize = nullptr;
  QPushButton* m_cmdCancel = nullptr;
  QPushButton* m_cmdClose = nullptr;
  QSystemTrayIcon* m_tray = nullptr;
  QAction* m_miRestore = nullptr;
  QTimer* m_sampler = nullptr;
};

}  // namespace qb::ui
