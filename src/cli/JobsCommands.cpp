#include <iostream>

#include "cli/Commands.h"
#include "cli/Json.h"
#include "model/BackupManager.h"
#include "scheduler/Scheduler.h"

namespace qb::cli {

namespace {

std::string IsoDateTime(TDateTime value) {
  std::string text = DateTimeToText(value);
  if (text.size() == 10) text += " 00:00:00";
  text[10] = 'T';
  return text;
}

int ListJobs(const GlobalOptions& global, bool json) {
  TManagerOptions options;
  if (!global.dataDir.empty()) options.DataDir = global.dataDir;
  options.PluginFolders = DefaultPluginFolders();
  TBackupManager manager(options);
  try {
    manager.Load();
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return kFailed;
  }
  if (!json) {
    for (const auto& job : manager.Jobs)
      std::cout << job->ID << "  " << job->Name << "  " << job->MediaFileName << "  ("
                << job->Sessions.size() << " sessions)\n";
    return kOk;
  }
  std::cout << "[";
  const char* jobSep = "";
  for (const auto& job : manager.Jobs) {
    const auto& schedule = dynamic_cast<const TScheduler&>(job->Scheduler());
    std::cout << jobSep << "{\"id\": " << JsonString(job->ID) << ", \"name\": " << JsonString(job->Name)
              << ", \"media\": " << JsonString(job->MediaFileName)
              << ", \"active\": " << (manager.ActiveJob == job.get() ? "true" : "false")
              << ", \"sessions\": [";
    const char* sep = "";
    for (const auto& s : job->Sessions) {
      std::cout << sep << "{\"id\": " << JsonString(s->ID) << ", \"date\": "
                << JsonString(IsoDateTime(s->Date)) << ", \"media\": " << JsonString(s->MediaFileName)
                << ", \"type\": " << static_cast<int>(s->BackupType) << "}";
      sep = ", ";
    }
    std::cout << "], \"schedule\": {\"enabled\": " << (schedule.Enabled() ? "true" : "false")
              << ", \"interval\": " << static_cast<int>(schedule.Interval) << "}}";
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
  jobs->callback([&global, &exitCode, json] { exitCode = ListJobs(global, *json); });
}

}  // namespace qb::cli
