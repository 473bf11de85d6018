/*
 * Implements the jobs listing and job display commands, plus helpers other commands use to load
 * the configuration and pick a job. Each command opens a TBackupManager through OpenManager, then
 * resolves one job or walks them all, and prints either plain lines or JSON built by JobJson,
 * which ShowJob also reads back for its list-valued lines. Command bodies run inside RunCommand,
 * which turns a thrown error into a message on stderr and an exit code. AddJobsCommands wires this
 * into a CLI11 subcommand that stores the result in the caller's exitCode.
 */
#include <iostream>
#include <iterator>

#include "cli/Commands.h"
#include "cli/JobText.h"
#include "cli/Json.h"
#include "model/BackupManager.h"
#include "platform/Platform.h"
#include "scheduler/Scheduler.h"

namespace qb::cli {

std::unique_ptr<TBackupManager> OpenManager(const GlobalOptions& global) {
  // An empty dataDir leaves options.DataDir untouched.
  TManagerOptions options;
  if (!global.dataDir.empty()) options.DataDir = global.dataDir;
  options.PluginFolders = DefaultPluginFolders();
  auto manager = std::make_unique<TBackupManager>(options);
  try {
    manager->Load();
  } catch (const std::exception& e) {
    // Rewrapped so RunCommand reports a load failure with CommandError's message and exit code
    // instead of the generic kFailed path.
    throw CommandError(e.what());
  }
  // Missing secrets only produce a warning on stderr; the manager is still returned and the
  // command goes on.
  if (const std::string missing = manager->MissingSecretsText(); !missing.empty()) std::cerr << missing << "\n";
  return manager;
}

// Locks config.dat inside the given data folder, or inside platform::DataDir() when none was
// given.
ConfigFileLock::ConfigFileLock(const GlobalOptions& global)
    : TConfigFileLock((global.dataDir.empty() ? platform::DataDir() : std::filesystem::path(global.dataDir)) /
                      "config.dat") {}

TCustomBackupJob& ResolveJob(TBackupManager& manager, const std::string& nameOrId) {
  // A match by FindJob wins outright, before any name comparison.
  if (TCustomBackupJob* job = manager.FindJob(nameOrId)) return *job;
  std::vector<TCustomBackupJob*> named;
  // Collects every job whose name matches exactly, since names need not be unique.
  for (const auto& job : manager.Jobs)
    if (job->Name == nameOrId) named.push_back(job.get());
  if (named.size() == 1) return *named.front();
  if (named.empty())
    throw CommandError("No job has the name or ID \"" + nameOrId + "\" in " + manager.ConfigFileName.string() + ".");
  std::string ids;
  for (auto* job : named) ids += "\n  " + job->ID;
  // With two jobs named "Daily", the message lists both IDs on indented lines so the user can
  // repeat the command with one of them.
  throw CommandError(std::to_string(named.size()) + " jobs are named \"" + nameOrId + "\"; name one by its ID:" + ids);
}

int RunCommand(const std::function<int()>& body) {
  try {
    return body();
  } catch (const CommandError& e) {
    std::cerr << e.what() << "\n";
    // A CommandError carries its own exit code; any other exception maps to kFailed.
    return e.code();
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return kFailed;
  }
}

namespace {

// One job as a JSON object: the keys id, name, media, active, sessions, schedule
// first (scripts rely on them), then the job's settings.
Json JobJson(const TBackupManager& manager, const TCustomBackupJob& job) {
  const TScheduler& schedule = job.Scheduler();
  Json sessions = Json::array();
  for (const auto& s : job.Sessions)
    sessions.push_back({{"id", s->ID},
                        {"date", IsoDateTime(s->Date)},
                        {"media", s->MediaFileName},
                        {"type", static_cast<int>(s->BackupType)}});
  Json folders = Json::array(), files = Json::array(), plugins = Json::array();
  // Entries of Type 0 go to folders and every other Type to files.
  for (const auto& entry : job.UserFolders) (entry->Type == 0 ? folders : files).push_back(entry->Location);
  for (const auto* plugin : job.Plugins) plugins.push_back(plugin->ID);
  Json out;
  out["id"] = job.ID;
  out["name"] = job.Name;
  out["media"] = job.MediaFileName;
  // Compared by address, so it is true only for the very job object the manager holds as active.
  out["active"] = manager.ActiveJob == &job;
  out["sessions"] = std::move(sessions);
  // The interval is emitted as its integer enum value, not as a word.
  out["schedule"] = {{"enabled", schedule.Enabled()}, {"interval", static_cast<int>(schedule.Interval)}};
  out["folders"] = std::move(folders);
  out["files"] = std::move(files);
  out["plugins"] = std::move(plugins);
  out["compression"] = CompressionText(job.CompressionType, job.CustomCompressionLevel);
  out["verify"] = job.VerifyBackupAccuracy;
  out["mediaHandle"] = MediaHandleText(job.MediaHandle);
  out["backupType"] = BackupTypeText(job.BackupType);
  out["password"] = job.Password;
  out["excludes"] = job.ExcludePatterns;
  out["excludeNoBackup"] = job.ExcludeNoBackupFile;
  out["excludeCaches"] = job.ExcludeCacheTags;
  out["packSmall"] = job.PackSmallFiles;
  const TRetentionPolicy& keep = job.Retention;
  out["retention"] = {{"last", keep.KeepLast},
                      {"daily", keep.KeepDaily},
                      {"weekly", keep.KeepWeekly},
                      {"monthly", keep.KeepMonthly},
                      {"yearly", keep.KeepYearly}};
  out["mailOn"] = std::string(MailOnText(job.MailOn));
  out["encryptMedia"] = job.EncryptMedia;
  // Where the media file goes; the FTP and proxy passwords are never printed.
  static const char* const kTo[] = {"file", "cd", "dvd", "ftp"};
  const auto to = static_cast<size_t>(job.BackupTo);
  // A BackupTo value past the four names prints as its number, for example "7".
  out["to"] = to < std::size(kTo) ? std::string(kTo[to]) : std::to_string(to);
  // Only FTPConnectionType 1 reads as active and every other value as passive; the proxy server is
  // reported only while the proxy is enabled, otherwise as an empty string.
  out["ftp"] = {{"server", job.FTPServerName},
                {"user", job.FTPUserName},
                {"port", job.FTPPort},
                {"dir", job.FTPDirectory},
                {"mode", job.FTPConnectionType == 1 ? "active" : "passive"},
                {"proxy", job.ProxyEnabled ? job.ProxyServerName : std::string()},
                {"proxyUser", job.ProxyUserName},
                {"s3Endpoint", job.RemoteEndpoint},
                {"s3Region", job.RemoteRegion},
                {"sshKey", job.RemoteKeyFile},
                {"knownHosts", job.RemoteKnownHosts},
                {"caFile", job.RemoteCaFile},
                {"limitUploadKiB", job.UploadLimitKiB}};
  out["replace"] = RestoreTypeText(job.RestoreType);
  out["report"] = {{"allFiles", job.ReportListAllFiles},
                   {"notBackedUp", job.ReportListFilesNotBackedUp},
                   {"errors", job.ReportListErrors},
                   {"summary", job.ReportShowSummary}};
  return out;
}

// One line per job for the shell completions: its name, or its ID when the name
// cannot stand on one line (or is empty); both name the job to every command.
int ListJobNames(const GlobalOptions& global) {
  auto manager = OpenManager(global);
  for (const auto& job : manager->Jobs) {
    // A name that is empty or holds a CR or LF would break the one-line-per-job output the
    // completions read, so the ID is printed for such a job.
    const bool oneLine = !job->Name.empty() && job->Name.find_first_of("\r\n") == std::string::npos;
    std::cout << (oneLine ? job->Name : job->ID) << "\n";
  }
  return kOk;
}

std::string OnOff(bool on) { return on ? "on" : "off"; }

int ListJobs(const GlobalOptions& global, bool json) {
  auto manager = OpenManager(global);
  if (!json) {
    for (const auto& job : manager->Jobs) {
      std::cout << job->ID << "  " << job->Name << "  " << job->MediaFileName << "  (" << job->Sessions.size()
                << " sessions)\n";
      // A job that excludes something says what, on a line of its own.
      std::string rules;
      // Joins patterns with ", " by checking whether anything has been added yet; the two flag
      // rules append to the same list.
      for (const auto& pattern : job->ExcludePatterns) rules += (rules.empty() ? "" : ", ") + pattern;
      if (job->ExcludeNoBackupFile) rules += std::string(rules.empty() ? "" : ", ") + "folders with .nobackup";
      if (job->ExcludeCacheTags) rules += std::string(rules.empty() ? "" : ", ") + "CACHEDIR.TAG caches";
      if (!rules.empty()) std::cout << "    excludes: " << rules << "\n";
      // The e-mail line appears only when MailOn differs from moSetting.
      if (job->MailOn != TMailOn::moSetting) std::cout << "    e-mail: " << MailOnText(job->MailOn) << "\n";
      if (job->EncryptMedia) std::cout << "    media: encrypted with the job's password\n";
      if (job->PackSmallFiles > 0)
        std::cout << "    pack-small: files below " << PackSizeText(job->PackSmallFiles) << " share a pack stream\n";
    }
    return kOk;
  }
  Json jobs = Json::array();
  // The JSON array holds the full JobJson object for each job, unlike the summary lines of the
  // text form.
  for (const auto& job : manager->Jobs) jobs.push_back(JobJson(*manager, *job));
  std::cout << JsonText(jobs) << "\n";
  return kOk;
}

}  // namespace

int ShowJob(const GlobalOptions& global, const std::string& nameOrId, bool json) {
  auto manager = OpenManager(global);
  const TCustomBackupJob& job = ResolveJob(*manager, nameOrId);
  // Built even for text output, because the folder, file, plugin and exclude lists, the
  // destination word and the FTP mode are read back from it below.
  const Json j = JobJson(*manager, job);
  if (json) {
    std::cout << JsonText(j) << "\n";
    return kOk;
  }
  // One "name: value" line per setting, in the words job add/set take.
  auto list = [](const Json& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + item.get<std::string>();
    // An empty list prints as "none" rather than as an empty value.
    return text.empty() ? std::string("none") : text;
  };
  const TRetentionPolicy& keep = job.Retention;
  std::cout << "id: " << job.ID << "\n"
            << "name: " << job.Name << "\n"
            << "media: " << job.MediaFileName << "\n"
            << "sessions: " << job.Sessions.size() << "\n"
            << "schedule: " << OnOff(job.Scheduler().Enabled()) << "\n"
            << "folders: " << list(j["folders"]) << "\n"
            << "files: " << list(j["files"]) << "\n"
            << "plugins: " << list(j["plugins"]) << "\n"
            << "compression: " << CompressionText(job.CompressionType, job.CustomCompressionLevel) << "\n"
            << "verify: " << OnOff(job.VerifyBackupAccuracy) << "\n"
            << "media-handle: " << MediaHandleText(job.MediaHandle) << "\n"
            << "backup-type: " << BackupTypeText(job.BackupType) << "\n"
            << "keep: last " << keep.KeepLast << ", daily " << keep.KeepDaily << ", weekly " << keep.KeepWeekly
            << ", monthly " << keep.KeepMonthly << ", yearly " << keep.KeepYearly << "\n"
            << "password: " << OnOff(job.Password) << "\n"
            << "encrypt-media: " << OnOff(job.EncryptMedia) << "\n"
            << "to: " << j["to"].get<std::string>() << "\n";
  // The FTP line appears only for FTP jobs, and shows port 21 when no port is stored.
  if (job.BackupTo == TBackupTo::btFTP)
    std::cout << "ftp: " << job.FTPServerName << " port " << (job.FTPPort.empty() ? "21" : job.FTPPort) << ", user "
              << job.FTPUserName << ", folder " << job.FTPDirectory << ", " << j["ftp"]["mode"].get<std::string>()
              << (job.ProxyEnabled ? ", proxy " + job.ProxyServerName : std::string()) << "\n";
  // Each remote setting prints only when it is non-empty, in the fixed order of this list.
  for (const auto& [label, value] :
       {std::pair{"s3-endpoint", &job.RemoteEndpoint}, std::pair{"s3-region", &job.RemoteRegion},
        std::pair{"ssh-key", &job.RemoteKeyFile}, std::pair{"known-hosts", &job.RemoteKnownHosts},
        std::pair{"ca-file", &job.RemoteCaFile}})
    if (!value->empty()) std::cout << label << ": " << *value << "\n";
  // A limit of zero or less prints no line.
  if (job.UploadLimitKiB > 0) std::cout << "limit-upload: " << job.UploadLimitKiB << " KiB/s\n";
  // The pack-small note appears only when packing is on, in step with PackSizeText printing "off"
  // for zero or less.
  std::cout << "excludes: " << list(j["excludes"]) << "\n"
            << "exclude-nobackup: " << OnOff(job.ExcludeNoBackupFile) << "\n"
            << "exclude-caches: " << OnOff(job.ExcludeCacheTags) << "\n"
            << "pack-small: " << PackSizeText(job.PackSmallFiles)
            << (job.PackSmallFiles > 0 ? " (files below it share a pack stream)" : "") << "\n"
            << "mail-on: " << MailOnText(job.MailOn) << "\n"
            << "replace: " << RestoreTypeText(job.RestoreType) << "\n"
            << "report-all-files: " << OnOff(job.ReportListAllFiles) << "\n"
            << "report-not-backed-up: " << OnOff(job.ReportListFilesNotBackedUp) << "\n"
            << "report-errors: " << OnOff(job.ReportListErrors) << "\n"
            << "report-summary: " << OnOff(job.ReportShowSummary) << "\n";
  return kOk;
}

void AddJobsCommands(CLI::App& app, const GlobalOptions& global, int& exitCode) {
  auto* jobs = app.add_subcommand("jobs", "List the backup jobs");
  // Held by shared_ptr because CLI11 writes the flags into this storage during parsing, after this
  // function has returned; the callback keeps its own copies of the pointers alive.
  auto json = std::make_shared<bool>(false);
  auto names = std::make_shared<bool>(false);
  auto* jsonFlag = jobs->add_flag("--json", *json, "Print the jobs as a JSON array");
  // The excludes call makes CLI11 refuse --names and --json together.
  jobs->add_flag("--names", *names,
                 "Print only the job names, one a line (the ID of a job whose name is empty or spans lines)")
      ->excludes(jsonFlag);
  // global and exitCode are captured by reference, so both must outlive the parse; the callback
  // writes the command's result into exitCode.
  jobs->callback([&global, &exitCode, json, names] {
    // --names takes priority and ignores --json, which the exclusion above keeps from being set at
    // the same time.
    exitCode = RunCommand([&] { return *names ? ListJobNames(global) : ListJobs(global, *json); });
  });
}

}  // namespace qb::cli
