#pragma once

#include <QObject>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qb::ui {

class TDesktopNotifier;
class TdmMain;
class TfBackupMain;
class TQtNoticeHost;
class TQtRunHost;

struct TAppShellOptions {
  // Folder of config.dat and log.txt; empty = the platform's default.
  std::filesystem::path DataDir;
  // What the manager's ParamExists looks at ("/startup").
  std::vector<std::string> Arguments;
  // Where plug-in libraries are searched.
  std::vector<std::filesystem::path> PluginFolders;
};

// Reads the program's arguments (without the program name): "--data-dir DIR" or
// "--data-dir=DIR" sets the data folder; every other argument is kept for
// ParamExists. Returns nothing, with a message in `error`, when the data folder
// option lacks its value.
std::optional<TAppShellOptions> ParseArguments(const QStringList& arguments, std::string& error);

// The desktop program without its event loop: the data module, the hosts through
// which the model and the runs reach the user, and the main window. Tests build
// one per case; main() builds one and runs the event loop.
//
// No run is cut off when the program ends: closing the main window, the end of
// the desktop session (commitDataRequest) and the end of the event loop
// (aboutToQuit) first cancel the runs still going on and wait for them (EndRuns).
//
// REQUIRES: a QApplication exists; one shell at a time (it installs the model's
// notice host).
class TAppShell : public QObject {
  Q_OBJECT
 public:
  explicit TAppShell(TAppShellOptions options);
  ~TAppShell() override;

  // Creates the main window and runs its start-up; shows it unless the program was
  // started with "/startup". Engine factories that need RunHost() are installed
  // before this.
  void Start();

  TdmMain& DataModule() { return *m_dm; }
  TQtRunHost& RunHost() { return *m_runHost; }
  // Tells of scheduled backups that ended with errors; its tray fallback is the
  // main window's icon once Start has made it.
  TDesktopNotifier& Notifier() { return *m_notifier; }
  // Null before Start.
  TfBackupMain* MainWindow() { return m_main.get(); }
  // True while a backup or restore of some job is still going on.
  bool HasRunningJobs() const;

  // Cancels every backup and restore still going on and returns once they have
  // ended, processing the GUI thread's events meanwhile (the runs call into it and
  // wait for it). Nobody is asked anything meanwhile (TQtRunHost::SetUnattended).
  // A run has ended when it has handed its job back (its last call to this
  // thread); its thread may still be leaving (TBackupEngine::WaitForAllRuns).
  // A run whose call this thread is carrying out further down its stack (a prompt
  // that was open when EndRuns was called) cannot end before EndRuns returns: its
  // prompt is rejected and the run cancelled, but not waited for. Returns true
  // when some run was going on. REQUIRES: GUI thread.
  bool EndRuns();
  // The desktop session ends: the runs are ended, then config.dat is written (a
  // failure goes to the error stream; nobody may be there to read a box).
  void CommitSessionData();

 signals:
  // The main window closed after writing config.dat: the program may end.
  void Finished();

 private:
  int RunningJobs() const;
  // Writes config.dat; a failure goes to the error stream.
  void SaveQuietly();

  TAppShellOptions m_options;
  std::unique_ptr<TdmMain> m_dm;
  std::unique_ptr<TDesktopNotifier> m_notifier;  // outlives the run host
  std::unique_ptr<TQtRunHost> m_runHost;
  std::unique_ptr<TQtNoticeHost> m_noticeHost;
  std::unique_ptr<TfBackupMain> m_main;
};

}  // namespace qb::ui
