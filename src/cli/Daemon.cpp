/*
 * Runs the daemon's scheduler loop and carries out, on the model's own thread, the work that
 * engine threads hand to it. Engine threads put work on TMainThreadQueue, and the loop drains that
 * queue in slices of at most 100 ms. TDaemonRunHost turns down every media prompt and writes its
 * messages to the error stream. Daemon::Run loads the manager, then calls ReloadIfChanged and Tick
 * once per tick interval; after a stop it cancels the running engines and keeps draining until
 * none is left. Persist merges only what changed since the last RememberSync snapshot into a fresh
 * load of config.dat.
 */
#include "cli/Daemon.h"

#include <algorithm>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>

#include "cli/Commands.h"
#include "model/Messages.h"
#include "model/NoticeHost.h"
#include "scheduler/Scheduler.h"

namespace qb::cli {

// ---- TMainThreadQueue ----

TMainThreadQueue::TMainThreadQueue() : m_owner(std::this_thread::get_id()) {}

// On the owner thread the work runs directly: queuing it would deadlock, because done.get() would
// block the only thread that drains the queue. On other threads the packaged_task stores any
// exception from work, and done.get() rethrows it in the caller.
void TMainThreadQueue::RunAndWait(const std::function<void()>& work) {
  if (std::this_thread::get_id() == m_owner) {
    work();
    return;
  }
  // Held in a shared_ptr because std::function needs a copyable callable and packaged_task can
  // only be moved.
  auto task = std::make_shared<std::packaged_task<void()>>(work);
  std::future<void> done = task->get_future();
  Post([task] { (*task)(); });
  done.get();
}

void TMainThreadQueue::Post(std::function<void()> work) {
  {
    std::lock_guard lock(m_mutex);
    m_work.push_back(std::move(work));
  }
  // Notified after the lock is released, so the woken owner does not block straight away on the
  // mutex.
  m_wake.notify_one();
}

void TMainThreadQueue::RunPending(std::chrono::milliseconds timeout) {
  std::deque<std::function<void()>> batch;
  {
    std::unique_lock lock(m_mutex);
    // Returns as soon as work is queued, or when the timeout ends; a zero timeout never blocks.
    // The swap takes the whole queue, and the batch runs outside the lock, so work that posts more
    // work does not deadlock; that new work waits for the next call.
    m_wake.wait_for(lock, timeout, [this] { return !m_work.empty(); });
    batch.swap(m_work);
  }
  for (auto& work : batch) work();
}

// ---- TDaemonRunHost ----

void TDaemonRunHost::ShowError(const std::string& text) {
  // The mutex keeps lines written by several engine threads from interleaving on the shared
  // stream.
  std::lock_guard lock(m_mutex);
  m_err << text << "\n" << std::flush;
}

bool TDaemonRunHost::AskOverwriteMedia(std::string& fileName) {
  ShowError(fileName +
            ": the media file holds backups already and the job asks before "
            "overwriting it; a scheduled run cannot ask, so it was cancelled.");
  return false;
}

bool TDaemonRunHost::AskInsertMedia(std::string& fileName) {
  ShowError(fileName +
            ": the media file is missing; a scheduled run cannot ask for it, so it "
            "was cancelled.");
  return false;
}

bool TDaemonRunHost::AskMediaPassword(std::string& fileName, std::string& md5Text) {
  (void)md5Text;
  ShowError(fileName +
            ": the media file asks for a password; a scheduled run cannot ask, so it "
            "was cancelled.");
  return false;
}

// The text ends with the command that burns the file later, adding --dvd for DVD media.
TBurnOutcome TDaemonRunHost::ShowBurning(const TRunInfo& run, const std::string& mediaFile, bool dvd) {
  (void)run;
  return {true, std::string(msg::MediaNotBurned) +
                    "a scheduled run has nobody to burn it; burn it with: quillbay-cli burn \"" + mediaFile + "\"" +
                    (dvd ? " --dvd" : "")};
}

// ---- the loop ----

namespace {

// The model's messages during the daemon: on the error stream. Nobody can type a
// password, so password-protected jobs do not start.
class DaemonNoticeHost : public INoticeHost {
 public:
  // Registered as the global notice host for exactly as long as the object lives; Run keeps it in
  // its own scope.
  explicit DaemonNoticeHost(std::ostream& err) : m_err(err) { SetNoticeHost(this); }
  ~DaemonNoticeHost() override { SetNoticeHost(nullptr); }
  void ShowError(const std::string& text) override { m_err << text << "\n" << std::flush; }
  void ShowInfo(const std::string& text) override { m_err << text << "\n" << std::flush; }
  bool AskPassword(const std::string& mediaFileName, std::string& password) override {
    (void)password;
    m_err << "A scheduled backup to " << mediaFileName
          << " was not started: its job is password-protected and the daemon cannot ask for "
             "the password.\n"
          << std::flush;
    return false;
  }

