/*
 * Runs one backup or restore of a job on a detached thread. InstallBackupEngine registers a
 * factory that builds a TBackupEngine, and Start hands it to a thread where Execute calls DoBackup
 * or DoRestore. A backup scans folders into a TBackupPlan, opens the media, makes a session on the
 * main thread and copies small files into a pack, then the others. It then writes the file table
 * and session document, closes the media, applies retention and compaction, and hands the file to
 * a burner or uploader. A restore groups sessions by media file, collects items from each
 * session's file table or from the media listing, extracts them, then sets folder attributes.
 * Media progress reaches the engine through the thread-local t_engine, a global counter lets
 * WaitForAllRuns wait for every thread, and work on jobs, sessions and the manager goes through
 * the host's RunOnMainThread.
 */
#include "engine/BackupEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>

#include "container/Compaction.h"
#include "engine/BackupPlan.h"
#include "engine/DiskScan.h"
#include "engine/PathMapping.h"
#include "platform/Utf8.h"
#include "engine/MailPolicy.h"
#include "engine/Retention.h"
#include "engine/media/DiskWriter.h"
#include "engine/RunReport.h"
#include "model/BackupManager.h"
#include "model/BackupMedia.h"
#include "model/BackupSession.h"
#include "model/Messages.h"
#include "model/Utils.h"
#include "model/Xml.h"

#ifdef QB_ENGINE_HAVE_NET
#include "engine/net/RemoteJob.h"
#include "engine/net/SendMail.h"
#include "engine/net/WebCopy.h"
#endif

