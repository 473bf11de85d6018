// `backup` and `restore`: one run of a job on the console.
//
// Exit codes: 0 the run completed without file errors; 3 it completed but some
// files were not backed up or restored, or the upload of the media file failed
// (the report says which); 1 the run failed or could not start; 2 usage; 4
// cancelled by a request to stop (SIGINT, SIGTERM or SIGHUP): the report and the
// log end with the cancel lines, and the media file keeps what was copied.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/JobText.h"
#include "engine/BackupEngine.h"
#include "cli/ConsoleRunHost.h"
#include "engine/PathMapping.h"
#include "model/BackupManager.h"
#include "model/BackupSession.h"
#include "model/NoticeHost.h"
#include "plugins/PluginLoader.h"

#ifdef QB_CLI_HAVE_MEDIA
#include "engine/media/BackupMedia.h"
#endif

namespace qb::cli {

namespace {

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

TManagerOptions ManagerOptionsFor(const GlobalOptions& global) {
  TManagerOptions options;
  if (!global.dataDir.empty()) options.DataDir = global.dataDir;
  options.PluginFolders = DefaultPluginFolders();
  return options;
}

// Holds the process-wide hooks of one run for the command's lifetime.
class RunScope {
 public:
  RunScope(bool showProgress, bool quiet)
      : host({showProgress && !quiet && ::isatty(STDERR_FILENO) == 1, ::isatty(STDIN_FILENO) == 1, stderr, stdin}) {
    SetNoticeHost(&notices);
    InstallBackupEngine(host);
#ifdef QB_CLI_HAVE_MEDIA
    InstallBackupMediaFactory();
#endif
    TConsoleRunHost::InstallInterruptHandler();
  }
  ~RunScope() {
    TBackupEngine::WaitForAllRuns();
    SetEngineFactory(nullptr);
    SetNoticeHost(nullptr);
  }

  // Starts the run with `start`, pumps until it ended and returns its outcome.
  TConsoleRunHost::TFinishedRun Run(TCustomBackupJob& job, const std::function<void()>& start) {
    start();
    if (!job.Engine) {
      if (notices.PasswordMissing())
        throw Failure("The job is protected by a password: give it with --password-stdin.");
      throw Failure(notices.PasswordRejected() ? "" : "The run did not start.");
    }
    host.PumpUntil([&] { return !job.Engine; });
    TBackupEngine::WaitForAllRuns();
    auto finished = host.TakeFinishedRuns();
    if (finished.empty()) throw Failure("The run ended without a result.");
    return finished.back();
  }

