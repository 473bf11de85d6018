#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/BackupBase.h"
#include "model/BackupJob.h"
#include "model/BackupMedia.h"
#include "model/ConfigSecrets.h"
#include "model/DateTime.h"
#include "model/EmailSettings.h"
#include "model/FTPManagerSession.h"
#include "plugins/PluginApi.h"
#include "platform/Platform.h"
#include "plugins/PluginLoader.h"

namespace qb {

// Held by the programs that read config.dat, change it and write it back, from the
// read to the write, so that none of them writes over what another saved: a lock on
// "config.dat.lock" beside it (made with its folder when missing), waited for and
// shared by the holders within one process (platform::TFileLock).
class TConfigFileLock {
 public:
  explicit TConfigFileLock(const std::filesystem::path& configFile);

 private:
  platform::TFileLock m_lock;
};

// The one root of the program's state: jobs, media objects, plug-ins, FTP profiles
// and global settings; config.dat and log.txt. Main thread only, except
// AddReportLine and AppendLog, which engine threads call. The confirmation
// e-mail's settings are the base.
class TCustomBackupManager : public TEmailSettings {
 public:
  virtual ~TCustomBackupManager() = default;

  // Reads and writes config.dat (see TBackupManager).
  virtual void Load() = 0;
  virtual void Save() = 0;

  std::filesystem::path ConfigFileName;
  std::filesystem::path LogFileName;
  std::vector<std::unique_ptr<TCustomBackupMedia>> Medias;
  std::vector<std::unique_ptr<TCustomBackupJob>> Jobs;
  std::vector<TCustomPlugin*> Plugins;  // in discovery order
  TCustomBackupJob* ActiveJob = nullptr;
  uint8_t RestoreLocation = 0;  // 0 original place, 1 RestoreCustomLocation
  bool RestoreFolderStructure = true;
  std::string RestoreCustomLocation;
  bool StartProgramWhenWindowsStarts = false;
  bool DoBackupWhenWindowsStarts = false;
  std::string JobStartID;
  bool MinimizeApplication = false;
  bool MinimizeCurrentBackupRestoreForm = false;
  std::vector<std::unique_ptr<TFTPManagerSession>> FTPSessions;
  std::string DefaultMediaFileName;
  // The container password of media files (root attribute "MediaPassword").
  std::string MediaPassword;

  virtual void SchedulerTimer() = 0;
  virtual TCustomBackupMedia* NewMedia(const std::string& fileName) = 0;
  virtual void AddMedia(std::unique_ptr<TCustomBackupMedia> media) = 0;
  virtual TCustomBackupMedia* FindMedia(const std::string& fileName) = 0;
  virtual TCustomBackupJob* NewJob() = 0;
  virtual TCustomBackupJob* AddJob(std::unique_ptr<TCustomBackupJob> job) = 0;
  virtual TCustomBackupJob* FindJob(const std::string& id) const = 0;
  virtual TCustomPlugin* FindPlugin(const std::string& id) const = 0;
  virtual void LoadLog(std::vector<std::string>& lines) const = 0;
  virtual void AddReportLine(std::vector<std::string>& report, const std::string& line) const = 0;
  virtual void AppendLog(const std::vector<std::string>& report) const = 0;
  virtual void ClearLog() const = 0;
  // `jobPassword` opens a media file encrypted with its job's password.
  virtual void LoadBackup(const std::string& mediaFileName, const std::string& jobPassword = {}) = 0;
  virtual void RunStartupJob() = 0;
  virtual bool ParamExists(const std::string& sw) const = 0;
  // True when the password under `key` (see ConfigSecrets.h) is kept in the
  // keyring but could not be read at the last load: it is empty for that reason.
  virtual bool SecretMissing(const std::string& key) const = 0;
  // A job's password kept in the desktop keyring for the runs nobody types it for
  // (scheduled ones); nullopt when there is none or no keyring.
  virtual std::optional<std::string> RememberedJobPassword(const std::string& jobId) = 0;
  // Where passwords are kept, for the user (DescribeSecretPlace); "" = not known.
  virtual std::string SecretsPlace() const = 0;
};

inline constexpr const char* kDefaultMediaPassword = "5E1F7A2C9D04B3E8F6A1C7D2E9B05A4F";

// Makes the media object of a file; the media layer installs the real one.
using TMediaFactory = std::function<std::unique_ptr<TCustomBackupMedia>(TCustomBackupManager&, const std::string&)>;
void SetMediaFactory(TMediaFactory factory);

struct TManagerOptions {
  // Folder of config.dat and log.txt; empty = platform::DataDir().
  std::filesystem::path DataDir;
  // The program's command-line arguments (for ParamExists).
  std::vector<std::string> Arguments;
  const IClock* Clock = nullptr;  // null = the system clock
  // Folders searched for plug-in libraries at construction, in order (the
  // programs pass DefaultPluginFolders()); their plug-ins come first.
  std::vector<std::filesystem::path> PluginFolders;
  // Further plug-in objects to offer after the discovered ones (owned by the caller).
  std::vector<TCustomPlugin*> Plugins;
  // The desktop program: a locked keyring may be unlocked through the desktop's
  // prompt. Otherwise a locked keyring leaves the passwords in config.dat.
  bool KeyringPrompt = false;
};

class TBackupManager : public TCustomBackupManager {
 public:
  explicit TBackupManager(TManagerOptions options = {});
  ~TBackupManager() override;
  TBackupManager(const TBackupManager&) = delete;
  TBackupManager& operator=(const TBackupManager&) = delete;

