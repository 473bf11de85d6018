#pragma once

// The contract between a running engine and its front end (the desktop program or
// the command-line tool). The engine never touches a window or the terminal: it
// publishes its counters in a TRunProgress and calls the host for everything else.
//
// Threads: every IRunHost call comes from the engine's thread and returns only
// when the host has done it (the GUI carries it over to its main thread and
// waits). The host never waits for the engine. Progress counters are atomics the
// host samples whenever it likes (about ten times a second); the engine writes
// them at full speed without calling the host.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qb {

class TCustomBackupJob;

// What a progress display shows. Texts are guarded by a mutex (they change a few
// times per file); numbers are lock-free.
class TRunProgress {
 public:
  std::atomic<int64_t> CurrentPosition{0};  // bytes copied of the current file
  std::atomic<int64_t> CurrentSize{0};      // size of the current file
  std::atomic<int64_t> CopiedBytes{0};      // bytes copied in the whole run
  std::atomic<int64_t> EstimatedTotal{0};   // sum of the sizes found for the run
  std::atomic<int64_t> ProcessedFiles{0};
  std::atomic<int64_t> EstimatedFiles{0};
  std::atomic<int64_t> ProcessedBytes{0};
  std::atomic<int64_t> EstimatedBytes{0};

  struct Texts {
    std::string MediaName;
    std::string StatusText;
    std::string ProcessingText;
  };
  Texts GetTexts() const {
    std::lock_guard lock(m_mutex);
    return m_texts;
  }
  void SetMediaName(std::string text) { Set(&Texts::MediaName, std::move(text)); }
  void SetStatusText(std::string text) { Set(&Texts::StatusText, std::move(text)); }
  void SetProcessingText(std::string text) { Set(&Texts::ProcessingText, std::move(text)); }

  // 0-100: the current file, and the whole run against its estimate.
  int FilePercent() const { return Percent(CurrentPosition.load(), CurrentSize.load()); }
  int MediaPercent() const { return Percent(CopiedBytes.load(), EstimatedTotal.load()); }

  static int Percent(int64_t done, int64_t total) {
    if (total <= 0) return 0;
    return static_cast<int>((static_cast<long double>(done) * 100 + total / 2) / total);
  }

 private:
  void Set(std::string Texts::*field, std::string text) {
    std::lock_guard lock(m_mutex);
    m_texts.*field = std::move(text);
  }
  mutable std::mutex m_mutex;
  Texts m_texts;
};

// How a run ended. The engine fills it in before it calls FinishProgress; the host
// reads it there (or later, from its own copy).
struct TRunResult {
  bool Failed = false;        // a failure ended the run ("Errors ..."); see ErrorText
  bool Cancelled = false;     // the run was cancelled (it may have copied files)
  bool NothingToDo = false;   // a restore of a job without sessions: no report at all
  int64_t FileErrors = 0;     // files not backed up or restored, and copies that differ
  bool UploadFailed = false;  // the media file did not reach the FTP server
  bool BurnFailed = false;    // a CD/DVD job's media file did not reach a disc
  std::string ErrorText;      // message of the failure that ended the run
};

// Whether the run is one its user must hear about: a failure ended it, or it went
// to its end with files not saved or restored, or without its upload or burn. A
// cancelled run is not one, unless a failure ended it all the same.
inline bool EndedWithErrors(const TRunResult& r) {
  if (r.Failed) return true;
  if (r.Cancelled) return false;
  return r.FileErrors > 0 || r.UploadFailed || r.BurnFailed;
}

// How the hand-over of a CD/DVD job's media file ended.
struct TBurnOutcome {
  bool Failed = false;  // the media file was not burned (see Reason)
  std::string Reason;   // a report text saying so and why; empty unless Failed
};

// One run as the host sees it.
struct TRunInfo {
  TCustomBackupJob* Job = nullptr;  // the live job (touch it on the main thread only)
  uint8_t RunKind = 0;              // 0 backup, 1 restore
  bool Scheduled = false;           // started by the job's schedule, not by a user
  std::shared_ptr<TRunProgress> Progress;
  std::function<void()> Cancel;  // asks the run to stop; returns at once
  TRunResult Result;             // complete when FinishProgress is called
};

class IRunHost {
 public:
  virtual ~IRunHost() = default;

  // The run starts: show the progress display ("Backup Files ..." / "Restore Files
  // ..." caption), apply the minimise settings. `run` stays valid until RunFinished.
  virtual void StartProgress(const TRunInfo& run) = 0;
  // A hint that texts changed; the host may refresh now (it also samples by itself).
  virtual void UpdateProgress(const TRunInfo& run) { (void)run; }
  // The run ended: the host keeps the report for its Report button and shows it at
  // once when showSummary is set.
  virtual void FinishProgress(const TRunInfo& run, const std::vector<std::string>& report, bool showSummary) = 0;
  // An error box with the failure's message.
  virtual void ShowError(const std::string& text) = 0;
  // A note about the run that asks nothing (it waits for a media file another
  // process holds). Hosts that show the status text already may ignore it.
  virtual void ShowNotice(const std::string& text) { (void)text; }

  // The media file holds backups already: true with `fileName` unchanged to
  // overwrite, true with another name to use that file, false to cancel.
  virtual bool AskOverwriteMedia(std::string& fileName) = 0;
  // A media file is missing: true with the (possibly new) location, false to cancel.
  virtual bool AskInsertMedia(std::string& fileName) = 0;
  // The media asks for a password: true with `md5Text` = MD5 text of the password.
  virtual bool AskMediaPassword(std::string& fileName, std::string& md5Text) = 0;

  // Runs `work` on the thread that owns the model objects and waits for it (used
  // for session creation and removal and for the session document).
  virtual void RunOnMainThread(const std::function<void()>& work) = 0;

  // A CD/DVD job's media is ready: let the user burn it. Returns when the burning
  // dialog closes, Failed when no burn of the media file succeeded there. Hosts
  // that leave burning to the user some other way return a result that is not
  // Failed.
  virtual TBurnOutcome ShowBurning(const TRunInfo& run, const std::string& mediaFile, bool dvd) {
    (void)run, (void)mediaFile, (void)dvd;
    return {};
  }
};

}  // namespace qb
