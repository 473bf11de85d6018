#pragma once

#include <QObject>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qb::ui {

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
  // Null before Start.
  TfBackupMain* MainWindow() { return m_main.get(); }
  // True while a backup or restore of some job is still going on.
  bool HasRunningJobs() const;

 signals:
  // The main window closed after writing config.dat: the program may end.
  void Finished();

 private:
  TAppShellOptions m_options;
  std::unique_ptr<TdmMain> m_dm;
  std::unique_ptr<TQtRunHost> m_runHost;
  std::unique_ptr<TQtNoticeHost> m_noticeHost;
  std::unique_ptr<TfBackupMain> m_main;
};

}  // namespace qb::ui