 private:
  std::ostream& m_err;
};

std::string FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened reads as an empty string, so a missing config.dat compares as
  // empty bytes.
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the daemon last read from or wrote to config.dat, per job ID: merges
// write back only what changed in memory since.
struct JobSync {
  // The snapshot taken at the last load or save; Persist compares memory against it to find the
  // daemon's own changes.
  TDateTime lastRun = 0;
  std::set<std::string> sessions;
};

class Daemon {
 public:
  Daemon(TMainThreadQueue& queue, const TDaemonOptions& options)
      : m_queue(queue),
        m_options(options),
        m_out(options.Out ? *options.Out : std::cout),
        m_err(options.Err ? *options.Err : std::cerr) {}

  int Run();

 private:
  // Stop may be null, which means the loop is never asked to stop.
  bool StopRequested() const { return m_options.Stop && m_options.Stop->load(); }
  bool AnyRunning() const;
  void Tick();
  void NoteFinishedRuns();
  void ReloadIfChanged();
  void Persist();
  void RememberSync(const TBackupManager& manager);
  void Say(const std::string& text, const TCustomBackupJob& job);

  TMainThreadQueue& m_queue;
  const TDaemonOptions& m_options;
  std::ostream& m_out;
  std::ostream& m_err;
  std::unique_ptr<TBackupManager> m_manager;
  std::string m_diskBytes;         // config.dat as last read or written
  std::string m_reportedBadBytes;  // a broken config.dat already reported
  std::map<std::string, JobSync> m_sync;
  std::map<TCustomBackupJob*, std::string> m_running;  // job -> its name, for the end line
  bool m_staleAfterRuns = false;                       // config.dat holds newer settings than m_manager
};

// A job counts as running while its Engine pointer is set.
bool Daemon::AnyRunning() const {
  return std::any_of(m_manager->Jobs.begin(), m_manager->Jobs.end(),
                     [](const auto& job) { return job->Engine != nullptr; });
}

void Daemon::Say(const std::string& text, const TCustomBackupJob& job) {
  m_out << DateTimeToText(m_manager->Clock().Now()) << "  " << text << " \"" << job.Name << "\" " << job.ID << "\n"
        << std::flush;
}

// Rebuilt from scratch, so jobs that are gone from the manager leave no stale entries.
void Daemon::RememberSync(const TBackupManager& manager) {
  m_sync.clear();
  for (const auto& job : manager.Jobs) {
    JobSync& sync = m_sync[job->ID];
    sync.lastRun = job->Scheduler().LastRun;
    for (const auto& s : job->Sessions) sync.sessions.insert(s->ID);
  }
}

void Daemon::ReloadIfChanged() {
  // The job objects go with a reload: only when no run and no record refers to them.
  NoteFinishedRuns();
  // A reload replaces the job objects, and m_running keys and live engines point at them, so it
  // must wait until both are empty.
  if (!m_running.empty() || AnyRunning()) return;
  std::string bytes = FileBytes(m_manager->ConfigFileName);
  // Reloads when the bytes differ from what was last read or written, or when Persist flagged that
  // the file may hold other commands' edits.
  if (bytes == m_diskBytes && !m_staleAfterRuns) return;
  // A file already reported as broken is neither retried nor reported again until its bytes
  // change.
  if (bytes == m_reportedBadBytes) return;
  try {
    auto fresh = m_options.LoadManager();
    m_manager = std::move(fresh);
    m_diskBytes = std::move(bytes);
    m_staleAfterRuns = false;
    RememberSync(*m_manager);
  } catch (const std::exception& e) {
    // The old manager stays, because m_manager is replaced only after LoadManager has succeeded.
    m_err << e.what() << "\nThe daemon goes on with the settings it had.\n" << std::flush;
    m_reportedBadBytes = std::move(bytes);
  }
}

// Writes what the daemon changed (schedules' last runs, sessions its runs added
// or removed) into a fresh read of config.dat, keeping everything else there.
void Daemon::Persist() {
  // The lock is held across the read, the merge and the save.
  TConfigFileLock lock(m_manager->ConfigFileName);
  std::unique_ptr<TBackupManager> disk;
  try {
    disk = m_options.LoadManager();
  } catch (const std::exception& e) {
    m_err << e.what() << "\nconfig.dat was left as it is; the daemon's changes are not saved.\n" << std::flush;
    return;
  }
  bool changed = false;
  for (const auto& diskJob : disk->Jobs) {
    TCustomBackupJob* memJob = m_manager->FindJob(diskJob->ID);
    auto sync = m_sync.find(diskJob->ID);
    // Jobs that exist only on disk, or that the snapshot lacks, are left as the file has them.
    if (!memJob || sync == m_sync.end()) continue;
    TScheduler& diskSched = diskJob->Scheduler();
    const TDateTime memLastRun = memJob->Scheduler().LastRun;
    // Example: snapshot 10:00, memory 11:00, disk 10:00 gives disk 11:00. If memory still holds
    // 10:00 while another command set the disk to 12:00, the disk keeps 12:00.
    if (memLastRun != sync->second.lastRun && diskSched.LastRun != memLastRun) {
      diskSched.LastRun = memLastRun;
      changed = true;
    }
    auto onDisk = [&](const std::string& id) {
      return std::any_of(diskJob->Sessions.begin(), diskJob->Sessions.end(),
                         [&](const auto& s) { return s->ID == id; });
    };
    std::set<std::string> inMemory;
    for (const auto& s : memJob->Sessions) {
      inMemory.insert(s->ID);
      // A session is copied to disk only when it is new since the snapshot and not already there.
      if (sync->second.sessions.count(s->ID) || onDisk(s->ID)) continue;
      TCustomBackupSession* added = diskJob->NewSession();
      added->ID = s->ID;
      added->Date = s->Date;
      added->MediaFileName = s->MediaFileName;
      added->BackupType = s->BackupType;
      changed = true;
    }
    for (const auto& id : sync->second.sessions) {
      if (inMemory.count(id)) continue;
      for (const auto& s : diskJob->Sessions)
        if (s->ID == id) {
          // Stops after the removal, because RemoveSession changes the list being walked.
          diskJob->RemoveSession(s.get());
          changed = true;
          break;
        }
    }
  }
  if (changed) {
    try {
      disk->Save();
    } catch (const std::exception& e) {
      m_err << e.what() << "\n" << std::flush;
      return;
    }
  }
  // Re-read even when nothing was saved, and the snapshot is taken again, so the next merge counts
  // only later changes.
  m_diskBytes = FileBytes(m_manager->ConfigFileName);
  RememberSync(*m_manager);
  // The file may hold settings changed by other commands; take them over as soon
  // as no run depends on the current objects.
  m_staleAfterRuns = true;
}

void Daemon::Tick() {
  std::map<TCustomBackupJob*, TDateTime> before;
  // LastRun is recorded before SchedulerTimer, so a moved schedule can be detected and persisted.
  for (const auto& job : m_manager->Jobs) before[job.get()] = job->Scheduler().LastRun;
  m_manager->SchedulerTimer();
  bool moved = false;
  for (const auto& job : m_manager->Jobs) {
    if (job->Scheduler().LastRun != before[job.get()]) moved = true;
    // Each newly started engine is reported once; its name is kept for the end line.
    if (job->Engine && !m_running.count(job.get())) {
      m_running[job.get()] = job->Name;
      Say("Backup started:", *job);
    }
  }
  if (moved) Persist();
}

void Daemon::NoteFinishedRuns() {
  bool ended = false;
  for (auto it = m_running.begin(); it != m_running.end();) {
    // A run has ended once its Engine is cleared; any ended run triggers Persist so that its
    // sessions reach config.dat.
    if (it->first->Engine) {
      ++it;
      continue;
    }
    Say("Backup ended:", *it->first);
    it = m_running.erase(it);
    ended = true;
  }
  if (ended) Persist();
}

int Daemon::Run() {
  try {
    m_manager = m_options.LoadManager();
  } catch (const std::exception& e) {
    m_err << e.what() << "\n" << std::flush;
    return kFailed;
  }
  m_diskBytes = FileBytes(m_manager->ConfigFileName);
  RememberSync(*m_manager);
  DaemonNoticeHost notices(m_err);

  using Clock = std::chrono::steady_clock;
  constexpr auto kPoll = std::chrono::milliseconds(100);
  auto nextTick = Clock::now();
  bool ticked = false;
  // With Once, the loop leaves after the first tick, and the runs that tick started are waited for
  // below.
  while (!StopRequested() && !(m_options.Once && ticked)) {
    if (Clock::now() >= nextTick) {
      ReloadIfChanged();
      Tick();
      ticked = true;
      // Example: interval 1000 ms, tick at t=0, so nextTick is 1000. After a sleep until t=5000,
      // 1000 is in the past, so nextTick becomes 6000 instead of five quick ticks.
      nextTick += m_options.TickInterval;
      // A machine that slept does not catch up with a burst of ticks.
      if (nextTick < Clock::now()) nextTick = Clock::now() + m_options.TickInterval;
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now());
    // The wait is clamped to 0–100 ms: a past nextTick gives 0, and Stop is checked at least every
    // 100 ms.
    m_queue.RunPending(std::clamp(wait, std::chrono::milliseconds(0), kPoll));
    NoteFinishedRuns();
  }

  bool cancelled = false;
  int cancelledBefore = 0;
  while (AnyRunning()) {
    // Cancel is sent only once, and the queue keeps draining, because engine threads may be
    // blocked in RunAndWait for the owner.
    if (StopRequested() && !cancelled) {
      if (m_options.Host) cancelledBefore = m_options.Host->CancelledRuns();
      for (const auto& job : m_manager->Jobs)
        if (job->Engine) job->Engine->Cancel();
      cancelled = true;
    }
    m_queue.RunPending(kPoll);
    NoteFinishedRuns();
  }
  // A final non-blocking drain runs work that the ending runs posted last.
  m_queue.RunPending(std::chrono::milliseconds(0));
  NoteFinishedRuns();
  // A run that ended before the cancel reached it completed: that is no cancel.
  if (cancelled && m_options.Host && m_options.Host->CancelledRuns() > cancelledBefore) return kCancelled;
  return kOk;
}

}  // namespace

// The Daemon is a temporary that lives only for this call.
int RunDaemon(TMainThreadQueue& queue, const TDaemonOptions& options) { return Daemon(queue, options).Run(); }

}  // namespace qb::cli
