#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container/codec/CompressionLevel.h"
#include "model/BackupBase.h"
#include "model/BackupEngine.h"
#include "model/BackupSession.h"
#include "model/BackupTypes.h"
#include "model/Retention.h"
#include "model/DateTime.h"
#include "model/FtpSettings.h"
#include "model/MailOn.h"
#include "plugins/PluginApi.h"
#include "scheduler/Scheduler.h"

namespace qb {

class TCustomBackupManager;
class TCustomBackupMedia;

// The largest size below which a job may pack files (16 MiB): a packed file is
// read whole into memory before it joins the pack.
inline constexpr int32_t kMaxPackSmallFiles = 16 << 20;

// The plain settings of a job: everything a run reads that can be copied. The
// FTP upload settings are the base.
struct TBackupJobSettings : TFtpSettings {
  TBackupTo BackupTo = TBackupTo::btFile;
  TBackupType BackupType = TBackupType::bstNormal;
  TRestoreType RestoreType = TRestoreType::rtDoNotReplace;
  std::string ID;
  std::string Name = "Untitled";
  std::string MediaFileName;
  bool VerifyBackupAccuracy = false;
  TCompressionType CompressionType = TCompressionType::ctNoCompress;
  TCustomCompressionLevel CustomCompressionLevel = TCustomCompressionLevel::clNone;
  TMediaHandle MediaHandle = TMediaHandle::mhAppend;
  bool Password = false;
  // Never the password: its MD5 text, or for a job with EncryptMedia a salted
  // Argon2id verifier (model/MediaKey.h).
  std::string PasswordText;
  // New media files of the job are encrypted with a key derived from its password.
  bool EncryptMedia = false;
  bool ReportListAllFiles = false;
  bool ReportListFilesNotBackedUp = true;
  bool ReportListErrors = true;
  bool ReportShowSummary = false;
  // Sessions forgotten after each successful run; empty: all are kept.
  TRetentionPolicy Retention;
  // What a backup leaves out below the job's folders: glob patterns (see
  // engine/Excludes.h), folders holding a ".nobackup" file, and cache folders
  // tagged with a CACHEDIR.TAG file.
  std::vector<std::string> ExcludePatterns;
  bool ExcludeNoBackupFile = false;
  bool ExcludeCacheTags = false;
  // Files smaller than this many bytes go into the session's pack stream, one
  // after another, instead of into container files of their own; 0: off.
  int32_t PackSmallFiles = 0;
  // When the confirmation e-mail goes out after a backup of this job (the mail
  // server and the message are program-wide settings).
  TMailOn MailOn = TMailOn::moSetting;
};

// What a session chosen for a restore looked like when the run started.
// The media file a session is in: the one it records, else (a session of an
// older configuration may record none) its job's.
inline const std::string& SessionMediaFile(const std::string& recorded, const std::string& jobFile) {
  return recorded.empty() ? jobFile : recorded;
}

struct TSessionSnapshot {
  TCustomBackupSession* Session = nullptr;  // the live object, for identity only
  std::string ID;
  std::string MediaFileName;
  TDateTime Date = 0;
  TBackupType BackupType = TBackupType::bstNormal;
  std::vector<std::string> FilesToRestore;
};

// A run's private copy of its job, taken on the main thread when the run starts.
struct TJobSnapshot {
  TBackupJobSettings Settings;
  TSFSCompressionLevel CompressionLevel = TSFSCompressionLevel::sfsNone;
  std::vector<TCustomPlugin*> Plugins;  // owned by the manager for the whole run
  std::vector<TCustomBackupEntry> UserFolders;
  std::vector<TSessionSnapshot> Sessions;
  std::vector<TSessionSnapshot> SessionsToRestore;
  // The run was started by the job's schedule (a silent backup), not by a user.
  bool Scheduled = false;
  // The job's password as typed when the run started, for the key of an encrypted
  // media file; empty otherwise. Held in memory for the run only.
  std::string JobPassword;
  TJobSnapshot() = default;
  TJobSnapshot(const TJobSnapshot&) = default;
  TJobSnapshot& operator=(const TJobSnapshot&) = default;
  ~TJobSnapshot();
};

// True when `typed` is the password of a job whose check text is `passwordText`
// (its MD5 text, or an Argon2id verifier).
bool JobPasswordMatches(const std::string& passwordText, const std::string& typed);
// The check text a job keeps for `password`: an Argon2id verifier when it
// encrypts its media, else the MD5 text other readers expect.
std::string JobPasswordText(const std::string& password, bool encryptMedia);

class TCustomBackupJob : public TCustomBackupBase, public TBackupJobSettings {
 public:
  using TCustomBackupBase::SaveToXML;
  // The job's form: with a null session the whole job, else the job with that one
  // session and without its schedule.
  virtual void SaveToXML(TXmlElement element, const TCustomBackupSession* session) const = 0;

