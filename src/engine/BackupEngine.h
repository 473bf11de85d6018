#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "engine/DiskScan.h"
#include "engine/RunHost.h"
#include "model/BackupEngine.h"
#include "model/BackupMedia.h"
#include "model/BackupJob.h"
#include "model/EmailSettings.h"
#include "model/FileTable.h"

namespace qb {

class TCustomBackupManager;
class TCustomBackupMedia;
class TCustomBackupSession;
class TBackupPlan;
class TRunReport;

// The worker of one backup or restore run, on its own thread.
//
// Made on the main thread (by the factory InstallBackupEngine installs), where it
// copies everything it needs from the manager; from then on it reads only its job
// snapshot and its copies. Model objects (the job, its sessions) are touched only
// through IRunHost::RunOnMainThread. The engine keeps itself alive while its thread
// runs; at the end it has the host call the job's EngineTerminated on the main
// thread, which drops the job's reference.
//
// Progress: the engine writes the counters of its TRunProgress (atomics, no host
// call per chunk); hosts sample them.
class TBackupEngine : public TCustomBackupEngine, public std::enable_shared_from_this<TBackupEngine> {
 public:
  // REQUIRES: main thread; `host` outlives the run.
  TBackupEngine(TCustomBackupJob& job, uint8_t runKind, std::shared_ptr<const TJobSnapshot> snapshot, IRunHost& host);
  ~TBackupEngine() override;

  void Start() override;
  // Thread-safe. The run stops between files and between scan entries; a running
  // upload is aborted.
  void Cancel() override;

  // Adds what `path` + `mask` finds on disk to `list` and its sizes to `total`,
  // and what cannot be scanned to `problems`; nothing once cancelled. A backup's
  // scan leaves out what the job's exclude rules exclude, counting it in
  // ScanExcludes().
  virtual void ScanFolder(std::vector<TFileStat>& list, int64_t& total, const std::string& mask,
                          const std::string& path, std::vector<ScanProblem>& problems);
  virtual void DoBackup();
  virtual void DoRestore();

  bool Cancelled() const { return m_cancel->load(); }
  // The exclude rules of the running backup and what they left out so far.
  TScanExcludes& ScanExcludes() { return m_scanExcludes; }
  const TRunInfo& Run() const { return m_run; }
  const std::shared_ptr<TRunProgress>& Progress() const { return m_run.Progress; }

  // The media's progress event: `position` of `size` bytes of the current file
  // copied (both 32-bit as the media reports them).
  void MediaProgress(uint32_t position, uint32_t size);

  // Blocks until every engine thread of the process has ended. Call before the
  // objects the runs use (host, manager) go away.
  static void WaitForAllRuns();

