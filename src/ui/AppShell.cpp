/*
 * Builds and wires the desktop program's objects and makes sure runs end before the program does.
 * ParseArguments pulls out the data folder option. The constructor creates the data module first,
 * because the run host and notice host hold references to it, and hooks the application's quit and
 * session signals. Start creates the main window with the manager's options and connects the
 * window's callbacks to the hosts. EndRuns cancels engines and pumps events until only runs stuck
 * in a nested call remain, and SaveQuietly writes the settings, sending any failure to standard
 * error.
 */
#include "ui/AppShell.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <iostream>

#include "model/BackupManager.h"
#include "model/NoticeHost.h"
#include "ui/BackupMain.h"
#include "ui/DataModule.h"
#include "ui/DesktopNotifier.h"
#include "ui/QtNoticeHost.h"
#include "ui/QtRunHost.h"

namespace qb::ui {

// Example: ["--data-dir", "/tmp/q", "/startup"] gives DataDir /tmp/q and Arguments ["/startup"].
// The value after a bare flag is taken as it stands, even if it begins with a dash, and a later
// occurrence of the option replaces an earlier one.
std::optional<TAppShellOptions> ParseArguments(const QStringList& arguments, std::string& error) {
  TAppShellOptions options;
  const QString flag = "--data-dir";
  for (int i = 0; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    if (arg == flag) {
      if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
        error = "--data-dir needs a folder";
        return std::nullopt;
      }
      options.DataDir = arguments[++i].toStdString();
    } else if (arg.startsWith(flag + "=")) {
      const QString value = arg.mid(flag.size() + 1);
      if (value.isEmpty()) {
        error = "--data-dir needs a folder";
        return std::nullopt;
      }
      options.DataDir = value.toStdString();
    } else {
      options.Arguments.push_back(arg.toStdString());
    }
  }
  return options;
}

// Creation order matters: the run host and notice host take the data module by reference, and the
// notifier is given to the run host as a pointer.
TAppShell::TAppShell(TAppShellOptions options) : m_options(std::move(options)) {
  m_dm = std::make_unique<TdmMain>();
  m_notifier = std::make_unique<TDesktopNotifier>();
  m_runHost = std::make_unique<TQtRunHost>(*m_dm);
  m_runHost->SetNotifier(m_notifier.get());
  m_noticeHost = std::make_unique<TQtNoticeHost>(*m_dm);
  SetNoticeHost(m_noticeHost.get());
  // Direct connections: the handlers must have finished when the signal returns.
  connect(
      qApp, &QCoreApplication::aboutToQuit, this,
      [this] {
        // The main window's close ended its runs; these started or stayed since.
        if (EndRuns()) SaveQuietly();
      },
      Qt::DirectConnection);
#ifndef QT_NO_SESSIONMANAGER
  // Session end ends the runs and saves whether or not any run was going on, unlike aboutToQuit.
  connect(
      qGuiApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { CommitSessionData(); },
      Qt::DirectConnection);
#endif
}

// The notice host is uninstalled first so the model cannot reach it while the rest is being
// destroyed. The window is then destroyed before the run host, and the run host before the notice
// host, notifier and data module.
TAppShell::~TAppShell() {
  SetNoticeHost(nullptr);
  m_main.reset();
  m_runHost.reset();
}

void TAppShell::Start() {
  TManagerOptions managerOptions;
  managerOptions.DataDir = m_options.DataDir;
  managerOptions.Arguments = m_options.Arguments;
  managerOptions.PluginFolders = m_options.PluginFolders;
  // The desktop may ask the user to unlock the keyring.
  managerOptions.KeyringPrompt = true;
  // The hooks below are set before Startup, because Startup can already run the startup job and
  // begin the scheduler.
  m_main = std::make_unique<TfBackupMain>(*m_dm, std::move(managerOptions));
  m_runHost->MinimizeApplication = [this] { m_main->MinimizeToTray(); };
  m_main->EndRuns = [this] { EndRuns(); };
  connect(m_main.get(), &TfBackupMain::Closed, this, &TAppShell::Finished);
  m_main->Startup();
  // Startup creates the tray icon, so the notifier can only be given it afterwards.
  m_notifier->SetTrayIcon(m_main->TrayIcon());
  if (!m_main->StartedHidden()) m_main->show();
}

bool TAppShell::HasRunningJobs() const { return RunningJobs() > 0; }

// A job counts as running while its Engine pointer is set. Before Start there is no window and so
// no jobs.
int TAppShell::RunningJobs() const {
  if (!m_main) return 0;
  const auto& jobs = m_main->Manager().Jobs;
  return static_cast<int>(
      std::count_if(jobs.begin(), jobs.end(), [](const auto& job) { return job->Engine != nullptr; }));
}

bool TAppShell::EndRuns() {
  if (!HasRunningJobs()) return false;
  const bool wasUnattended = m_runHost->Unattended();
  m_runHost->SetUnattended(true);
  // Nothing new starts from the main window while it waits.
  const bool wasEnabled = m_main->isEnabled();
  m_main->setEnabled(false);
  // Each engine call is an event of this thread; so is every change of a job's
  // Engine. Runs that start meanwhile (the scheduler) are cancelled too.
  while (RunningJobs() > m_runHost->CallsInProgress()) {
    for (const auto& job : m_main->Manager().Jobs)
      if (job->Engine) job->Engine->Cancel();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  // The earlier enabled and unattended states are restored, so a nested caller finds them as it
  // left them.
  m_main->setEnabled(wasEnabled);
  m_runHost->SetUnattended(wasUnattended);
  return true;
}

void TAppShell::CommitSessionData() {
  EndRuns();
  SaveQuietly();
}

// Only std::exception is caught. The message goes to standard error because no one may be there to
// read a box.
void TAppShell::SaveQuietly() {
  if (!m_main) return;
  try {
    m_main->Manager().Save();
  } catch (const std::exception& e) {
    std::cerr << "quillbay: " << e.what() << std::endl;
  }
}

}  // namespace qb::ui