  std::vector<TCustomPlugin*> Plugins;  // not owned
  std::vector<std::unique_ptr<TCustomBackupSession>> Sessions;
  std::vector<std::unique_ptr<TCustomBackupEntry>> UserFolders;
  std::vector<TCustomBackupSession*> SessionsToRestore;  // not owned
  TCustomBackupManager* Manager = nullptr;
  // The running engine, or null while the job is idle. Written on the main thread.
  std::shared_ptr<TCustomBackupEngine> Engine;
  // When false, a loaded "Selected" mark does not make the job the active one.
  bool AllowSelect = true;

  TScheduler& Scheduler() const { return *m_scheduler; }
  TCustomBackupMedia* Media() { return GetMedia(); }

  virtual TCustomBackupMedia* GetMedia() = 0;
  virtual TSFSCompressionLevel GetCompressionLevel() const = 0;
  virtual void AddPlugin(TCustomPlugin* plugin) = 0;
  virtual void RemovePlugin(TCustomPlugin* plugin) = 0;
  virtual void ClearPlugins() = 0;
  virtual bool HasPlugin(const TCustomPlugin* plugin) const = 0;
  virtual void ClearUserFolders() = 0;
  virtual void AddUserFolder(const std::string& path) = 0;
  virtual void AddUserFile(const std::string& path) = 0;
  virtual TCustomBackupSession* NewSession() = 0;
  // Takes the session out of Sessions and out of the restore selection.
  virtual void RemoveSession(TCustomBackupSession* session) = 0;
  // RemoveSession for every session `which` picks.
  void RemoveSessionsIf(const std::function<bool(const TCustomBackupSession&)>& which);
  virtual void Backup(bool silent) = 0;
  virtual void Restore() = 0;
  // Scans as a backup would and reports what it would store; writes nothing.
  virtual void DryRun() = 0;
  virtual void EngineTerminated() = 0;
  virtual void SchedulerExecute() = 0;

 protected:
  std::unique_ptr<TScheduler> m_scheduler;
};

class TBackupJob : public TCustomBackupJob {
 public:
  // A new job with the defaults, a fresh GUID and a disabled schedule on `clock`.
  explicit TBackupJob(const IClock& clock = SystemClock());

  void LoadFromXML(TXmlElement element) override;
  // The whole job.
  void SaveToXML(TXmlElement element) const override { SaveToXML(element, nullptr); }
  void SaveToXML(TXmlElement element, const TCustomBackupSession* session) const override;

  TCustomBackupMedia* GetMedia() override;
  TSFSCompressionLevel GetCompressionLevel() const override;
  void AddPlugin(TCustomPlugin* plugin) override;
  void RemovePlugin(TCustomPlugin* plugin) override;
  void ClearPlugins() override;
  bool HasPlugin(const TCustomPlugin* plugin) const override;
  void ClearUserFolders() override;
  void AddUserFolder(const std::string& path) override;
  void AddUserFile(const std::string& path) override;
  TCustomBackupSession* NewSession() override;
  void RemoveSession(TCustomBackupSession* session) override;
  void Backup(bool silent) override;
  void Restore() override;
  void DryRun() override;
  void EngineTerminated() override;
  void SchedulerExecute() override;

  // The run's private copy of this job (main thread only).
  std::shared_ptr<const TJobSnapshot> TakeSnapshot() const;

 private:
  void StartRun(uint8_t runKind, bool silent);
  std::shared_ptr<TJobSnapshot> MakeSnapshot() const;

  const IClock& m_clock;
  std::vector<std::unique_ptr<TCustomBackupSession>> m_removedSessions;
};

// The container level a job's compression choice maps to.
TSFSCompressionLevel CompressionLevelFor(TCompressionType type, TCustomCompressionLevel custom);

}  // namespace qb
