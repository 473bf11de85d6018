// quillbay: the desktop program.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <iostream>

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

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("quillbay");
  QApplication::setDesktopFileName("quillbay");
  qb::ui::ApplyDesktopLook();
  QApplication::setWindowIcon(qb::ui::AppIcon());
  // The program lives on in the tray while no window is open; it ends when the
  // main window's close request is accepted.
  QApplication::setQuitOnLastWindowClosed(false);

  std::string error;
  auto options = qb::ui::ParseArguments(QApplication::arguments().mid(1), error);
  if (!options) {
    std::cerr << "quillbay: " << error << "\nUsage: quillbay [--data-dir DIR] [/startup]\n";
    return 2;
  }
  options->PluginFolders = qb::DefaultPluginFolders();

  qb::ui::TAppShell shell(std::move(*options));
  QObject::connect(&shell, &qb::ui::TAppShell::Finished, &app, &QApplication::quit,
                   Qt::QueuedConnection);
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
