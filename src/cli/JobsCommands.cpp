#include <iostream>
#include <sstream>

#include "cli/Commands.h"
#include "cli/JobText.h"
#include "cli/Json.h"
#include "model/BackupManager.h"
#include "platform/Platform.h"
#include "scheduler/Scheduler.h"

namespace qb::cli {

std::unique_ptr<TBackupManager> OpenManager(const GlobalOptions& global) {
  TManagerOptions options;
  if (!global.dataDir.empty()) options.DataDir = global.dataDir;
  options.PluginFolders = DefaultPluginFolders();
  auto manager = std::make_unique<TBackupManager>(options);
  try {
    manager->Load();
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
  return manager;
}

ConfigFileLock::ConfigFileLock(const GlobalOptions& global)
    : TConfigFileLock((global.dataDir.empty() ? platform::DataDir()
                                              : std::filesystem::path(global.dataDir)) /
                      "config.dat") {}

TCustomBackupJob& ResolveJob(TBackupManager& manager, const std::string& nameOrId) {
  if (TCustomBackupJob* job = manager.FindJob(nameOrId)) return *job;
  std::vector<TCustomBackupJob*> named;
  for (const auto& job : manager.Jobs)
    if (job->Name == nameOrId) named.push_back(job.get());
  if (named.size() == 1) return *named.front();
  if (named.empty())
    throw CommandError("No job has the name or ID \"" + nameOrId + "\" in " +
                       manager.ConfigFileName.string() + ".");
  std::string ids;
  for (auto* job : named) ids += "\n  " + job->ID;
  throw CommandError(std::to_string(named.size()) + " jobs are named \"" + nameOrId +
                     "\"; name one by its ID:" + ids);
}

int RunCommand(const std::function<int()>& body) {
  try {
    return body();
  } catch (const CommandError& e) {
    std::cerr << e.what() << "\n";
    return e.code();
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return kFailed;
  }
}

namespace {

std::string JsonBool(bool value) { return value ? "true" : "false"; }

std::string JsonStrings(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + JsonString(items[i]);
  return out + "]";
}

// One job as a JSON object: the keys id, name, media, active, sessions, schedule
// first (scripts rely on them), then the job's settings.
std::string JobJson(const TBackupManager& manager, const TCustomBackupJob& job) {
  const auto& schedule = dynamic_cast<const TScheduler&>(job.Scheduler());
  std::ostringstream out;
  out << "{\"id\": " << JsonString(job.ID) << ", \"name\": " << JsonString(job.Name)
      << ", \"media\": " << JsonString(job.MediaFileName)
      << ", \"active\": " << JsonBool(manager.ActiveJob == &job) << ", \"sessions\": [";
  const char* sep = "";
  for (const auto& s : job.Sessions) {
    out << sep << "{\"id\": " << JsonString(s->ID) << ", \"date\": " << JsonString(IsoDateTime(s->Date))
        << ", \"media\": " << JsonString(s->MediaFileName)
        << ", \"type\": " << static_cast<int>(s->BackupType) << "}";
    sep = ", ";
  }
  out << "], \"schedule\": {\"enabled\": " << JsonBool(schedule.Enabled())
      << ", \"interval\": " << static_cast<int>(schedule.Interval) << "}";

  std::vector<std::string> folders, files, plugins;
  for (const auto& entry : job.UserFolders)
    (entry->Type == 0 ? folders : files).push_back(entry->Location);
  for (const auto* plugin : job.Plugins) plugins.push_back(plugin->ID);
  out << ", \"folders\": " << JsonStrings(folders) << ", \"files\": " << JsonStrings(files)
      << ", \"plugins\": " << JsonStrings(plugins)
      << ", \"compression\": " << JsonString(CompressionText(job.CompressionType, job.CustomCompressionLevel))
      << ", \"verify\": " << JsonBool(job.VerifyBackupAccuracy)
      << ", \"mediaHandle\": " << JsonString(MediaHandleText(job.MediaHandle))
      << ", \"backupType\": " << JsonString(BackupTypeText(job.BackupType))
      << ", \"password\": " << JsonBool(job.Password) << "}";
  return out.str();
}

int ListJobs(const GlobalOptions& global, bool json) {
  auto manager = OpenManager(global);
  if (!json) {
    for (const auto& job : manager->Jobs)
      std::cout << job->ID << "  " << job->Name << "  " << job->MediaFileName << "  ("
                << job->Sessions.size() << " sessions)\n";
    return kOk;
  }
  std::cout << "[";
  const char* jobSep = "";
  for (const auto& job : manager->Jobs) {
    std::cout << jobSep << JobJson(*manager, *job);
    jobSep = ", ";
  }
  std::cout << "]\n";
  return kOk;
}

}  // namespace

void AddJobsCommands(CLI::App& app, const GlobalOptions& global, int& exitCode) {
  auto* jobs = app.add_subcommand("jobs", "List the backup jobs");
  auto json = std::make_shared<bool>(false);
  jobs->add_flag("--json", *json, "Print the jobs as a JSON array");
  jobs->callback([&global, &exitCode, json] {
    exitCode = RunCommand([&] { return ListJobs(global, *json); });
  });
}

}  // namespace qb::cli
