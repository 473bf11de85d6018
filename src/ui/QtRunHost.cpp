/*
 * Runs each engine request on the GUI thread and keeps one progress window per run, keyed by the
 * run's progress object. Start, update and finish calls find that window through KeyOf, so a run
 * must keep the same key throughout. Prompts go through AskWith, which uses a spare dialog while
 * the shared one is still open, and through AskWithPrompt, which lists the dialog so SetUnattended
 * can reject it. Unattended, prompts answer "cancel", errors go to the error stream and burning
 * fails.
 */
#include "ui/QtRunHost.h"

#include <QApplication>
#include <QDialog>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <iostream>

#include "model/BackupManager.h"
#include "model/Messages.h"
#include "model/Utils.h"
#include "ui/DataModule.h"
#include "ui/DesktopNotifier.h"
#include "ui/FormHelpers.h"
#include "ui/InsertMedia.h"
#include "ui/LogViewer.h"
#include "ui/MessageBoxes.h"
#include "ui/OverwriteMedia.h"
#include "ui/PasswordPrompt.h"
#include "ui/ProgressWindow.h"

#ifdef QB_UI_HAVE_BURNING
#include "engine/burn/BurnTexts.h"
#include "ui/burning/BurningDialog.h"
#endif

namespace qb::ui {

#ifndef QB_UI_HAVE_BURNING
// Built without the dialog's library: none is ever made, but the member that would
// own it needs a complete type.
class TfBurning : public QDialog {};
#endif

namespace {

// The shared prompt when it is free; a private one while another run's question
// is still open (two runs may ask at the same time).
template <class Dialog, class... Args>
bool AskWith(Dialog& shared, const std::function<bool(Dialog&)>& ask, Args&&... args) {
  // The shared dialog is visible only while an earlier Ask is still inside its event loop further
  // up this thread's stack; the spare is built from args and destroyed when this returns.
  if (!shared.isVisible()) return ask(shared);
  Dialog spare(std::forward<Args>(args)...);
  return ask(spare);
}

}  // namespace

TQtRunHost::TQtRunHost(TdmMain& dm, QObject* parent) : QObject(parent), m_dm(dm) { setObjectName("RunHost"); }

TQtRunHost::~TQtRunHost() {
  // The windows are held only through QPointer; data() is null for a window that has already
  // deleted itself, and deleting null does nothing.
  for (auto& [key, window] : m_windows) delete window.data();
}

const void* TQtRunHost::KeyOf(const TRunInfo& run) {
  // Without a progress object the key is the TRunInfo's own address, so the same object must be
  // passed to start, update and finish for the window to be found again.
  return run.Progress ? static_cast<const void*>(run.Progress.get()) : static_cast<const void*>(&run);
}

void TQtRunHost::OnGuiThread(const std::function<void()>& work) {
  if (QThread::currentThread() == thread()) {
    work();
    return;
  }
  std::exception_ptr failure;
  QMetaObject::invokeMethod(
      this,
      [&] {
        // The count rises only while queued work runs, so CallsInProgress counts engine threads
        // held up right now, not direct calls made on the GUI thread.
        ++m_callsInProgress;
        try {
          work();
        } catch (...) {
          // Caught on the GUI thread so it does not escape into Qt's event dispatch; it is raised
          // again below in the engine thread once the blocking call has returned.
          failure = std::current_exception();
        }
        --m_callsInProgress;
      },
      Qt::BlockingQueuedConnection);
  if (failure) std::rethrow_exception(failure);
}

void TQtRunHost::SetUnattended(bool unattended) {
  m_unattended = unattended;
  if (!unattended) return;
  // Each prompt's Ask returns "cancel" once its event loop gets control back.
  const auto open = m_openPrompts;
  // The loop runs over a copy so prompts leaving m_openPrompts cannot disturb it; null QPointers
  // are dialogs that are already gone.
  for (const QPointer<QDialog>& prompt : open)
    if (prompt) prompt->reject();
}

bool TQtRunHost::AskWithPrompt(QDialog& dialog, const std::function<bool()>& ask) {
  KeepAboveRunWindows(&dialog);  // a run's prompt shows above its progress window
  m_openPrompts.emplace_back(&dialog);
  const auto forget = qScopeGuard([&] {
    // The guard removes the dialog however ask ends, an exception included, so the list never
    // keeps a prompt that is no longer asking.
    m_openPrompts.erase(std::remove(m_openPrompts.begin(), m_openPrompts.end(), &dialog), m_openPrompts.end());
  });
  return ask();
}

TfProgress* TQtRunHost::ProgressWindow(const TRunInfo& run) const {
  auto it = m_windows.find(KeyOf(run));
  return it == m_windows.end() ? nullptr : it->second.data();
}

void TQtRunHost::StartProgress(const TRunInfo& run) {
  OnGuiThread([&] {
    // Forget windows that the user has closed since.
    for (auto it = m_windows.begin(); it != m_windows.end();) it = it->second ? std::next(it) : m_windows.erase(it);
    QPointer<TfProgress>& slot = m_windows[KeyOf(run)];
    // A window still alive under the same key is reused and restarted by StartRun rather than
    // replaced.
    if (!slot) slot = new TfProgress(m_dm.LogViewer());
    slot->StartRun(run);
    const TBackupManager* manager = m_dm.Manager;
    // The manager's option alone does nothing when the main window has not set
    // MinimizeApplication.
    if (manager && manager->MinimizeApplication && MinimizeApplication) MinimizeApplication();
    if (manager && manager->MinimizeCurrentBackupRestoreForm) slot->MinimizeToTray();
  });
}

void TQtRunHost::UpdateProgress(const TRunInfo& run) {
  OnGuiThread([&] {
    if (TfProgress* window = ProgressWindow(run)) window->Refresh();
  });
}

void TQtRunHost::FinishProgress(const TRunInfo& run, const std::vector<std::string>& report, bool showSummary) {
  OnGuiThread([&] {
    // Nobody started a scheduled run, so nobody may be looking: its errors are
    // told on the desktop as well as in its window.
    if (m_notifier && run.Scheduled && run.Job && EndedWithErrors(run.Result)) {
      QString text = QString::fromUtf8(msg::JobEndedWithErrors);
      text.replace("%s", QString::fromStdString(run.Job->Name));
      m_notifier->Notify(QString::fromUtf8(msg::AppTitle), text);
    }
    TfProgress* window = ProgressWindow(run);
    // A run whose window is gone still gets the desktop notice above but nothing else.
    if (!window) return;
    window->FinishRun(report, run.Result);
    const TBackupManager* manager = m_dm.Manager;
    // Under the same option the window went to the tray at start, so it is brought back to show
    // the result.
    if (manager && manager->MinimizeCurrentBackupRestoreForm) window->RestoreFromTray();
    if (manager && (manager->MinimizeApplication || manager->MinimizeCurrentBackupRestoreForm))
      QApplication::alert(window);
    // The report opens after this call returns, so the run ends while it is read.
    if (showSummary && !m_unattended)
      QTimer::singleShot(0, window, [window] {
        // The window is the timer's context, so nothing runs if the window is deleted first;
        // Running() is true again if a new run reused the window before the timer fired.
        if (!window->Running()) window->ShowReport();
      });
  });
}

void TQtRunHost::ShowError(const std::string& text) {
  OnGuiThread([&] {
    // Unattended, the text goes to the error stream with the program's prefix instead of a box
    // nobody would close.
    if (m_unattended)
      std::cerr << "quillbay: " << text << std::endl;
    else
      ShowErrorBox(text);
  });
}

bool TQtRunHost::AskOverwriteMedia(std::string& fileName) {
  bool answer = false;
  OnGuiThread([&] {
    // Unattended, answer stays false, which the engine receives as "cancel".
    if (m_unattended) return;
    auto selector = [this](std::string& name) { return m_dm.SelectMediaFile(name); };
    std::function<bool(TfOverwriteMedia&)> ask = [&](TfOverwriteMedia& d) {
      return AskWithPrompt(d, [&] { return d.Ask(fileName); });
    };
    // The selector is the data module's media file chooser; it goes to the constructor of the
    // spare dialog, which is built only when the shared one is busy.
    answer = AskWith(m_dm.OverwriteMedia(), ask, TMediaFileSelector(selector));
  });
  return answer;
}

bool TQtRunHost::AskInsertMedia(std::string& fileName) {
  bool answer = false;
  OnGuiThread([&] {
    if (m_unattended) return;
    auto selector = [this](std::string& name) { return m_dm.SelectMediaFile(name); };
    std::function<bool(TfInsertMedia&)> ask = [&](TfInsertMedia& d) {
      return AskWithPrompt(d, [&] { return d.Ask(fileName); });
    };
    answer = AskWith(m_dm.InsertMedia(), ask, TMediaFileSelector(selector));
  });
  return answer;
}

bool TQtRunHost::AskMediaPassword(std::string& fileName, std::string& md5Text) {
  bool answer = false;
  OnGuiThread([&] {
    if (m_unattended) return;
    std::string typed;
    std::function<bool(TfPasswordPrompt&)> ask = [&](TfPasswordPrompt& d) {
      return AskWithPrompt(d, [&] { return d.Ask(fileName, typed); });
    };
    answer = AskWith(m_dm.PasswordPrompt(), ask);
    // Only the digest text leaves this call: the typed password goes through MD5String and
    // MD5Print, and the local copy ends with the lambda.
    if (answer) md5Text = MD5Print(MD5String(typed));
  });
  return answer;
}

void TQtRunHost::RunOnMainThread(const std::function<void()>& work) { OnGuiThread(work); }

TBurnOutcome TQtRunHost::ShowBurning(const TRunInfo& run, const std::string& mediaFile, bool dvd) {
  TBurnOutcome result;
  auto notBurned = [&result](const std::string& why) {
    result.Failed = true;
    result.Reason = msg::MediaNotBurned + why;
  };
  OnGuiThread([&] {
    // Nothing is shown unattended; the outcome names the absence of anyone to burn.
    if (m_unattended) return notBurned(msg::NobodyToBurn);
#ifdef QB_UI_HAVE_BURNING
    // Made on first use and kept for later hand-overs; it is destroyed with the host.
    if (!m_burning) m_burning = std::make_unique<TfBurning>();
    TfBurning& dialog = *m_burning;
    // Another run's hand-over is open further up this thread's stack.
    if (dialog.isVisible()) return notBurned(msg::BurningWindowBusy);
    // Going unattended rejects the dialog, which stops a running burn first; the
    // dialog closes once that burn has ended.
    const QMetaObject::Connection closeWhenStopped =
        connect(&dialog, &TfBurning::OperationFinished, &dialog, [this, &dialog] {
          // This connection lives for this hand-over only. When SetUnattended rejects a busy
          // dialog, reject only aborts the burn; the end of that burn rejects it again, now idle,
          // so exec returns.
          if (m_unattended) dialog.reject();
        });
    const auto disconnectAfter = qScopeGuard([&] { disconnect(closeWhenStopped); });
    std::optional<int> burn;
    // Listing the dialog as an open prompt lets SetUnattended reject it; the returned true is not
    // used.
    AskWithPrompt(dialog, [&] {
      burn = dialog.ShowBurning(ProgressWindow(run), QString::fromStdString(mediaFile), dvd);
      return true;
    });
    // An unusable burner is reported with its own reason first, then a hand-over with no burn at
    // all, then a failed burn with its code and the component's text for that code.
    if (!dialog.BurningAvailable()) return notBurned(dialog.UnavailableReason().toStdString());
    if (!burn) return notBurned(msg::NoBurnMade);
    if (*burn != brOk)
      return notBurned(burntext::BurningFailed + std::to_string(*burn) + " (" + dialog.Burner().GetText(*burn) + ").");
#else
    (void)run, (void)mediaFile, (void)dvd;
    // Without the burning dialog every hand-over ends as not burned.
    notBurned(msg::BuiltWithoutBurning);
#endif
  });
  return result;
}

}  // namespace qb::ui
