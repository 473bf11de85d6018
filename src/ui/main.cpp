// quillbay: the desktop program.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "engine/BackupEngine.h"
#include "model/Messages.h"
#include "plugins/PluginLoader.h"
#include "ui/AppShell.h"
#include "ui/DesktopLook.h"
#include "ui/Icons.h"
#include "ui/QtRunHost.h"
#ifdef QB_UI_HAVE_MEDIA
#include "engine/media/BackupMedia.h"
#endif

namespace {

constexpr const char* kUsage = "Usage: quillbay [--data-dir DIR] [/startup]\n";

// --help and --version are answered before Qt starts, so they work without a
// display (the manual page is made from them at build time). Returns the exit
// code when one of them was given, -1 otherwise. The value of --data-dir is
// skipped, so a data folder named "--help" still starts the program.
int AnswerInformationRequest(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--data-dir") {
      ++i;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage
                << "Quillbay backup manager, desktop program: defines backup jobs, runs them on a\n"
                   "schedule or on demand, and restores sessions, folders or single files.\n"
                   "\n"
                   "Options:\n"
                   "  --data-dir DIR  Folder of config.dat and log.txt (default:\n"
                   "                  $XDG_CONFIG_HOME/quillbay, else ~/.config/quillbay)\n"
                   "  /startup        Start in the tray without the main window and run the\n"
                   "                  start-up job, as the log-on entry does\n"
                   "  -h, --help      Print this help and exit\n"
                   "  --version       Print the version and exit\n"
                   "\n"
                   "Qt's own options (such as -platform NAME) are accepted too.\n"
                   "The command-line tool quillbay-cli works on the same data folder.\n";
      return 0;
    } else if (arg == "--version") {
      std::cout << "quillbay " << QB_VERSION_TEXT << "\n";
      return 0;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int code = AnswerInformationRequest(argc, argv); code >= 0) return code;
  QApplication app(argc, argv);
  QApplication::setApplicationName("quillbay");
  // The desktop entry's name without ".desktop": the desktop shell matches the
  // windows to it.
  QApplication::setDesktopFileName(QB_APP_ID);
  qb::ui::ApplyDesktopLook();
  QApplication::setWindowIcon(qb::ui::AppIcon());
  // The program lives on in the tray while no window is open; it ends when the
  // main window's close request is accepted.
  QApplication::setQuitOnLastWindowClosed(false);

  std::string error;
  auto options = qb::ui::ParseArguments(QApplication::arguments().mid(1), error);
  if (!options) {
    std::cerr << "quillbay: " << error << "\n" << kUsage;
    return 2;
  }
  options->PluginFolders = qb::DefaultPluginFolders();

  qb::ui::TAppShell shell(std::move(*options));
  QObject::connect(&shell, &qb::ui::TAppShell::Finished, &app, &QApplication::quit, Qt::QueuedConnection);
  // Runs report to the windows of this program.
  qb::InstallBackupEngine(shell.RunHost());
#ifdef QB_UI_HAVE_MEDIA
  qb::InstallBackupMediaFactory();
#endif
  shell.Start();
  // The shell ends the runs when the main window closes, when the desktop session
  // ends and when the event loop is about to return.
  const int code = QApplication::exec();
  if (shell.HasRunningJobs()) {
    // Not reached while the shell ends the runs at aboutToQuit; should a run stay,
    // it ends with the process rather than outlive the objects it reports to.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  // The runs have handed back their jobs; their threads are leaving.
  qb::TBackupEngine::WaitForAllRuns();
  return code;
}