namespace qb {

namespace {

// After a login that failed with a password the keyring did not give.
constexpr const char* kKeyringMissingHint =
    " (the password is kept in the desktop keyring, which did not give it: enter it again)";

// The engine whose thread this is; media events reach their run through it.
thread_local TBackupEngine* t_engine = nullptr;

// Engine threads still running, for WaitForAllRuns.
std::mutex g_runsMutex;
// Notified each time an engine thread lowers the count; WaitForAllRuns sleeps on it.
std::condition_variable g_runsEnded;
// Guarded by g_runsMutex. Start raises it before the thread exists, so a WaitForAllRuns that
// begins right after Start already waits for that run.
int g_runningThreads = 0;

// The media handlers. They hold no state of the run that installed them: progress
// goes to the engine of the calling thread, prompts to the process's host. So they
// stay valid on the shared media object after that run has ended, and runs of
// several jobs sharing a media file can use them at once.
struct TProgressHandler {
  // On a thread with no engine (t_engine null) the progress is dropped.
  void operator()(void*, uint32_t position, uint32_t size) const {
    if (t_engine) t_engine->MediaProgress(position, size);
  }
};
// The host may change fileName in place to point at another file; a "no" answer sets cancel.
struct TOverwriteHandler {
  IRunHost* host;
  void operator()(TCustomBackupMedia*, std::string& fileName, bool& cancel) const {
    cancel = !host->AskOverwriteMedia(fileName);
  }
};
struct TInsertHandler {
  IRunHost* host;
  void operator()(TCustomBackupMedia*, std::string& fileName, bool& cancel) const {
    cancel = !host->AskInsertMedia(fileName);
  }
};
struct TNoticeHandler {
  IRunHost* host;
  void operator()(TCustomBackupMedia*, const std::string& text) const { host->ShowNotice(text); }
};
// The host fills password in place; a "no" answer sets cancel.
struct TPasswordHandler {
  IRunHost* host;
  void operator()(TCustomBackupMedia*, std::string& fileName, std::string& password, bool& cancel) const {
    cancel = !host->AskMediaPassword(fileName, password);
  }
};

// Installs `handler` unless the slot already holds one of the same kind for the
// same host (re-installing would race with a run that is calling it).
template <typename Handler, typename Slot>
void InstallHandler(Slot& slot, Handler handler) {
  // target<Handler>() gives a pointer only when the slot holds a callable of exactly this type, so
  // a handler of another kind is replaced at the end.
  const Handler* current = slot.template target<Handler>();
  // An empty handler carries no host, so any one already there does the same work as a new one.
  if constexpr (std::is_empty_v<Handler>) {
    if (current) return;
  } else {
    // A handler for another host is replaced; one for the same host stays in place.
    if (current && current->host == handler.host) return;
  }
  // Overwrites whatever the slot held, including another party's handler.
  slot = handler;
}

// Owner (where this process may), mode and times of a restored folder; the
// failure's text, or empty.
std::string SetFolderAttributes(const std::filesystem::path& folder, const TFileStat& stat) {
  (void)::lchown(folder.c_str(), stat.Uid, stat.Gid);
  // The ownership change above ignores failure, because a process without the right may not change
  // it; the mode keeps only the permission, setuid, setgid and sticky bits.
  if (::chmod(folder.c_str(), stat.Mode & 07777) != 0)
    return "Cannot set the permissions of " + folder.string() + ": " + std::strerror(errno);
  // Access time first, then modification time, the order utimensat takes; flag 0 follows links,
  // which is fine for a folder.
  const timespec times[2] = {TimespecOf(stat.Access), TimespecOf(stat.Modify)};
  if (::utimensat(AT_FDCWD, folder.c_str(), times, 0) != 0)
    return "Cannot set the times of " + folder.string() + ": " + std::strerror(errno);
  // An empty text means success; the caller reports any other text as a file error.
  return {};
}

}  // namespace

// Drops from a sorted selection each folder item (one ending in a backslash) that has a more
// specific item below it, keeping the specific ones. Example: {"a\\", "a\\b\\", "a\\b\\c"} loses
// "a\\" (followed by "a\\b\\") and then "a\\b\\" (followed by "a\\b\\c"), leaving {"a\\b\\c"}.
void PruneSelection(std::set<std::string>& items) {
  for (auto it = items.begin(); it != items.end();) {
    const std::string& item = *it;
    bool inside = false;
    if (!item.empty() && item.back() == '\\') {
      // Sorted: anything that starts with `item` follows it directly.
      auto next = std::next(it);
      // A string between item and any string with that prefix must itself start with item, so
      // checking only the successor is enough.
      inside = next != items.end() && next->compare(0, item.size(), item) == 0;
    }
    // erase returns the next iterator, so the item after an erased one is still checked against
    // its own successor.
    it = inside ? items.erase(it) : std::next(it);
  }
}

// Copies the manager's restore and mail settings here, when the engine is built, so changes to the
// manager during the run do not reach it.
TBackupEngine::TBackupEngine(TCustomBackupJob& job, uint8_t runKind, std::shared_ptr<const TJobSnapshot> snapshot,
                             IRunHost& host)
    : m_snapshot(std::move(snapshot)), m_host(host) {
  Job = &job;
  RunKind = runKind;
  m_manager = job.Manager;
  // Without a manager, m_media stays unset and Execute fails the run at once.
  if (m_manager) {
    m_media = job.GetMedia();
    m_restoreLocation = m_manager->RestoreLocation;
    m_restoreCustomLocation = m_manager->RestoreCustomLocation;
    m_restoreFolderStructure = m_manager->RestoreFolderStructure;
    m_email = *m_manager;
    // The missing-secret flags only add a keyring hint to a later mail or upload failure line.
    m_emailPasswordMissing = m_manager->SecretMissing(kSmtpSecretKey);
    m_ftpPasswordMissing =
        m_manager->SecretMissing(JobFtpSecretKey(job.ID)) || m_manager->SecretMissing(JobProxySecretKey(job.ID));
  }
  m_run.Job = &job;
  m_run.RunKind = runKind;
  // The snapshot must not be null: it is read here and throughout the run.
  m_run.Scheduled = m_snapshot->Scheduled;
  m_run.Progress = std::make_shared<TRunProgress>();
  // Captures a copy of the shared cancel flag, not the engine, so whoever holds m_run.Cancel can
  // still set it after the engine is gone.
  m_run.Cancel = [flag = m_cancel] { flag->store(true); };
}

TBackupEngine::~TBackupEngine() = default;

// The engine must be owned by a shared_ptr, because shared_from_this is taken below.
void TBackupEngine::Start() {
  RunKind = m_run.RunKind;
  {
    std::lock_guard lock(g_runsMutex);
    ++g_runningThreads;
  }
  // The thread holds a shared_ptr, which keeps the engine alive until Execute returns.
  std::thread([self = shared_from_this()]() mutable {
    self->Execute();
    self.reset();  // the engine may end here, on its own thread
    std::lock_guard lock(g_runsMutex);
    // The count drops only after the reference is released, so WaitForAllRuns returns only after
    // that engine may already have been destroyed.
    --g_runningThreads;
    g_runsEnded.notify_all();
  }).detach();
}

// Waits for every thread started by Start, across all engines, not only this one.
void TBackupEngine::WaitForAllRuns() {
  std::unique_lock lock(g_runsMutex);
  g_runsEnded.wait(lock, [] { return g_runningThreads == 0; });
}

// Only sets the flag; the scan, copy and wait loops stop at their next Cancelled() check.
void TBackupEngine::Cancel() { m_cancel->store(true); }

void TBackupEngine::Execute() {
  // Set first, so media progress raised on this thread from here on reaches this engine.
  t_engine = this;
  try {
    m_host.StartProgress(m_run);
    // Checked after StartProgress, so the host shows a run even when it fails at once.
    if (!m_manager || !m_media) throw std::runtime_error("The job belongs to no backup manager.");
    if (m_run.RunKind == kRunBackup || m_run.RunKind == kRunDryBackup)
      DoBackup();
    else
      DoRestore();
  } catch (const std::exception& e) {
    // DoBackup and DoRestore catch their own failures, so this path gets those from StartProgress,
    // from the manager check and from what they call after their own catch.
    m_run.Result.Failed = true;
    m_run.Result.ErrorText = e.what();
    // Failures while reporting are swallowed so the thread still reaches EngineTerminated; Finish
    // runs here only if the run did not already finish.
    try {
      m_host.ShowError(e.what());
      if (!m_finished) Finish();
    } catch (...) {
    }
  }
  // Cleared before the job is told, so no later media event on this thread reaches this engine.
  t_engine = nullptr;
  TCustomBackupJob* job = Job;
  try {
    // Only the job pointer is captured; EngineTerminated runs on the main thread, possibly after
    // this engine is gone.
    m_host.RunOnMainThread([job] { job->EngineTerminated(); });
  } catch (...) {
    // A host that can no longer run work is ending the program.
  }
}

// The scan watches the cancel flag and counts the files and folders it excludes into
// m_scanExcludes.
void TBackupEngine::ScanFolder(std::vector<TFileStat>& list, int64_t& total, const std::string& mask,
                               const std::string& path, std::vector<ScanProblem>& problems) {
  ScanDiskFolder(list, total, mask, path, *m_cancel, problems, &m_scanExcludes);
}

void TBackupEngine::MediaProgress(uint32_t position, uint32_t size) {
  // Positions are 32-bit: past 4 GiB they wrap, the difference stays right.
  const uint32_t delta = position - m_lastPosition32;
  m_lastPosition32 = position;
  m_filePosition += delta;
  m_copiedBytes += delta;
  int64_t size64 = size;
  // Raises the 32-bit size by whole 4 GiB steps until it is not below the position. Example: size
  // 0x10 with position 0x1_0000_0008 gives (0xFFFFFFF8 + 0xFFFFFFFF) >> 32 = 1 step, so the size
  // becomes 0x1_0000_0010.
  if (size64 < m_filePosition) size64 += ((m_filePosition - size64 + 0xFFFFFFFFLL) >> 32) << 32;
  TRunProgress& p = *m_run.Progress;
  p.CurrentPosition.store(m_filePosition, std::memory_order_relaxed);
  p.CurrentSize.store(size64, std::memory_order_relaxed);
  p.CopiedBytes.store(m_copiedBytes, std::memory_order_relaxed);
  // During copying, processed bytes track copied bytes.
  p.ProcessedBytes.store(m_copiedBytes, std::memory_order_relaxed);
}

void TBackupEngine::SetStatus(const char* text) {
  m_run.Progress->SetStatusText(text);
  // The host gets the whole run state, not only the new text.
  m_host.UpdateProgress(m_run);
}

void TBackupEngine::StartFileProgress(const std::string& name, int64_t index, int64_t count) {
  (void)count;
  // Both counters are reset so the first MediaProgress of the next file measures its delta from
  // zero.
  m_filePosition = 0;
  m_lastPosition32 = 0;
  TRunProgress& p = *m_run.Progress;
  p.CurrentPosition.store(0, std::memory_order_relaxed);
  p.CurrentSize.store(0, std::memory_order_relaxed);
  p.SetProcessingText(name);
  // index is zero-based and the count shown is one-based; count itself is unused.
  p.ProcessedFiles.store(index + 1, std::memory_order_relaxed);
}

void TBackupEngine::InstallMediaHandlers(bool backup) {
  TCustomBackupMedia* media = m_media;
  IRunHost* host = &m_host;
  // On the main thread: the desktop program installs its own handlers there.
  m_host.RunOnMainThread([media, host, backup] {
    InstallHandler(media->OnProgress, TProgressHandler{});
    InstallHandler(media->OnChooseAnotherMedia, TOverwriteHandler{host});
    InstallHandler(media->OnPassword, TPasswordHandler{host});
    InstallHandler(media->OnNotice, TNoticeHandler{host});
    // A restore keeps the insert-media handler someone else installed.
    if (backup || !media->OnInsertMedia) InstallHandler(media->OnInsertMedia, TInsertHandler{host});
  });
}

bool TBackupEngine::OpenMedia(TMediaHandle mode, bool backup) {
  TRunProgress& progress = *m_run.Progress;
  // Set before Open, so failure paths also discard changes on this media.
  m_mediaTaken = true;
  // Recorded once, even if Open then fails, so CloseMedia releases it in every case.
  if (std::find(m_openMedia.begin(), m_openMedia.end(), m_media) == m_openMedia.end()) m_openMedia.push_back(m_media);
  progress.SetMediaName(DiskFileName(m_media->FileName));
  SetStatus(msg::OpeningMedia);
  InstallMediaHandlers(backup);
  // Opens a media file whose key comes from the job's password; a backup that
  // makes a new media file for a job that asks for it makes such a file.
  m_media->UseJobPassword(m_snapshot->JobPassword, backup && m_snapshot->Settings.EncryptMedia,
                          m_snapshot->Settings.PasswordText);
  // Makes sure the waiting notice and status are shown only once per open.
  bool waiting = false;
  for (;;) {
    try {
      // A false result becomes a runtime_error, which is not EMediaInUse, so it leaves this loop
      // and goes to the caller.
      if (!m_media->Open(this, m_snapshot->CompressionLevel, mode))
        throw std::runtime_error(m_media->MediaStatus == TMediaStatus::msInvalidPassword ? msg::InvalidPassword
                                                                                         : msg::NoMediaSelected);
      break;
    } catch (const EMediaInUse& e) {
      if (!waiting) {
        waiting = true;
        SetStatus(msg::WaitingForMedia);
        m_host.ShowNotice(std::string(e.what()) + " Waiting until it is free ...");
      }
    }
    // Waits up to five 50 ms steps before the next try, checking cancel at each step; a cancel
    // while waiting makes OpenMedia return false.
    for (int i = 0; i < 5 && !Cancelled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (Cancelled()) return false;
  }
  // The status changes back only if it was switched to waiting.
  if (waiting) SetStatus(msg::OpeningMedia);
  // Read again: an overwrite or insert-media prompt during Open may have changed FileName.
  progress.SetMediaName(DiskFileName(m_media->FileName));
  return true;
}

void TBackupEngine::CloseMedia() {
  // Each media leaves the list before Release and Close. If one throws, only the media not yet
  // taken stay listed, and a later CloseMedia, as in EndRun, finishes them.
  while (!m_openMedia.empty()) {
    TCustomBackupMedia* media = m_openMedia.front();
    m_openMedia.erase(m_openMedia.begin());
    media->Release(this);
    media->Close(this);
  }
}

// The lookup and the RestoreType change run on the main thread, where the manager's media live;
// the pointer is then used on this thread.
TCustomBackupMedia* TBackupEngine::MediaNamed(const std::string& fileName) {
  TCustomBackupMedia* media = nullptr;
  const TRestoreType restoreType = m_snapshot->Settings.RestoreType;
  m_host.RunOnMainThread([&] {
    media = m_manager->FindMedia(fileName);
    media->RestoreType = restoreType;
  });
  return media;
}

// A missing file matters only when this job has sessions recorded in it. The user may name another
// file, which then becomes this run's media; a refusal, or a file that still does not exist, ends
// the run.
void TBackupEngine::AskForMissingMedia(TMediaHandle mode) {
  if (mode == TMediaHandle::mhOverwrite || m_media->MediaExists()) return;
  const std::string file = m_media->FileName;
  size_t held = 0;
  for (const TSessionSnapshot& s : m_snapshot->Sessions)
    if (platform::SamePathName(SessionMediaFile(s.MediaFileName, m_snapshot->Settings.MediaFileName), file)) ++held;
  if (held == 0) return;  // the job's first run into this file makes it
  std::string name = file;
  if (m_host.AskInsertMedia(name)) {
    if (name != file) m_media = MediaNamed(name);
    if (m_media->MediaExists()) return;
  }
  throw std::runtime_error("The media file " + file + " is missing; its " + std::to_string(held) +
                           (held == 1 ? " session is" : " sessions are") + " not reachable.");
}

// Removes, from every job of the manager and not only this one, each session recorded in this
// media file except kept, since the file was started anew and holds no older session.
void TBackupEngine::ForgetReplacedSessions(const TCustomBackupSession* kept) {
  const std::string file = m_media->FileName;
  TCustomBackupManager* manager = m_manager;
  m_host.RunOnMainThread([manager, file, kept] {
    for (const auto& job : manager->Jobs) {
      job->RemoveSessionsIf([&](const TCustomBackupSession& s) {
        return &s != kept && platform::SamePathName(SessionMediaFile(s.MediaFileName, job->MediaFileName), file);
      });
    }
  });
}

// Returns true when the plan stores only what changed since a base session; false means a full
// backup, and the caller marks the session normal. Example: sessions full A, incremental B and
// incremental C in this file give base C for an incremental and A for a differential.
bool TBackupEngine::BuildOnEarlierSession(TBackupPlan& plan, bool replaced, TRunReport& report) {
  const TBackupJobSettings& job = m_snapshot->Settings;
  const bool differential = job.BackupType == TBackupType::bstDifferential;
  const char* kind = differential ? "Differential backup" : "Incremental backup";
  // Incremental: the job's last session in this media file; differential: its
  // last full one there.
  const TSessionSnapshot* base = nullptr;
  // A replaced file keeps no old session, so no base is searched.
  if (!replaced) {
    for (auto it = m_snapshot->Sessions.rbegin(); it != m_snapshot->Sessions.rend(); ++it) {
      if (!platform::SamePathName(SessionMediaFile(it->MediaFileName, job.MediaFileName), m_media->FileName)) continue;
      if (differential && it->BackupType != TBackupType::bstNormal) continue;
      base = &*it;
      break;
    }
  }
  std::string why;
  if (!base) {
    why = replaced       ? "the media file was started anew"
          : differential ? "the media file holds no full session of this job"
                         : "the media file holds no earlier session of this job";
  } else {
    std::vector<std::string> sessions;
    // The file's own list catches a base that the configuration records but the file no longer
    // holds.
    m_media->ListSessions(this, sessions);
    if (std::find(sessions.begin(), sessions.end(), base->ID) == sessions.end()) {
      why = "session " + base->ID + " is not in the media file";
    } else if (plan.TakeBase(*m_media, this, base->ID, sessions, *m_cancel, why)) {
      const TBackupPlan::TCounts& c = plan.Counts();
      report.Add(std::string(kind) + " since the session of " + DateTimeToText(base->Date) + ": " +
                 std::to_string(c.New) + " new, " + std::to_string(c.Changed) + " changed, " +
                 std::to_string(c.Unchanged) + " unchanged, " + std::to_string(c.Gone) + " gone files.");
      return true;
    } else {
      why = "session " + base->ID + " cannot be built on: " + why;
    }
  }
  report.Add(std::string(kind) + " made as a full backup: " + why + ".");
  return false;
}

// Retention sees this job's sessions in this media file plus the one just made, then deletes the
// rejected ones in the media and afterwards in the job.
void TBackupEngine::ApplyRetention(TCustomBackupSession* made, TRunReport& report) {
  const TBackupJobSettings& job = m_snapshot->Settings;
  std::vector<TSessionSnapshot> sessions;
  for (const TSessionSnapshot& s : m_snapshot->Sessions)
    if (platform::SamePathName(SessionMediaFile(s.MediaFileName, job.MediaFileName), m_media->FileName))
      sessions.push_back(s);
  m_host.RunOnMainThread([&] {
    // The new session's fields are read on the main thread, where the session object lives.
    sessions.push_back({made, made->ID, made->MediaFileName, made->Date, made->BackupType, {}});
  });
  try {
    // A cancel while waiting for the media skips retention without an error.
    if (!OpenMedia(TMediaHandle::mhAppend, true)) return;
    const std::vector<TRetentionDecision> decisions = DecideRetention(*m_media, this, sessions, job.Retention);
    std::vector<std::string> forget;
    for (const TRetentionDecision& d : decisions)
      if (!d.Keep) forget.push_back(d.ID);
    for (const std::string& id : forget) m_media->DeleteSession(this, id);
    CloseMedia();  // commits: the sessions go together or not at all
    TCustomBackupJob* live = Job;
    // The job forgets the sessions only after the media commit above succeeded.
    m_host.RunOnMainThread([&] {
      live->RemoveSessionsIf(
          [&](const TCustomBackupSession& s) { return std::find(forget.begin(), forget.end(), s.ID) != forget.end(); });
    });
    for (const TRetentionDecision& d : decisions)
      if (!d.Keep)
        report.Add("Forgotten by the retention policy: session " + d.ID + " of " + DateTimeToText(d.Date) + ".");
    // Compaction runs only when something was deleted.
    if (!forget.empty()) CompactMedia(report);
  } catch (const std::exception& e) {
    // Uncommitted deletions are discarded. The failure counts as a file error, not a failed run,
    // so the backup just made still stands.
    if (m_mediaTaken) {
      try {
        m_media->DiscardChanges(this);
        CloseMedia();
      } catch (const std::exception&) {
      }
    }
    ++m_run.Result.FileErrors;
    report.Add(msg::Error + std::string("The retention policy could not be applied: ") + e.what());
  }
}

void TBackupEngine::CompactMedia(TRunReport& report) {
  TRunProgress& p = *m_run.Progress;
  try {
    p.SetProcessingText(DiskFileName(m_media->FileName));
    p.CurrentPosition.store(0);
    // The callback returns false once the run is cancelled; the compaction then ends in
    // ERewriteStopped, caught below.
    const auto done = m_media->Compact(this, [&](int64_t bytes, int64_t total) {
      p.CurrentPosition.store(bytes, std::memory_order_relaxed);
      p.CurrentSize.store(total, std::memory_order_relaxed);
      return !Cancelled();
    });
    p.SetProcessingText("");
    // No line when Compact gives back nothing.
    if (done)
      report.Add("The media file was compacted from " + FormatSize(static_cast<uint64_t>(done->OldSize)) + " to " +
                 FormatSize(static_cast<uint64_t>(done->NewSize)) + ".");
  } catch (const ERewriteStopped&) {
    p.SetProcessingText("");  // cancelled: the media file stays as it was
  } catch (const std::exception& e) {
    p.SetProcessingText("");
    ++m_run.Result.FileErrors;
    report.Add(msg::Error + std::string("The media file could not be compacted (nothing was lost): ") + e.what());
  }
}

// Lists what a real run would store and sets the estimates used by the summary, without writing
// anything.
void TBackupEngine::ReportDryRun(TBackupPlan& plan, TRunReport& report) {
  const TBackupJobSettings& job = m_snapshot->Settings;
  // Read only: an earlier session to build on is looked up, nothing is changed.
  if (job.BackupType != TBackupType::bstNormal && m_media->MediaExists() &&
      OpenMedia(TMediaHandle::mhOpenForScan, false)) {
    // Begin comes before BuildOnEarlierSession, in the same order as the real backup.
    plan.Begin("{}");
    BuildOnEarlierSession(plan, false, report);
  } else if (job.BackupType != TBackupType::bstNormal) {
    report.Add("The media file " + m_media->FileName + " does not exist yet: the first run is a full backup.");
  }
  const std::vector<TFileStat>& entries = plan.Entries();
  int64_t files = 0, bytes = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Only entries the plan would store are listed and summed.
    if (!plan.ToStore(i)) continue;
    report.Add("Would store: " + entries[i].Path);
    ++files;
    bytes += entries[i].Size;
  }
  const TBackupPlan::TCounts& c = plan.Counts();
  report.Add("Dry run: " + std::to_string(files) + " files (" + FormatSize(bytes) +
             ") would be stored: " + std::to_string(c.New) + " new, " + std::to_string(c.Changed) + " changed; " +
             std::to_string(c.Unchanged) + " unchanged. Nothing was written.");
  // AddClosingLines passes these to the report summary.
  m_estimatedFiles = files;
  m_estimatedTotal = bytes;
}

void TBackupEngine::AddClosingLines(TRunReport& report) {
  // A cancelled run is marked and gets the cancel lines; otherwise the copied-bytes bar is set to
  // the full estimate.
  if (Cancelled()) {
    m_run.Result.Cancelled = true;
    report.AddCancelLines();
  } else {
    m_run.Progress->CopiedBytes.store(m_estimatedTotal);
  }
  report.AddSummary(m_estimatedFiles, m_estimatedTotal, Now());
}

const char* TBackupEngine::EndStatus() const {
  // A cancel wins over errors, and errors over success; upload and burn failures count as errors.
  if (Cancelled()) return msg::Canceled;
  const TRunResult& r = m_run.Result;
  return r.FileErrors > 0 || r.UploadFailed || r.BurnFailed ? msg::Errors : msg::Done;
}

// The run counts as failed, with the text shown; the caller still calls EndRun.
void TBackupEngine::RunFailed(const std::string& error) {
  m_run.Result.Failed = true;
  m_run.Result.ErrorText = error;
  m_run.Progress->SetStatusText(msg::Errors);
  m_host.UpdateProgress(m_run);
}

void TBackupEngine::EndRun() {
  try {
    // A successful run closed the media already, so this only acts after a failure.
    CloseMedia();  // closed already unless the run failed
  } catch (const std::exception&) {
    // Already failing; the first failure is the one reported.
  }
  // The log gets the report lines before the host gets them in Finish.
  m_manager->AppendLog(ReportLines);
  Finish();
}

void TBackupEngine::Finish() {
  // m_finished keeps Execute's failure path from calling Finish a second time.
  m_finished = true;
  m_host.FinishProgress(m_run, ReportLines, m_snapshot->Settings.ReportShowSummary);
}

// Serialises a throwaway job built from the snapshot and holding only this session as a
// Configuration/Jobs/Item document, then stores it in the media as "<sessionId>.session".
void TBackupEngine::WriteSessionFile(TCustomBackupSession* session, const std::string& sessionId) {
  std::string xml;
  TCustomBackupJob* live = Job;
  const TJobSnapshot& snap = *m_snapshot;
  // The document describes the job as this run saw it: built from the snapshot,
  // on the main thread, where the session object and the manager live.
  m_host.RunOnMainThread([&] {
    // The copy lives only inside the lambda; only the XML text leaves it.
    TBackupJob copy;
    static_cast<TBackupJobSettings&>(copy) = snap.Settings;
    copy.Plugins = snap.Plugins;
    for (const auto& entry : snap.UserFolders) copy.UserFolders.push_back(std::make_unique<TCustomBackupEntry>(entry));
    auto only = std::make_unique<TBackupSession>();
    only->ID = session->ID;
    only->Date = session->Date;
    only->MediaFileName = session->MediaFileName;
    only->BackupType = session->BackupType;
    // ParentJob points at the local copy and is valid only while the lambda runs.
    only->ParentJob = &copy;
    copy.Sessions.push_back(std::move(only));
    TXmlDocument doc;
    TXmlElement item = AddChild(AddChild(doc.AddDocumentElement("Configuration"), "Jobs"), "Item");
    copy.SaveToXML(item, copy.Sessions.back().get());
    // Selected records whether this job was the manager's active job at this moment.
    SetAttribute(item, "Selected", m_manager->ActiveJob == live);
    xml = doc.SaveToString();
  });
  m_media->WriteStream(this, sessionId + ".session", xml);
}

void TBackupEngine::UploadMedia(const std::string& mediaFile, TRunReport& report) {
#ifdef QB_ENGINE_HAVE_NET
  TRunProgress& p = *m_run.Progress;
  // The uploaders report through this; it shows transfer bytes on the current-file bar.
  const auto showProgress = [&p](uint64_t done, uint64_t total) {
    p.CurrentPosition.store(static_cast<int64_t>(done), std::memory_order_relaxed);
    p.CurrentSize.store(static_cast<int64_t>(total), std::memory_order_relaxed);
  };
  p.SetProcessingText(DiskFileName(mediaFile));
  p.CurrentPosition.store(0);
  std::string failure;
  // Jobs with an off-site copy send it there; all others upload through TWebCopy.
  if (UsesOffsiteCopy(m_snapshot->Settings)) {
    const std::string url = MakeRemoteSettings(m_snapshot->Settings).Url;
    const std::string shown = AddressForDisplay(url);
    // Beside config.dat: set when the manager was made, never changed after.
    const std::filesystem::path state = m_manager->ConfigFileName.parent_path() / "offsite" /
                                        (m_snapshot->Settings.ID + "-" + RemoteAddressTag(url) + ".state");
    // The state file keeps a per-job, per-address record between runs. Example: for config in
    // folder F it is F/offsite/<job ID>-<tag>.state.
    const TOffsiteResult result =
        SendJobOffsiteCopy(m_snapshot->Settings, mediaFile, state, m_cancel.get(), showProgress);
    if (result.Ok) {
      report.Add(result.UpToDate ? "The off-site copy at " + shown + " was up to date."
                                 : "Off-site copy at " + shown + ": sent " + std::to_string(result.ChunksMoved) +
                                       " of " + std::to_string(result.Chunks) + " pieces, " +
                                       FormatSize(result.BytesSent) + " of " + FormatSize(result.Size) + ".");
    } else {
      failure = "Off-site copy of \"" + DiskFileName(mediaFile) + "\" to " + shown + " failed: " + result.Reason;
    }
  } else {
    // A failure while setting up the transfer ends the run like any run-level failure.
    TWebCopy uploader = MakeWebCopy(m_snapshot->Settings, mediaFile);
    TransferResult result = uploader.Run(*m_cancel, showProgress);
    // Only a failed transfer fills the failure text; success adds no report line.
    if (!result) failure = result.Reason;
  }
  p.SetProcessingText("");
  // A failure after a cancel is not reported: the cancel explains it.
  if (!failure.empty() && !Cancelled()) {
    m_run.Result.UploadFailed = true;
    report.Add(msg::Error + failure + (m_ftpPasswordMissing ? kKeyringMissingHint : ""));
  }
#else
  (void)mediaFile;
  (void)report;
  // Built without the network library: there is no uploader to run.
  m_run.Result.UploadFailed = true;
  report.Add(std::string(msg::Error) + "This program was built without FTP upload.");
#endif
}

void TBackupEngine::SendConfirmation(TRunReport& report) {
  SetStatus(msg::SendingEmail);
#ifdef QB_ENGINE_HAVE_NET
  try {
    // Sender, recipient, subject and body come from the mail settings copied when the engine was
    // built.
    MailContent content{m_email.EmailFrom, m_email.EmailTo, m_email.EmailSubject, m_email.EmailBody};
    // The message is the user's own; after a run with errors a line below it says so.
    if (EndedWithErrors(m_run.Result)) {
      // Makes a blank line between the user's text and the error line. Example: "Done" becomes
      // "Done\r\n\r\n" followed by the line; "Done\n" becomes "Done\n\r\n" followed by it; an
      // empty body gets the line alone.
      if (!content.Body.empty() && !content.Body.ends_with("\n")) content.Body += "\r\n";
      if (!content.Body.empty()) content.Body += "\r\n";
      content.Body += FormatMessage(msg::JobEndedWithErrors, m_snapshot->Settings.Name);
    }
    SmtpSettings server;
    server.Server = m_email.EmailServer;
    // A port outside 1 to 65535 leaves SmtpSettings' own default.
    if (m_email.EmailPort >= 1 && m_email.EmailPort <= 65535) server.Port = static_cast<uint16_t>(m_email.EmailPort);
    // Unknown security text falls back to StartTls.
    server.Security = ParseSmtpSecurity(m_email.EmailSecurity).value_or(SmtpSecurity::StartTls);
    server.User = m_email.EmailUser;
    server.Password = m_email.EmailPassword;
    server.AllowPlainLogin = m_email.EmailAllowPlainLogin;
    TransferResult result = SendMail(server, content);
    // A mail failure only adds a report line; the run's result stays as it was.
    if (!result) report.Add(msg::Error + result.Reason + (m_emailPasswordMissing ? kKeyringMissingHint : ""));
  } catch (const std::exception& e) {
    report.Add(msg::Error + std::string(e.what()));
  }
#else
  report.Add(std::string(msg::Error) + "This program was built without e-mail.");
#endif
}

// ---- backup ----

void TBackupEngine::DoBackup() {
  const TBackupJobSettings& job = m_snapshot->Settings;
  TRunProgress& progress = *m_run.Progress;
  // The report writes into ReportLines, which EndRun later appends to the log.
  TRunReport report(*m_manager, ReportLines);
  TCustomBackupSession* session = nullptr;
  std::string sessionId;
  // replaced stays false unless the media is opened below.
  bool replaced = false;
  try {
    report.AddHeader(job.Name, job.MediaFileName, Now());
    // The key of an encrypted media file is derived while the folders are scanned.
    m_media->UseJobPassword(m_snapshot->JobPassword, job.EncryptMedia, job.PasswordText);

    // Scanning: plug-in folders first, then the job's own entries, in order.
    m_estimatedTotal = 0;
    std::vector<TFileStat> found;
    std::vector<ScanProblem> problems;
    progress.SetMediaName("");
    SetStatus(msg::ScanningFolders);
    // Rules are rebuilt each run. m_scanExcludes points at the member m_excludeRules, so the rules
    // outlive the scan, and its counters start at zero.
    m_excludeRules = TExcludeRules(job.ExcludePatterns, job.ExcludeNoBackupFile, job.ExcludeCacheTags, HomeFolder());
    m_scanExcludes = TScanExcludes();
    m_scanExcludes.Rules = &m_excludeRules;
    auto scanEntry = [&](const TCustomBackupEntry& entry) {
      int64_t size = 0;
      ScanFolder(found, size, entry.Type == 0 ? "*.*" : "", entry.Location, problems);
      m_estimatedTotal += size;
      // The growing estimate is published after each entry, so the host sees it rise during the
      // scan.
      progress.EstimatedTotal.store(m_estimatedTotal, std::memory_order_relaxed);
    };
    const bool dry = m_run.RunKind == kRunDryBackup;
    for (TCustomPlugin* plugin : m_snapshot->Plugins) {
      if (Cancelled()) break;
      // Only real runs let plug-ins prepare; a dry run reads their folders without BeforeBackup.
      if (!dry) plugin->BeforeBackup();
      TCustomVirtualFolder* folder = plugin->GetVirtualFolder();
      // A plug-in without a virtual folder adds nothing to the scan.
      if (!folder) continue;
      for (const auto& entry : folder->Entries) {
        if (Cancelled()) break;
        scanEntry(*entry);
      }
    }
    for (const TCustomBackupEntry& entry : m_snapshot->UserFolders) {
      if (Cancelled()) break;
      scanEntry(entry);
    }
    // What the scan could not reach is not backed up: each gets its line, whatever
    // the report settings, and the run ends as one with files not backed up.
    for (const ScanProblem& problem : problems) {
      // Each unreachable path counts as one file error.
      ++m_run.Result.FileErrors;
      report.Add(msg::Error + problem.Path + ": " + problem.Reason);
    }
    if (m_scanExcludes.Files > 0 || m_scanExcludes.Folders > 0)
      report.Add("Excluded by the job's rules: " + std::to_string(m_scanExcludes.Files) + " files, " +
                 std::to_string(m_scanExcludes.Folders) + " folders.");

    // In table order, before the media file's directory is read in as well.
    TBackupPlan plan(std::move(found));
    found = {};
    // A dry run stops here, before AskForMissingMedia and before any media is opened for writing.
    if (dry) {
      if (!Cancelled()) ReportDryRun(plan, report);
      SetStatus(EndStatus());
      AddClosingLines(report);
      CloseMedia();
      Finish();  // no session, no log entry: nothing is written
      return;
    }

    // Media and session; a run cancelled while it waited for the media makes none.
    // A backup writes: the two reading modes a job may hold from an old
    // configuration append.
    TMediaHandle mode = job.MediaHandle;
    if (mode == TMediaHandle::mhOpenForScan || mode == TMediaHandle::mhJustOpen) mode = TMediaHandle::mhAppend;
    // A missing media file the user does not supply throws and ends the run in the catch below.
    if (!Cancelled()) AskForMissingMedia(mode);
    // OpenMedia gives false only after a cancel: session stays null, so no session is made,
    // written or recorded.
    if (!Cancelled() && OpenMedia(mode, true)) {
      // Replaced is read right after the open, before anything else can change it.
      replaced = m_media->Replaced;
      if (job.EncryptMedia && !m_media->EncryptedWithJobPassword())
        report.Add("The media file " + m_media->FileName +
                   " is not encrypted with the job's password: its sessions, this one included, stay readable "
                   "without the password until it is encrypted (quillbay-cli reencrypt, or Re-encrypt in the "
                   "job's options).");
      // The session records the file it is written to, which the overwrite or
      // insert-media prompt may have changed.
      m_host.RunOnMainThread([&] {
        // NewSession runs on the main thread; its ID names the session's folder and its file
        // table.
        session = Job->NewSession();
        session->MediaFileName = m_media->FileName;
        sessionId = session->ID;
      });

      // Begin gets the session ID before any base is taken.
      plan.Begin(sessionId);
      if (job.BackupType != TBackupType::bstNormal) {
        // Without a usable base, the session is recorded as normal so its type matches what was
        // stored.
        if (!BuildOnEarlierSession(plan, replaced, report))
          m_host.RunOnMainThread([&] { session->BackupType = TBackupType::bstNormal; });
      }
      // The session's folder is there even when no file changed; a media file
      // that cannot take it takes no files either.
      if (!m_media->ForceFolder(this, sessionId + "\\"))
        throw std::runtime_error(FormatMessage(msg::CannotMakeMediaFolder, sessionId + "\\"));

      // Copying.
      SetStatus(msg::BackupFiles);
      progress.ProcessedBytes.store(0);
      const std::vector<TFileStat>& entries = plan.Entries();
      // Small files first, into the run's pack; then the others, each into a
      // container file of its own.
      std::vector<std::string> files;
      std::vector<size_t> fileEntries;
      m_estimatedTotal = 0;
      // PackSmallFiles is a size limit: files smaller than it go into the pack; 0 or less turns
      // packing off.
      const int64_t packBelow = job.PackSmallFiles;
      size_t packedCount = 0;
      // Two passes put every packed file first, so indices below packedCount are packed. Example:
      // limit 4096 and sizes 100, 10000, 50 give the order 100, 50, 10000 with packedCount 2.
      for (const bool packed : {true, false}) {
        if (packed && packBelow <= 0) continue;
        for (size_t i = 0; i < entries.size(); ++i) {
          if (!plan.ToStore(i) || (entries[i].Size < packBelow) != packed) continue;
          files.push_back(entries[i].Path);
          fileEntries.push_back(i);
          m_estimatedTotal += entries[i].Size;
          if (packed) ++packedCount;
        }
      }
      // When nothing is packed, pack stays empty and packEntry is never used.
      const std::string pack = packedCount > 0 ? plan.PackName() : std::string();
      const std::string packEntry = sessionId + "\\" + pack;
      if (packedCount > 0) {
        // Makes the folder part of the pack entry, up to and including its last backslash.
        // Example: "S\\a\\b" gives "S\\a\\".
        const std::string folder = packEntry.substr(0, packEntry.rfind('\\') + 1);
        if (!m_media->ForceFolder(this, folder))
          throw std::runtime_error(FormatMessage(msg::CannotMakeMediaFolder, folder));
      }
      std::vector<std::pair<size_t, TPackSlice>> packedFiles;  // to verify once the pack is written
      progress.EstimatedTotal.store(m_estimatedTotal);
      const int64_t count = static_cast<int64_t>(files.size());
      m_estimatedFiles = count;
      progress.EstimatedFiles.store(count);
      progress.EstimatedBytes.store(m_estimatedTotal);
      std::string lastFolder;
      std::string madeFolder;
      bool haveFolderLine = false;
      // The media is told only of the unpacked files, in copy order; the list is cleared after the
      // loop.
      m_media->ExpectFiles(
          this, std::vector<std::string>(files.begin() + static_cast<std::ptrdiff_t>(packedCount), files.end()));
      for (int64_t i = 0; i < count; ++i) {
        if (Cancelled()) break;
        const size_t k = static_cast<size_t>(i);
        const std::string& file = files[k];
        const std::string name = DiskFileName(file);
        // The pack closes when the first unpacked file comes, before that file is added.
        if (k == packedCount && packedCount > 0) m_media->ClosePack(this);
        bool saved = false;
        try {
          if (job.ReportListAllFiles) {
            std::string folder = DiskFolderOf(file);
            // A folder line is written only when the folder differs from the last one listed.
            if (!haveFolderLine || folder != lastFolder) {
              report.Add(msg::Folder + folder);
              lastFolder = std::move(folder);
              haveFolderLine = true;
            }
          }
          StartFileProgress(name, i, count);
          if (k < packedCount) {
            // A packed file is checked only after the pack is closed, so its slice is kept for
            // that.
            const TPackSlice slice = m_media->AddToPack(this, file, packEntry);
            plan.SavedPacked(fileEntries[k], pack, slice);
            if (job.VerifyBackupAccuracy) packedFiles.emplace_back(k, slice);
            if (job.ReportListAllFiles) report.Add(msg::File + name);
            // SavedPacked has already recorded the file, so Saved below is skipped.
            continue;
          }
          std::string target = BackupFolderFor(sessionId, file);
          // Files come folder by folder: a folder made for the one before is there.
          if (target != madeFolder) {
            if (!m_media->ForceFolder(this, target))
              throw std::runtime_error(FormatMessage(msg::CannotMakeMediaFolder, target));
            madeFolder = target;
          }
          target += name;
          m_media->AddFile(this, file, target);
          saved = true;
          // Each unpacked file is compared right after it is written.
          if (job.VerifyBackupAccuracy) {
            progress.SetProcessingText(std::string(msg::Verifying) + " " + name);
            if (!m_media->CompareFile(this, file, target)) {
              ++m_run.Result.FileErrors;
              report.Add(FormatMessage(msg::FileNotCopiedCorrectly, file));
            }
          }
          if (job.ReportListAllFiles) report.Add(msg::File + name);
        } catch (const EDiskFull&) {
          throw;  // the run stops: no file after this one fits either
        } catch (const std::exception& e) {
          ++m_run.Result.FileErrors;
          if (job.ReportListFilesNotBackedUp) report.AddFileNotBackedUp(name, e.what());
        }
        // A packed file that was saved is in the plan already.
        if (k >= packedCount || !saved) plan.Saved(fileEntries[k], saved);
      }
      m_media->ExpectFiles(this, {});
      // Closes the pack when every file was packed, or the loop stopped before the first unpacked
      // file.
      if (packedCount > 0) m_media->ClosePack(this);
      // Packed files are compared only now, against the closed pack; a cancel stops the checks.
      for (const auto& [k, slice] : packedFiles) {
        if (Cancelled()) break;
        progress.SetProcessingText(std::string(msg::Verifying) + " " + DiskFileName(files[k]));
        if (!m_media->CompareSlice(this, files[k], packEntry, slice)) {
          ++m_run.Result.FileErrors;
          report.Add(FormatMessage(msg::FileNotCopiedCorrectly, files[k]));
        }
      }
      // The table is written from the plan after all files, so it records what was really saved.
      m_media->WriteFileTable(this, sessionId,
                              [&plan](const TCustomBackupMedia::TTableSink& sink) { plan.WriteTable(sink); });
    }

    // Recording the session and closing the media.
    if (session) WriteSessionFile(session, sessionId);
    progress.SetProcessingText("");
    // A cancelled run's bars stay where it stopped.
    if (!Cancelled()) {
      m_copiedBytes = m_estimatedTotal;
      progress.CopiedBytes.store(m_copiedBytes);
    }
    SetStatus(msg::ClosingMedia);
    // Closing commits the session to the media file.
    CloseMedia();
    // Only now, after the commit, are other sessions recorded in the replaced file forgotten.
    if (replaced && session) ForgetReplacedSessions(session);
    // Retention runs only for a session made in an uncancelled run with a policy set.
    if (session && !Cancelled() && !job.Retention.Empty()) ApplyRetention(session, report);

    // Hand-over to the destination.
    if (!Cancelled() && m_mediaTaken) {
      if (job.BackupTo == TBackupTo::btCD || job.BackupTo == TBackupTo::btDVD) {
        const TBurnOutcome burn = m_host.ShowBurning(m_run, m_media->FileName, job.BackupTo == TBackupTo::btDVD);
        if (burn.Failed) {
          m_run.Result.BurnFailed = true;
          report.Add(msg::Error + burn.Reason);
        }
      } else if (job.BackupTo == TBackupTo::btFTP)
        UploadMedia(m_media->FileName, report);
    }

    SetStatus(EndStatus());
    AddClosingLines(report);

    // The mail goes after the closing lines, so the report is complete; the status is then set
    // again.
    if (ConfirmationWanted(job.MailOn, m_email.EmailConfirm, m_run.Result)) {
      SendConfirmation(report);
      SetStatus(EndStatus());
    }
  } catch (const std::exception& e) {
    // A failed run adds nothing to the media file.
    if (m_mediaTaken) {
      try {
        // A failed discard is swallowed, so the failure that got here is still the one reported.
        m_media->DiscardChanges(this);
      } catch (const std::exception&) {
        // The next opener of the media file puts it back.
      }
    }
    RunFailed(e.what());
    // The error line is written when the job lists errors, and always for a full disk.
    if (job.ReportListErrors || dynamic_cast<const EDiskFull*>(&e)) report.Add(msg::Error + std::string(e.what()));
    // The session leaves the job, so the configuration keeps no record of a session the media did
    // not get.
    if (session) m_host.RunOnMainThread([&] { Job->RemoveSession(session); });
    // A failure that a cancel brought about is the user's own doing: no mail.
    if (!Cancelled() && ConfirmationWanted(job.MailOn, m_email.EmailConfirm, m_run.Result)) {
      SendConfirmation(report);
      SetStatus(msg::Errors);
    }
  }
  EndRun();
}

// ---- restore ----

std::filesystem::path TBackupEngine::RestoreDestination(const std::string& entry) const {
  // Location 0 sends entries back to where they were; any other value uses the custom location.
  if (m_restoreLocation == 0) return OriginalPlaceOf(entry);
  return AlternatePlaceOf(entry, m_restoreCustomLocation, m_restoreFolderStructure);
}

// Example with custom location "/r" and path "/home/a/x.txt": keeping the structure gives
// "/r/home/a/x.txt", otherwise "/r/x.txt". Leading slashes are stripped because joining an
// absolute path would drop "/r".
std::filesystem::path TBackupEngine::TableDestination(const std::string& diskPath) const {
  if (m_restoreLocation == 0) return diskPath;
  const std::filesystem::path folder = m_restoreCustomLocation;
  if (!m_restoreFolderStructure) return folder / DiskFileName(diskPath);
  std::string below = diskPath;
  while (!below.empty() && below.front() == '/') below.erase(below.begin());
  return folder / below;
}

// Collects the selected records of the session's file table into items, adding file sizes to
// total; when it gives false the caller lists the session's entries in the media instead.
bool TBackupEngine::CollectFromTable(const TSessionSnapshot& session, std::vector<TRestoreItem>& items,
                                     int64_t& total) {
  const std::vector<std::string>& selection = session.FilesToRestore;
  auto selected = [&](const std::string& path) {
    // An empty selection restores the whole session.
    if (selection.empty()) return true;
    const std::string item = TableItemPath(session.ID, path);
    for (const std::string& chosen : selection) {
      if (chosen.empty()) continue;
      // A file selection must match exactly. A folder selection, ending in a backslash, matches
      // anything below it, or the folder's own item, which lacks the backslash. Example: "S\\a\\"
      // matches "S\\a\\x" and "S\\a".
      if (chosen.back() != '\\') {
        if (item == chosen) return true;
      } else if (item.compare(0, chosen.size(), chosen) == 0 ||
                 (item.size() + 1 == chosen.size() && chosen.compare(0, item.size(), item) == 0)) {
        return true;
      }
    }
    return false;
  };
  const size_t before = items.size();
  try {
    return m_media->ReadFileTable(this, session.ID, [&](const TFileRecord& r, const std::vector<std::string>& holders) {
      // Skipped records still check cancel, so a cancel stops the read.
      if (!selected(r.Path)) return !Cancelled();
      TRestoreItem item;
      item.FromTable = true;
      item.Stat = r;
      item.Target = r.Target;
      if (r.Kind == TFileStat::TKind::File) {
        item.Entry = ContentEntry(r, holders);
        // A non-negative PackOffset means the file sits in a pack: the slice is Size bytes from
        // that offset.
        if (r.PackOffset >= 0) item.Slice = TPackSlice{r.PackOffset, r.Size};
        // Only files add to the byte total.
        total += r.Size;
      }
      items.push_back(std::move(item));
      return !Cancelled();
    });
  } catch (const EFileTableError& e) {
    // Records added before the failure are dropped, so the list stays as it was before this
    // session.
    items.resize(before);
    throw std::runtime_error("Session " + session.ID + " in media file " + m_media->FileName + ": " + e.what() + ".");
  }
}

void TBackupEngine::RestoreLink(const TRestoreItem& item, const std::filesystem::path& destination) {
  struct stat st {};
  // An existing entry is handled by the restore type; a missing one is simply created.
  if (::lstat(destination.c_str(), &st) == 0) {
    switch (m_media->RestoreType) {
      case TRestoreType::rtDoNotReplace: return;
      case TRestoreType::rtReplaceIfOlder:
        // Replaced only when the existing entry's modification second is strictly earlier than the
        // stored one.
        if (!(st.st_mtim.tv_sec < SplitTime(item.Stat.Modify).Seconds)) return;
        break;
      case TRestoreType::rtAlwaysReplace: break;
    }
    // Renaming a link over a folder fails, so that case gets its own message.
    if (S_ISDIR(st.st_mode))
      throw std::runtime_error("Cannot restore the link " + destination.string() +
                               ": a folder of that name is in the way");
  }
  // The new link is made beside the target and renamed over it: the old entry
  // stays until the link is there.
  // A name of its own: nothing already there is touched.
  std::string temp;
  // Tries up to 101 names, each carrying the process ID and attempt number, and moves on only when
  // a name is taken.
  for (int attempt = 0;; ++attempt) {
    temp = destination.string() + ".qb-link-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    if (::symlink(item.Target.c_str(), temp.c_str()) == 0) break;
    if (errno != EEXIST || attempt >= 100)
      throw std::runtime_error("Cannot restore the link " + destination.string() + ": " + std::strerror(errno));
  }
  (void)::lchown(temp.c_str(), item.Stat.Uid, item.Stat.Gid);
  // The times go on the link itself (AT_SYMLINK_NOFOLLOW); a failure is ignored, as with the
  // owner.
  const timespec times[2] = {TimespecOf(item.Stat.Access), TimespecOf(item.Stat.Modify)};
  (void)::utimensat(AT_FDCWD, temp.c_str(), times, AT_SYMLINK_NOFOLLOW);
  // rename replaces the destination in one step. On failure the temporary link is removed, and
  // errno is kept before unlink can change it.
  if (::rename(temp.c_str(), destination.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw std::runtime_error("Cannot restore the link " + destination.string() + ": " + std::strerror(error));
  }
}

// A snapshot session without a live object has no selection to prune; otherwise the live selection
// is pruned on the main thread.
void TBackupEngine::PruneSelection(const TSessionSnapshot& session) {
  TCustomBackupSession* live = session.Session;
  if (!live) return;
  m_host.RunOnMainThread([live] { qb::PruneSelection(live->FilesToRestore); });
}

void TBackupEngine::DoRestore() {
  const TBackupJobSettings& job = m_snapshot->Settings;
  TRunProgress& progress = *m_run.Progress;
  TRunReport report(*m_manager, ReportLines, /*restore=*/true);
  try {
    m_estimatedTotal = 0;
    std::vector<TSessionSnapshot> sessions = m_snapshot->SessionsToRestore;
    // With no chosen session, a job without sessions ends quietly.
    if (sessions.empty()) {
      if (m_snapshot->Sessions.empty()) {
        // Nothing to restore: no report, no log entry.
        m_run.Result.NothingToDo = true;
        Finish();
        return;
      }
      // The most recent session, restored whole; the job remembers the choice.
      sessions.push_back(m_snapshot->Sessions.back());
      TCustomBackupSession* last = sessions.back().Session;
      TCustomBackupJob* live = Job;
      // Recorded only if the job still has no choice and still holds that session.
      m_host.RunOnMainThread([live, last] {
        if (!live->SessionsToRestore.empty()) return;
        for (const auto& s : live->Sessions)
          if (s.get() == last) live->SessionsToRestore.push_back(last);
      });
    }

    report.AddHeader(job.Name, job.MediaFileName, Now());

    // Each session is read from the file it was written to; sessions of one file
    // are read together, the files in the order their first session comes.
    struct TMediaPart {
      TCustomBackupMedia* Media = nullptr;
      std::vector<const TSessionSnapshot*> Sessions;
      std::vector<TRestoreItem> Items;
    };
    std::vector<TMediaPart> parts;
    // Example: sessions A in file 1, B in file 2 and C in file 1 give parts [file 1: A, C] and
    // [file 2: B].
    for (const TSessionSnapshot& s : sessions) {
      const std::string& file = SessionMediaFile(s.MediaFileName, job.MediaFileName);
      auto part = std::find_if(parts.begin(), parts.end(),
                               [&](const TMediaPart& p) { return platform::SamePathName(p.Media->FileName, file); });
      if (part == parts.end()) {
        // MediaNamed also sets the job's restore type on the media.
        parts.push_back({MediaNamed(file), {}, {}});
        part = std::prev(parts.end());
      }
      part->Sessions.push_back(&s);
    }

    // A run cancelled while it waited for a media file restores nothing.
    m_estimatedTotal = 0;
    int64_t count = 0;
    for (TMediaPart& part : parts) {
      m_media = part.Media;
      // Each part's media stays open in m_openMedia until CloseMedia after extraction; a cancel
      // while waiting stops collecting.
      if (!OpenMedia(TMediaHandle::mhJustOpen, false)) break;
      SetStatus(msg::ScanningMedia);
      // A session the media file no longer holds (it was overwritten since)
      // restores nothing: that is a failure, not an empty success.
      for (const TSessionSnapshot* s : part.Sessions)
        if (!m_media->HasSession(this, s->ID))
          throw std::runtime_error("Session " + s->ID + " is not in media file " + m_media->FileName + ".");
      for (const TSessionSnapshot* s : part.Sessions) {
        int64_t size = 0;
        // Without a table, the session's entries are listed by mask: a folder selection with
        // "*.*", a file one on its own.
        if (!CollectFromTable(*s, part.Items, size)) {
          std::vector<std::string> entries;
          if (s->FilesToRestore.empty()) {
            m_media->CollectFiles(this, entries, "*.*", s->ID, size);
          } else {
            for (const std::string& item : s->FilesToRestore) {
              if (item.empty()) continue;
              m_media->CollectFiles(this, entries, item.back() == '\\' ? "*.*" : "", item, size);
            }
          }
          // Listed entries are not from a table; they are restored with RestoreDestination.
          for (std::string& entry : entries) part.Items.push_back({std::move(entry), {}, {}, false, {}});
        }
        m_estimatedTotal += size;
        progress.EstimatedTotal.store(m_estimatedTotal);
        // Pruning happens only after the selection was used to collect.
        PruneSelection(*s);
      }
      // Table folders are not counted as files, matching the index below, which they never
      // advance.
      for (const TRestoreItem& item : part.Items)
        if (item.Stat.Kind != TFileStat::TKind::Folder || !item.FromTable) ++count;
    }

    if (!Cancelled()) {
      SetStatus(msg::RestoreFiles);
      progress.ProcessedBytes.store(0);
      m_estimatedFiles = count;
      progress.EstimatedFiles.store(count);
      progress.EstimatedBytes.store(m_estimatedTotal);
      int64_t index = 0;
      // Folders get their own mode and times once everything inside is written.
      std::vector<std::pair<std::filesystem::path, const TFileStat*>> folders;
      for (TMediaPart& part : parts) {
        if (Cancelled()) break;
        m_media = part.Media;
        m_media->BeginExtracting(this);
        for (const TRestoreItem& item : part.Items) {
          if (Cancelled()) break;
          try {
            if (item.FromTable && item.Stat.Kind == TFileStat::TKind::Folder) {
              // A flattened restore to the custom location makes no table folders.
              if (!m_restoreFolderStructure && m_restoreLocation != 0) continue;
              const std::filesystem::path destination = TableDestination(item.Stat.Path);
              std::error_code ec;
              // create_directories gives false when the folder was already there; is_directory
              // catches a file in the way.
              const bool made = std::filesystem::create_directories(destination, ec);
              if (ec || !std::filesystem::is_directory(destination))
                throw std::runtime_error("Cannot create the folder \"" + destination.string() + "\": " +
                                         (ec ? ec.message() : std::string("a file of that name is in the way")));
              // A folder that was there keeps its own mode and times unless the
              // restore replaces what it finds.
              if (made || m_media->RestoreType == TRestoreType::rtAlwaysReplace)
                folders.emplace_back(destination, &item.Stat);
              continue;
            }
            const std::string shown =
                item.FromTable ? DiskFileName(item.Stat.Path) : platform::StoredNameAsUtf8(EntryFileName(item.Entry));
            StartFileProgress(shown, index++, count);
            const std::filesystem::path destination =
                item.FromTable ? TableDestination(item.Stat.Path) : RestoreDestination(item.Entry);
            std::error_code ec;
            // Parent folders are made for every item, including those the table lists no folder
            // for.
            std::filesystem::create_directories(destination.parent_path(), ec);
            if (ec)
              throw std::runtime_error("Cannot create the folder \"" + destination.parent_path().string() +
                                       "\": " + ec.message());
            // Listed entries restore with the media's own metadata, table links through
            // RestoreLink, and table files with the table's times, mode, owner and pack slice.
            if (!item.FromTable) {
              m_media->ExtractFile(this, item.Entry, destination.string());
            } else if (item.Stat.Kind == TFileStat::TKind::Link) {
              RestoreLink(item, destination);
            } else {
              TRestoredMeta meta;
              meta.FromTable = true;
              meta.Modify = item.Stat.Modify;
              meta.Access = item.Stat.Access;
              meta.Mode = item.Stat.Mode;
              meta.Uid = item.Stat.Uid;
              meta.Gid = item.Stat.Gid;
              meta.Slice = item.Slice;
              m_media->ExtractFile(this, item.Entry, destination.string(), meta);
            }
          } catch (const std::exception& e) {
            // A failing item counts as a file error; the restore goes on with the next.
            ++m_run.Result.FileErrors;
            report.Add(msg::Error + std::string(e.what()));
          }
        }
        // Failures reported once the part's extraction ends count as file errors too.
        for (const std::string& failure : m_media->FinishExtracting(this)) {
          ++m_run.Result.FileErrors;
          report.Add(msg::Error + failure);
        }
      }
      // Innermost first: setting a folder's times after its contents keeps them.
      for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        const std::string failure = SetFolderAttributes(it->first, *it->second);
        if (failure.empty()) continue;
        ++m_run.Result.FileErrors;
        report.Add(msg::Error + failure);
      }
      progress.SetProcessingText("");
      if (!Cancelled()) {
        m_copiedBytes = m_estimatedTotal;
        progress.CopiedBytes.store(m_copiedBytes);
      }
      SetStatus(msg::ClosingMedia);
      CloseMedia();
      SetStatus(msg::ExecutingPlugins);
      // Plug-ins get the custom folder with a separator only when the location is 1; otherwise an
      // empty text.
      const std::string folder = m_restoreLocation == 1 ? AddPathSeparator(m_restoreCustomLocation) : std::string();
      for (TCustomPlugin* plugin : m_snapshot->Plugins) plugin->AfterRestore(folder);
      SetStatus(EndStatus());
    }

    // Closing lines are added even when the restore was cancelled before copying.
    AddClosingLines(report);
  } catch (const std::exception& e) {
    RunFailed(e.what());
    report.Add(msg::Error + std::string(e.what()));
  }
  EndRun();
}

void InstallBackupEngine(IRunHost& host) {
  // The host is captured by reference, so it must outlive every engine the factory makes.
  SetEngineFactory([&host](TCustomBackupJob& job, uint8_t runKind,
                           std::shared_ptr<const TJobSnapshot> snapshot) -> std::shared_ptr<TCustomBackupEngine> {
    return std::make_shared<TBackupEngine>(job, runKind, std::move(snapshot), host);
  });
}

}  // namespace qb
