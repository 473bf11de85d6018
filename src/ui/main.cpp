// quillbay: the desktop program.

#include <QApplication>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "engine/BackupEngine.h"
#include "model/Messages.h"
#include "plugins/PluginLoader.h"
#include "ui/AppShell.h"
#include "ui/Icons.h"
#include "ui/QtRunHost.h"
#ifdef QB_UI_HAVE_MEDIA
#include "engine/media/BackupMedia.h"
#endif

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("quillbay");
  QApplication::setDesktopFileName("quillbay");
  QApplication::setStyle(QStyleFactory::create("Fusion"));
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
  const int code = QApplication::exec();
  if (shell.HasRunningJobs()) {
    // Runs still going on end with the process; their threads are not waited for.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}
