// quillbay-cli: the command-line front end over the same core as the desktop program.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "cli/Commands.h"

namespace {

// Edit distance (insertions, deletions, substitutions, swaps of neighbours).
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The option `name` of `app` or of a parent (global options stand after the
// command too), or nullptr.
const CLI::Option* FindOption(const CLI::App* app, const std::string& name) {
  for (; app; app = app->get_parent())
    if (const CLI::Option* opt = app->get_option_no_throw(name)) return opt;
  return nullptr;
}

// When the command line names a command that does not exist where a command
// name must stand (top level, or below a command group such as "container"),
// says so on stderr with the closest command name and returns true.
bool ReportUnknownCommand(CLI::App& app, int argc, char** argv) {
  CLI::App* current = &app;
  std::string prefix;  // the command groups named so far, "container "
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") return false;
    if (word.size() > 1 && word[0] == '-') {
      // An option: skip its value when it takes one and it is not attached.
      const std::string name = word.substr(0, word.find('='));
      const CLI::Option* opt = FindOption(current, name);
      if (opt && word.find('=') == std::string::npos && opt->get_type_size() > 0) ++i;
      continue;
    }
    // The named subcommands (option groups are nameless ones).
    const auto subcommands = current->get_subcommands([](CLI::App* sub) { return !sub->get_name().empty(); });
    if (subcommands.empty()) return false;  // a command's own arguments follow
    CLI::App* next = nullptr;
    for (CLI::App* sub : subcommands)
      if (sub->check_name(word)) next = sub;
    if (next) {
      prefix += word + " ";
      current = next;
      continue;
    }
    std::string best;
    size_t bestDistance = 0;
    for (CLI::App* sub : subcommands) {
      const size_t d = Distance(word, sub->get_name());
      if (best.empty() || d < bestDistance) {
        best = sub->get_name();
        bestDistance = d;
      }
    }
    std::cerr << "quillbay-cli: unknown command '" << prefix << word << "'";
    if (bestDistance <= std::max<size_t>(2, word.size() / 3)) {
      std::cerr << "; did you mean '" << prefix << best << "'?\n";
    } else {
      std::cerr << "; the commands" << (prefix.empty() ? "" : " of '" + prefix.substr(0, prefix.size() - 1) + "'")
                << " are:";
      for (CLI::App* sub : subcommands) std::cerr << " " << sub->get_name();
      std::cerr << "\n";
    }
    std::cerr << "Run 'quillbay-cli " << prefix << "--help' for more information.\n";
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Quillbay backup manager, command-line tool", "quillbay-cli"};
  app.require_subcommand(1);
  // Set before the commands are added, so that each of them inherits it: the
  // global options are taken after the command too (quillbay-cli jobs --data-dir D),
  // and every --help ends with the exit codes.
  app.fallthrough();
  app.footer(qb::cli::kExitCodesHelp);
  app.set_version_flag("--version", std::string("quillbay-cli ") + QB_CLI_VERSION, "Print the version and exit");
  qb::cli::GlobalOptions global;
  app.add_option("--data-dir", global.dataDir, "Folder of config.dat and log.txt (before or after the command)");
  app.add_flag("--no-wait", global.noWait,
               "Fail at once instead of waiting while another backup or restore holds the media file (before or "
               "after the command)");
  int exitCode = qb::cli::kOk;
  qb::cli::AddJobsCommands(app, global, exitCode);
  qb::cli::AddBurnCommands(app, global, exitCode);
  qb::cli::AddBackupCommands(app, global, exitCode);
  qb::cli::AddJobCommands(app, global, exitCode);
  qb::cli::AddDaemonCommands(app, global, exitCode);
  qb::cli::AddLogCommands(app, global, exitCode);
  qb::cli::AddMediaCommands(app, global, exitCode);
  qb::cli::AddForgetCommands(app, global, exitCode);
  qb::cli::AddContainerCommands(app, global, exitCode);
  qb::cli::AddSettingsCommands(app, global, exitCode);
  qb::cli::AddFtpCommands(app, global, exitCode);
  qb::cli::AddFetchCommands(app, global, exitCode);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    if (ReportUnknownCommand(app, argc, argv)) return qb::cli::kUsage;
    app.exit(e);
    return qb::cli::kUsage;
  }
  return exitCode;
}
