#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "engine/RunHost.h"

class QDialog;

namespace qb::ui {

class IDesktopNotifier;
class TdmMain;
class TfBurning;
class TfProgress;

// The desktop program's run host. Engine threads call it; each call runs on the GUI
// thread while the engine thread waits (a blocking queued call), so windows and
// model objects are touched on the GUI thread only. Calls made on the GUI thread
// itself run directly. The GUI thread never waits for an engine: progress is
// sampled from TRunProgress by each progress window's timer.
//
// REQUIRES: lives on the GUI thread and outlives every run that uses it; the GUI
// thread keeps processing events while runs are going on.
class TQtRunHost : public QObject, public IRunHost {
  Q_OBJECT
 public:
  explicit TQtRunHost(TdmMain& dm, QObject* parent = nullptr);
  ~TQtRunHost() override;

  // Minimises the whole program (the main window to the tray); set by the main window.
  std::function<void()> MinimizeApplication;

  void StartProgress(const TRunInfo& run) override;
  void UpdateProgress(const TRunInfo& run) override;
  void FinishProgress(const TRunInfo& run, const std::vector<std::string>& report, bool showSummary) override;
  void ShowError(const std::string& text) override;
  bool AskOverwriteMedia(std::string& fileName) override;
  bool AskInsertMedia(std::string& fileName) override;
  bool AskMediaPassword(std::string& fileName, std::string& md5Text) override;
  void RunOnMainThread(const std::function<void()>& work) override;
  // The burning dialog, made at the first hand-over and kept for the next ones;
  // the progress window of the run steps back while it is open. Unattended, or
  // while the dialog serves another run, the media file is not burned.
  TBurnOutcome ShowBurning(const TRunInfo& run, const std::string& mediaFile, bool dvd) override;

  // Where a scheduled backup that ended with errors is told about (see
  // EndedWithErrors); null, the start: nowhere. Not owned; outlives every run.
  void SetNotifier(IDesktopNotifier* notifier) { m_notifier = notifier; }

  // The progress window of a run still known to the host, or null.
  TfProgress* ProgressWindow(const TRunInfo& run) const;

  // While set, nobody is there to answer (the program or the session is ending):
  // prompts answer "cancel" without being shown, errors go to the error stream
  // instead of a box, and a finished run's report is not opened. Setting it
  // rejects the prompts that are open.
  void SetUnattended(bool unattended);
  bool Unattended() const { return m_unattended; }
  // Engine calls the GUI thread is carrying out right now. Each one holds its
  // run's thread: code running further up the GUI thread's stack (inside a
  // prompt's event loop) cannot see those runs end.
  int CallsInProgress() const { return m_callsInProgress; }

 private:
  // Runs `work` on the GUI thread and waits; an exception it raises is raised again
  // in the caller's thread.
  void OnGuiThread(const std::function<void()>& work);
  // Runs `ask` with `dialog` listed as an open prompt.
  bool AskWithPrompt(QDialog& dialog, const std::function<bool()>& ask);
  static const void* KeyOf(const TRunInfo& run);

  TdmMain& m_dm;
  IDesktopNotifier* m_notifier = nullptr;
  std::map<const void*, QPointer<TfProgress>> m_windows;
  std::vector<QPointer<QDialog>> m_openPrompts;
  std::unique_ptr<TfBurning> m_burning;
  bool m_unattended = false;
  int m_callsInProgress = 0;
};

}  // namespace qb::ui
