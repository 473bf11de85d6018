// quillbay-cli: the command-line front end over the same core as the desktop program.

#include <CLI/CLI.hpp>

#include <iostream>

#include "cli/Commands.h"

int main(int argc, char** argv) {
  CLI::App app{"Quillbay backup manager, command-line tool", "quillbay-cli"};
  app.require_subcommand(1);
  qb::cli::GlobalOptions global;
  app.add_option("--data-dir", global.dataDir, "Folder of config.dat and log.txt");
  app.add_flag("--no-wait", global.noWait,
               "Fail at once instead of waiting while another backup or restore holds the media file");
  int exitCode = qb::cli::kOk;
  qb::cli::AddJobsCommands(app, global, exitCode);
  qb::cli::AddBurnCommands(app, global, exitCode);
  qb::cli::AddBackupCommands(app, global, exitCode);
  qb::cli::AddJobCommands(app, global, exitCode);
  qb::cli::AddDaemonCommands(app, global, exitCode);
  qb::cli::AddLogCommands(app, global, exitCode);
  qb::cli::AddMediaCommands(app, global, exitCode);
  qb::cli::AddContainerCommands(app, global, exitCode);
  qb::cli::AddSettingsCommands(app, global, exitCode);
  qb::cli::AddFtpCommands(app, global, exitCode);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return qb::cli::kUsage;
  }
  return exitCode;
}