  TConsoleNoticeHost notices;
  TConsoleRunHost host;
};

std::string ReadPasswordLine() {
  std::string line;
  if (!std::getline(std::cin, line)) throw Failure("No password on standard input.");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

int ExitCodeOf(const TRunResult& r) {
  if (r.NothingToDo || r.Failed) return kFailed;
  if (r.Cancelled) return kCancelled;
  // The backup itself is done when only its upload or its burn failed.
  if (r.FileErrors > 0 || r.UploadFailed || r.BurnFailed) return kSomeFilesFailed;
  return kOk;
}

// Why a run ended with errors, from its result rather than its report: the job's
// report may leave errors out, and --quiet prints no report at all.
std::string ErrorSummary(const TRunResult& r) {
  if (r.Failed) return r.ErrorText.empty() ? std::string("The backup failed.") : r.ErrorText;
  std::string text;
  if (r.FileErrors > 0)
    text = std::to_string(r.FileErrors) + (r.FileErrors == 1 ? " file was" : " files were") +
           " not backed up or differ from the copy.";
  if (r.UploadFailed) text += std::string(text.empty() ? "" : " ") + "The upload of the media file failed.";
  if (r.BurnFailed) text += std::string(text.empty() ? "" : " ") + "The media file was not burned.";
  return text;
}

void PrintReport(const std::vector<std::string>& report) {
  for (const auto& line : report) std::cout << line << "\n";
  std::cout.flush();
}

// The session IDs of every job of the manager.
std::set<std::string> SessionIdsOf(const TBackupManager& manager) {
  std::set<std::string> ids;
  for (const auto& job : manager.Jobs)
    for (const auto& s : job->Sessions) ids.insert(s->ID);
  return ids;
}

// Records what a run changed in config.dat as it is on disk now, so that changes
// other commands saved meanwhile (another job's backup) are kept: the sessions it
// made are added to its job; the sessions it dropped (an overwrite replaced the
// file they were in) leave whichever job holds them.
void RecordRun(const GlobalOptions& global, const std::string& jobId,
               const std::vector<const TCustomBackupSession*>& made, const std::set<std::string>& dropped) {
  auto fresh = std::make_unique<TBackupManager>(ManagerOptionsFor(global));
  TConfigFileLock lock(fresh->ConfigFileName);
  fresh->Load();
  TCustomBackupJob* job = fresh->FindJob(jobId);
  if (!job && !made.empty())
    throw Failure("The job was removed from config.dat during the run; its new session is not recorded.");
  for (const TCustomBackupSession* m : made) {
    bool present = false;
    for (const auto& s : job->Sessions) present = present || s->ID == m->ID;
    if (present) continue;
    TCustomBackupSession* s = job->NewSession();
    s->ID = m->ID;
    s->Date = m->Date;
    s->MediaFileName = m->MediaFileName;
    s->BackupType = m->BackupType;
  }
  for (const auto& other : fresh->Jobs) {
    other->RemoveSessionsIf([&](const TCustomBackupSession& s) { return dropped.count(s.ID) > 0; });
  }
  fresh->Save();
}

int RunBackup(const GlobalOptions& global, const std::string& jobRef, bool passwordStdin, bool quiet, bool dryRun) {
  RunScope scope(true, quiet);
  auto manager = OpenManager(global);  // a failed load ends the command before any save
  TCustomBackupJob& job = ResolveJob(*manager, jobRef);
  if (passwordStdin) scope.notices.SetPassword(ReadPasswordLine());
  const std::set<std::string> before = SessionIdsOf(*manager);

  auto finished = scope.Run(job, [&] {
    if (dryRun)
      job.DryRun();
    else
      job.Backup(false);
  });

  if (!quiet) PrintReport(finished.Report);
  // The reason of a failed run reaches stderr also when no report is printed or
  // the job's report leaves errors out.
  if (EndedWithErrors(finished.Result) && (quiet || !job.ReportListErrors))
    std::cerr << ErrorSummary(finished.Result) << "\n";
  if (dryRun) return ExitCodeOf(finished.Result);
  const std::set<std::string> after = SessionIdsOf(*manager);
  std::vector<const TCustomBackupSession*> made;
  for (const auto& s : job.Sessions)
    if (!before.count(s->ID)) made.push_back(s.get());
  std::set<std::string> dropped;
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::inserter(dropped, dropped.end()));
  if (!made.empty() || !dropped.empty()) RecordRun(global, job.ID, made, dropped);
  return ExitCodeOf(finished.Result);
}

TCustomBackupSession* SessionById(TCustomBackupJob& job, const std::string& id) {
  for (const auto& s : job.Sessions)
    if (s->ID == id) return s.get();
  throw Failure("The job \"" + job.Name + "\" has no session " + id + ".");
}

// Fills the job's restore selection from the command line.
void SelectForRestore(TCustomBackupJob& job, const std::string& sessionArg, const std::vector<std::string>& items) {
  job.SessionsToRestore.clear();
  for (const auto& s : job.Sessions) s->FilesToRestore.clear();

  // Items naming a container path belong to their session; the others are disk paths.
  std::map<TCustomBackupSession*, std::vector<std::string>> containerItems;
  std::vector<std::string> diskItems;
  for (const auto& item : items) {
    if (!item.empty() && item.front() == '{') {
      size_t close = item.find('}');
      if (close == std::string::npos) throw Failure("\"" + item + "\" is not a path inside a session.");
      containerItems[SessionById(job, item.substr(0, close + 1))].push_back(item);
    } else {
      std::error_code ec;
      std::string path = std::filesystem::absolute(item, ec).lexically_normal().string();
      if (ec) path = item;
      if (item.size() > 1 && item.back() == '/' && path.back() != '/') path += '/';
      diskItems.push_back(path);
    }
  }

  std::vector<TCustomBackupSession*> chosen;
  if (sessionArg == "all") {
    for (const auto& s : job.Sessions) chosen.push_back(s.get());
  } else if (sessionArg == "latest") {
    if (!job.Sessions.empty()) chosen.push_back(job.Sessions.back().get());
  } else if (!sessionArg.empty()) {
    chosen.push_back(SessionById(job, sessionArg));
  } else if (!containerItems.empty()) {
    for (const auto& s : job.Sessions)
      if (containerItems.count(s.get())) chosen.push_back(s.get());
  } else if (!diskItems.empty() && !job.Sessions.empty()) {
    chosen.push_back(job.Sessions.back().get());
  }

  for (TCustomBackupSession* s : chosen) {
    if (items.empty()) {
      job.SessionsToRestore.push_back(s);
      continue;
    }
    for (const auto& item : containerItems[s]) s->FilesToRestore.insert(item);
    for (const auto& path : diskItems) {
      // A disk path names a file or a folder: both forms are selected, the one
      // that names nothing in the session adds nothing.
      if (path.back() != '/') s->FilesToRestore.insert(ItemForDiskPath(s->ID, path, false));
      s->FilesToRestore.insert(ItemForDiskPath(s->ID, path, true));
    }
    // A session with items for other sessions only is not restored whole.
    if (!s->FilesToRestore.empty()) job.SessionsToRestore.push_back(s);
  }
  if (!items.empty() && job.SessionsToRestore.empty())
    throw Failure("None of the items belongs to the chosen sessions.");
}

struct RestoreArgs {
  std::string jobRef;
  std::string session;
  std::string to;
  bool flat = false;
  std::string replace;
  std::vector<std::string> items;
  bool passwordStdin = false;
};

int RunRestore(const GlobalOptions& global, const RestoreArgs& args) {
  RunScope scope(true, false);
  auto manager = OpenManager(global);
  TCustomBackupJob& job = ResolveJob(*manager, args.jobRef);
  if (job.Sessions.empty()) throw Failure("The job \"" + job.Name + "\" has no backup session to restore.");
  // These choices hold for this run only: config.dat is not written.
  if (!args.replace.empty()) job.RestoreType = *RestoreTypeFromText(args.replace);
  if (!args.to.empty()) {
    manager->RestoreLocation = 1;
    manager->RestoreCustomLocation = std::filesystem::absolute(args.to).lexically_normal().string();
    manager->RestoreFolderStructure = !args.flat;
  } else {
    manager->RestoreLocation = 0;
  }
  SelectForRestore(job, args.session, args.items);

  if (args.passwordStdin) scope.notices.SetPassword(ReadPasswordLine());
  auto finished = scope.Run(job, [&] { job.Restore(); });
  PrintReport(finished.Report);
  return ExitCodeOf(finished.Result);
}

int Guarded(const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    if (*e.what()) std::cerr << e.what() << "\n";
    return kFailed;
  }
}

}  // namespace