 private:
  void Execute();
  void InstallMediaHandlers(bool backup);
  void StartFileProgress(const std::string& name, int64_t index, int64_t count);
  void SetStatus(const char* text);
  // The last status of a run that went to its end: "Done ..." only when it was
  // not cancelled and every file was saved or restored (and uploaded).
  const char* EndStatus() const;
  // Opens m_media for the run, waiting while another process has it; false when
  // the run was cancelled meanwhile.
  bool OpenMedia(TMediaHandle mode, bool backup);
  // Releases and closes every media file the run opened.
  void CloseMedia();
  // A backup into a media file that has gone although sessions of the job are in
  // it asks for the media (it may be on a disk that is not plugged in); when the
  // file is still not there the run fails rather than start a new, empty file
  // under the name. The overwrite handle starts a new file anyway.
  void AskForMissingMedia(TMediaHandle mode);
  // After a backup that replaced an existing media file with a new one: the
  // sessions of every job recorded in that file are gone with it.
  void ForgetReplacedSessions(const TCustomBackupSession* kept);
  // An incremental or differential run: the files unchanged since the session it
  // builds on are left to that session's holders, and the report says how many
  // files were new, changed, unchanged and gone. False, with the report saying
  // why, when there is no such session to build on: the run is a full one.
  bool BuildOnEarlierSession(TBackupPlan& plan, bool replaced, TRunReport& report);
  // A dry run's report: what the run would store, and how many files it would
  // leave to earlier sessions. Opens the media read-only, if at all.
  void ReportDryRun(TBackupPlan& plan, TRunReport& report);
  // After a run that made session `made`: the job's sessions in its media file
  // that the retention policy does not keep (nor a kept session builds on) are
  // taken out of the media and the job, each named in the report.
  // After sessions were forgotten: rewrites the media file without their pages
  // when more than a quarter of it is free (a report line either way it ends).
  void CompactMedia(TRunReport& report);
  void ApplyRetention(TCustomBackupSession* made, TRunReport& report);
  // The media object of `fileName`, made ready for this job's restores.
  TCustomBackupMedia* MediaNamed(const std::string& fileName);
  void UploadMedia(const std::string& mediaFile, TRunReport& report);
  void SendConfirmation(TRunReport& report);
  void WriteSessionFile(TCustomBackupSession* session, const std::string& sessionId);
  void PruneSelection(const TSessionSnapshot& session);
  std::filesystem::path RestoreDestination(const std::string& entry) const;
  // Where a file table's entry goes back to.
  std::filesystem::path TableDestination(const std::string& diskPath) const;
  // One thing a restore writes: a container entry of a session without a file
  // table, or an entry of a session's file table.
  struct TRestoreItem {
    std::string Entry;   // the container path of the content (files)
    TFileStat Stat;      // FromTable: the entry as the table has it
    std::string Target;  // FromTable links: where the link points
    bool FromTable = false;
    std::optional<TPackSlice> Slice;  // FromTable files: the content is this slice of Entry
  };
  // The entries of `session`'s file table that its selection names, added to
  // `items`, their sizes to `total`. False when the session has no table.
  bool CollectFromTable(const TSessionSnapshot& session, std::vector<TRestoreItem>& items, int64_t& total);
  // Makes the link `item` at `destination` under the media's replace rule.
  void RestoreLink(const TRestoreItem& item, const std::filesystem::path& destination);
  // The end of a run's report: the cancel lines when it was cancelled, then the
  // summary.
  void AddClosingLines(TRunReport& report);
  // A failure ends the run: the result and the status say so.
  void RunFailed(const std::string& error);
  // Closes the media, logs the report and hands the run back to the host.
  void EndRun();
  void Finish();

  std::shared_ptr<const TJobSnapshot> m_snapshot;
  TExcludeRules m_excludeRules;
  TScanExcludes m_scanExcludes;
  IRunHost& m_host;
  TCustomBackupManager* m_manager = nullptr;
  TCustomBackupMedia* m_media = nullptr;
  TRunInfo m_run;
  // Shared with TRunInfo::Cancel, so a host may call it at any time.
  std::shared_ptr<std::atomic<bool>> m_cancel = std::make_shared<std::atomic<bool>>(false);

  // Copied from the manager when the run is made.
  uint8_t m_restoreLocation = 0;
  std::string m_restoreCustomLocation;
  bool m_restoreFolderStructure = true;
  TEmailSettings m_email;
  // The password was kept in the keyring, which did not give it: said with a failure.
  bool m_emailPasswordMissing = false, m_ftpPasswordMissing = false;

  // Run state, engine thread only.
  bool m_mediaTaken = false;
  std::vector<TCustomBackupMedia*> m_openMedia;  // opened by the run, not closed yet
  int64_t m_copiedBytes = 0;
  int64_t m_estimatedTotal = 0;
  int64_t m_estimatedFiles = 0;
  bool m_finished = false;
  int64_t m_filePosition = 0;
  uint32_t m_lastPosition32 = 0;
};

// Thins a restore selection for later runs: a folder item (ending in a backslash) is
// removed when another selected item lies inside it.
void PruneSelection(std::set<std::string>& items);

// Installs the factory that makes a TBackupEngine for every run of every job,
// reporting to `host`. REQUIRES: main thread, before any run; `host` outlives every run.
void InstallBackupEngine(IRunHost& host);

}  // namespace qb