  // Reads config.dat. Missing file: defaults. Any failure raises std::runtime_error
  // naming the file and the problem; what was read before it stays.
  void Load() override;
  // Writes config.dat through a temporary file, owner-only, holding its lock file.
  // A failure raises and leaves the old file as it was. After a failed Load, the
  // unreadable file is first kept as config.dat.broken-YYYYMMDD-HHMMSS. Jobs and
  // sessions in the file that this manager never held are kept: another program
  // added them since it read the file (a command-line backup's session while the
  // desktop program runs). For everything else what this manager holds wins.
  void Save() override;

  // Starts the due jobs' scheduled runs. Every program on one data folder (the
  // desktop program, the daemon) ticks its own copy of the schedules; a run is
  // started only after it is claimed in the data folder's scheduled-runs file,
  // under the config.dat lock. A job whose run another program claimed after this
  // manager's last run takes that time over and starts only when it is due again.
  void SchedulerTimer() override;
  TCustomBackupMedia* NewMedia(const std::string& fileName) override;
  void AddMedia(std::unique_ptr<TCustomBackupMedia> media) override;
  TCustomBackupMedia* FindMedia(const std::string& fileName) override;
  TCustomBackupJob* NewJob() override;
  TCustomBackupJob* AddJob(std::unique_ptr<TCustomBackupJob> job) override;
  TCustomBackupJob* FindJob(const std::string& id) const override;
  TCustomPlugin* FindPlugin(const std::string& id) const override;
  void LoadLog(std::vector<std::string>& lines) const override;
  void AddReportLine(std::vector<std::string>& report, const std::string& line) const override;
  void AppendLog(const std::vector<std::string>& report) const override;
  void ClearLog() const override;
  // Imports jobs and sessions from the session documents of a media file: the
  // host's ChooseSessions picks the sessions, which are merged into Jobs by job ID.
  // Unreadable session documents are skipped; other failures raise after the
  // media was released and closed.
  void LoadBackup(const std::string& mediaFileName, const std::string& jobPassword = {}) override;
  void RunStartupJob() override;
  bool ParamExists(const std::string& sw) const override;
  bool SecretMissing(const std::string& key) const override { return m_secrets.IsMissing(key); }
  std::string SecretsPlace() const override { return DescribeSecretPlace(m_secrets.Store()); }
  std::optional<std::string> RememberedJobPassword(const std::string& jobId) override;
  // Keeps a job's password in the desktop keyring, or takes it out. Only the
  // keyring holds such a password, never config.dat: without one, Remember...
  // raises ESecretStore saying why.
  void RememberJobPassword(const std::string& jobId, const std::string& password);
  void ForgetJobPassword(const std::string& jobId);

  const IClock& Clock() const { return *m_clock; }
  // True after a Load that failed part-way (the CLI refuses to save then).
  bool LoadFailed() const { return m_loadFailed; }
  // Where the passwords of config.dat are kept (the store is chosen on first use).
  TConfigSecrets& Secrets() { return m_secrets; }
  // For the user after Load: which passwords kept in the keyring could not be
  // read (they are empty now) and why; "" when none. The front end shows it.
  std::string MissingSecretsText();

 private:
  void KeepBrokenConfig();
  // A claimed run: its time and the claim it replaced (0: none).
  struct TRunClaim {
    TDateTime Claimed = 0;
    TDateTime Previous = 0;
  };
  // nullopt when another program claimed the job's run since this manager's last
  // one and, counting from then, the run is not due; else records the run as this
  // manager's. A data folder that cannot be read or written coordinates nothing:
  // the run is then claimed as far as this manager can tell.
  std::optional<TRunClaim> ClaimScheduledRun(TCustomBackupJob& job);
  // Gives a claimed run back when it did not start (a password nobody could type
  // here), so that another program may run the job: `previous` is restored unless
  // the claim was changed since.
  void UnclaimScheduledRun(const TCustomBackupJob& job, TDateTime claimed, TDateTime previous);
  // The jobs and sessions this manager holds now: what it read or wrote last.
  void RememberSync();
  // Into `jobs` (the Jobs element about to be written): the jobs and sessions in
  // config.dat as it is on disk that this manager never held (others added them).
  void KeepOthersAdditions(TXmlElement jobs) const;
  // A media object from the media factory, not entered in Medias.
  std::unique_ptr<TCustomBackupMedia> MakeMedia(const std::string& fileName);

  const IClock* m_clock;
  std::vector<std::string> m_arguments;
  // Keeps the discovered plug-in objects alive; each is released by its library.
  std::vector<PluginPtr> m_ownedPlugins;
  bool m_loadFailed = false;
  TConfigSecrets m_secrets;
  // The job and session IDs held when config.dat was last read or written.
  std::map<std::string, std::set<std::string>> m_syncedJobs;  // job ID -> session IDs
};

}  // namespace qb