void AddBackupCommands(CLI::App& app, const GlobalOptions& global, int& exitCode) {
  struct BackupArgs {
    std::string jobRef;
    bool passwordStdin = false;
    bool quiet = false;
    bool dryRun = false;
  };
  auto b = std::make_shared<BackupArgs>();
  auto* backup = app.add_subcommand("backup", "Run a job's backup now");
  backup->add_option("job", b->jobRef, "Name or ID of the job")->required();
  backup->add_flag("--password-stdin", b->passwordStdin, "Read the job's password from stdin (one line)");
  backup->add_flag("--quiet", b->quiet, "Print neither progress nor the report");
  backup->add_flag("--dry-run", b->dryRun,
                   "Scan and report what the run would store (files, bytes, new, changed, unchanged); write nothing");
  backup->callback([&global, &exitCode, b] {
    exitCode = Guarded([&] { return RunBackup(global, b->jobRef, b->passwordStdin, b->quiet, b->dryRun); });
  });

  auto r = std::make_shared<RestoreArgs>();
  auto* restore = app.add_subcommand("restore", "Restore files of a job's sessions");
  restore->add_option("job", r->jobRef, "Name or ID of the job")->required();
  restore->add_option("items", r->items, "Container paths ({ID}\\home\\u\\Docs\\) or original disk paths to restore");
  restore->add_option("--session", r->session, "Session ID, \"latest\" or \"all\"");
  auto* to = restore->add_option("--to", r->to, "Restore below this folder instead of the original place");
  restore->add_flag("--flat", r->flat, "With --to: without the folder structure")->needs(to);
  restore->add_option("--replace", r->replace, "Replace existing files: never, older or always")
      ->check(CLI::IsMember({"never", "older", "always"}));
  restore->add_flag("--password-stdin", r->passwordStdin, "Read the job's password from stdin (one line)");
  restore->callback([&global, &exitCode, r] { exitCode = Guarded([&] { return RunRestore(global, *r); }); });
}

}  // namespace qb::cli
