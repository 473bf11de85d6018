/*
 * Lets engine threads run under the console: they call the IRunHost methods from any thread, and
 * work that must happen on the constructing thread is queued as a stack-held Work item that
 * PumpUntil or PumpFor executes while the caller blocks until it is marked done. Each pump pass
 * ends in Tick, which cancels every active run once a stop signal has arrived and redraws a single
 * progress line for the first active run. Prompts and errors first erase that line, and they read
 * stdin only when the host is interactive. m_mutex guards the queue and the active and finished
 * run lists; the progress-line state is touched only on the main thread. TConsoleNoticeHost hands
 * out its preset password once and records whether a password was missing or rejected.
 */
#include "cli/ConsoleRunHost.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/RateMeter.h"
#include "model/Messages.h"
#include "model/Utils.h"
#include "platform/StopSignals.h"
#include "platform/Utf8.h"

namespace qb {

namespace {

// The first stop signal sets this flag. Pumps poll it in Tick, so the cancelling itself happens on
// the main thread rather than in signal context.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// exchange returns the previous value: the first signal finds false and only sets the flag, while
// a second finds true and ends the process.
extern "C" void OnInterrupt(int signal) {
  // A second request: the user wants out now.
  if (g_interrupted.exchange(true)) platform::TStopSignals::EndBySignal(signal);
}

// Serves both as the longest single wait of a pump and as the shortest time between two progress
// redraws.
constexpr auto kTick = std::chrono::milliseconds(100);

int TerminalWidth(std::FILE* out) {
  winsize ws{};
  // The ioctl fails when the stream is not a terminal. A width of 20 columns or less is ignored,
  // and 80 is used instead.
  if (::ioctl(::fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
  return 80;
}

}  // namespace

// The constructing thread becomes the main thread; OnMainThread compares the calling thread's ID
// with it.
TConsoleRunHost::TConsoleRunHost(Options options) : m_options(options), m_mainThread(std::this_thread::get_id()) {}

TConsoleRunHost::~TConsoleRunHost() = default;

// A function-local static installs the handler on the first call only and keeps it until the
// process exits.
void TConsoleRunHost::InstallInterruptHandler() {
  // For the rest of the process: runs may end at any time until it exits.
  static platform::TStopSignals handler(OnInterrupt);
}

bool TConsoleRunHost::InterruptRequested() { return g_interrupted.load(); }

void TConsoleRunHost::StartProgress(const TRunInfo& run) {
  std::lock_guard lock(m_mutex);
  // Only a pointer is kept, so the TRunInfo must stay alive until FinishProgress removes it: Tick
  // and CancelAll dereference it.
  m_runs.push_back({&run, std::chrono::steady_clock::now()});
}

void TConsoleRunHost::FinishProgress(const TRunInfo& run, const std::vector<std::string>& report, bool showSummary) {
  (void)showSummary;  // the command prints the report itself
  std::lock_guard lock(m_mutex);
  m_runs.erase(std::remove_if(m_runs.begin(), m_runs.end(), [&](const ActiveRun& r) { return r.Run == &run; }),
               m_runs.end());
  // The fields are copied so the finished entry no longer depends on the TRunInfo.
  m_finished.push_back({run.Job, run.RunKind, run.Result, report});
}

void TConsoleRunHost::ShowError(const std::string& text) {
  // The text is printed on the main thread, so it cannot interleave with the progress line that
  // Tick draws there.
  RunOnMainThread([&] {
    ClearProgressLine();
    std::fprintf(m_options.Out, "%s\n", text.c_str());
    std::fflush(m_options.Out);
  });
}

bool TConsoleRunHost::ReadAnswer(std::string& answer) {
  answer.clear();
  char buf[4096];
  // At end of input or on an error the stream's flags are cleared so a later prompt can try again.
  // A line longer than the buffer is only partly read, and the rest is left for the next read.
  if (!std::fgets(buf, sizeof buf, m_options.In)) {
    std::clearerr(m_options.In);
    return false;
  }
  answer = buf;
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  return true;
}

bool TConsoleRunHost::AskOverwriteMedia(std::string& fileName) {
  bool ok = false;
  RunOnMainThread([&] {
    ClearProgressLine();
    if (!m_options.Interactive) {
      std::fprintf(m_options.Out,
                   "The media file \"%s\" already exists; it is not replaced without a terminal to "
                   "ask on.\n",
                   fileName.c_str());
      return;
    }
    std::fprintf(m_options.Out,
                 "The media file \"%s\" already exists.\nReplace it (y), cancel (n), or type "
                 "another file name: ",
                 fileName.c_str());
    std::fflush(m_options.Out);
    std::string answer;
    // The user cancels with end of input, an empty line, or n/N/no. Any other answer except
    // y/Y/yes becomes the new file name; for example "other.qbm" replaces fileName and the method
    // returns true.
    if (!ReadAnswer(answer) || answer.empty() || answer == "n" || answer == "N" || answer == "no") return;
    if (answer != "y" && answer != "Y" && answer != "yes") fileName = answer;
    ok = true;
  });
  return ok;
}

bool TConsoleRunHost::AskInsertMedia(std::string& fileName) {
  bool ok = false;
  RunOnMainThread([&] {
    ClearProgressLine();
    if (!m_options.Interactive) {
      std::fprintf(m_options.Out, "The media file \"%s\" was not found.\n", fileName.c_str());
      return;
    }
    std::fprintf(m_options.Out,
                 "The media file \"%s\" was not found.\nType its location (empty to cancel): ", fileName.c_str());
    std::fflush(m_options.Out);
    std::string answer;
    if (!ReadAnswer(answer) || answer.empty()) return;
    fileName = answer;
    ok = true;
  });
  return ok;
}

bool TConsoleRunHost::AskMediaPassword(std::string& fileName, std::string& md5Text) {
  // No media operation asks for a password; there is nothing to answer with.
  (void)fileName, (void)md5Text;
  return false;
}

TBurnOutcome TConsoleRunHost::ShowBurning(const TRunInfo& run, const std::string& mediaFile, bool dvd) {
  (void)run;
  RunOnMainThread([&] {
    ClearProgressLine();
    std::fprintf(m_options.Out, "The media file is ready to burn: quillbay-cli burn \"%s\"%s\n", mediaFile.c_str(),
                 dvd ? " --dvd" : "");
    std::fflush(m_options.Out);
  });
  // Returns a default-constructed outcome.
  return {};  // the user was told how to burn it
}

void TConsoleRunHost::RunOnMainThread(const std::function<void()>& work) {
  if (OnMainThread()) {
    work();
    return;
  }
  // The queue holds a pointer to this stack item, so the call must not return before the pump sets
  // done; the wait below ensures that.
  Work item{work, nullptr, false};
  std::unique_lock lock(m_mutex);
  m_queue.push_back(&item);
  m_workReady.notify_all();
  // Every waiter wakes on notify_all, and each one keeps waiting until its own item is done.
  m_workDone.wait(lock, [&] { return item.done; });
  if (item.error) std::rethrow_exception(item.error);
}

void TConsoleRunHost::RunQueued(std::unique_lock<std::mutex>& lock) {
  while (!m_queue.empty()) {
    Work* item = m_queue.front();
    m_queue.pop_front();
    // The mutex is released while the work runs, so the work can call host methods that lock it
    // and other threads can keep queueing.
    lock.unlock();
    try {
      item->fn();
    } catch (...) {
      item->error = std::current_exception();
    }
    lock.lock();
    // done is set under the lock, so the waiter sees it together with any stored exception.
    item->done = true;
    m_workDone.notify_all();
  }
}

void TConsoleRunHost::PumpUntil(const std::function<bool()>& done) {
  while (!done()) {
    {
      std::unique_lock lock(m_mutex);
      // Waits at most one tick, so done() is checked again at least every 100 ms even when nothing
      // is queued.
      m_workReady.wait_for(lock, kTick, [&] { return !m_queue.empty(); });
      RunQueued(lock);
    }
    Tick();
  }
  // Erases the last progress line before the caller prints its results.
  ClearProgressLine();
}

void TConsoleRunHost::PumpFor(std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (true) {
    {
      std::unique_lock lock(m_mutex);
      // The wait is clipped to the time left; for example, 250 ms waits 100, 100 and then 50 ms.
      // Once no time is left, queued work and one tick still run before the loop ends.
      auto wait = std::min<std::chrono::steady_clock::duration>(kTick, until - std::chrono::steady_clock::now());
      if (wait > std::chrono::steady_clock::duration::zero())
        m_workReady.wait_for(lock, wait, [&] { return !m_queue.empty(); });
      RunQueued(lock);
    }
    Tick();
    if (std::chrono::steady_clock::now() >= until) break;
  }
}

void TConsoleRunHost::CancelAll() {
  // The cancel callbacks are copied under the lock and called after it is released, so a cancel
  // that reaches StartProgress or FinishProgress cannot deadlock on m_mutex.
  std::vector<std::function<void()>> cancels;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& r : m_runs)
      if (r.Run->Cancel) cancels.push_back(r.Run->Cancel);
  }
  for (auto& cancel : cancels) cancel();
}

std::vector<TConsoleRunHost::TFinishedRun> TConsoleRunHost::TakeFinishedRuns() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_finished, {});
}

size_t TConsoleRunHost::ActiveRuns() const {
  std::lock_guard lock(m_mutex);
  return m_runs.size();
}

void TConsoleRunHost::Tick() {
  // Also cancels runs that started after the interrupt.
  if (g_interrupted.load()) CancelAll();
  if (!m_options.ShowProgress) return;
  const auto now = std::chrono::steady_clock::now();
  // Limits redrawing to one line per 100 ms, even when queued work makes the pump tick more often.
  if (now - m_lastDraw < kTick) return;
  m_lastDraw = now;
  std::shared_ptr<TRunProgress> progress;
  double elapsed = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_runs.empty()) return;
    // Copying the shared_ptr keeps the counters alive after the lock is released.
    progress = m_runs.front().Run->Progress;
    elapsed = std::chrono::duration<double>(now - m_runs.front().Started).count();
  }
  if (!progress) return;
  const int width = TerminalWidth(m_options.Out);
  // One column is left free so the cursor never wraps at the last column.
  std::string line = ProgressLine(*progress, elapsed, width - 1);
  // "\r" returns to the start of the line, and ESC[K erases what is left of a longer earlier line.
  std::fprintf(m_options.Out, "\r%s\x1b[K", line.c_str());
  std::fflush(m_options.Out);
  m_lineShown = true;
}

void TConsoleRunHost::ClearProgressLine() {
  if (!m_lineShown) return;
  std::fprintf(m_options.Out, "\r\x1b[K");
  std::fflush(m_options.Out);
  m_lineShown = false;
}

std::string TConsoleRunHost::ProgressLine(const TRunProgress& progress, double elapsedSeconds, int width) {
  const TRunProgress::Texts texts = progress.GetTexts();
  const int64_t files = progress.ProcessedFiles.load();
  const int64_t totalFiles = progress.EstimatedFiles.load();
  const int64_t copied = progress.CopiedBytes.load();
  const int64_t total = progress.EstimatedTotal.load();
  std::string line = "[";
  line += std::to_string(progress.MediaPercent());
  line += "%] ";
  line += texts.StatusText;
  if (totalFiles > 0) {
    line += "  " + std::to_string(files) + "/" + std::to_string(totalFiles) + " files  " +
            FormatSize(static_cast<uint64_t>(std::max<int64_t>(copied, 0))) + " / " +
            FormatSize(static_cast<uint64_t>(std::max<int64_t>(total, 0)));
    // The rate needs at least half a second and some copied bytes. Example: 50,000,000 bytes in 10
    // s gives 5,000,000 bytes/s, and with a total of 100,000,000 bytes that leaves 10 s.
    if (elapsedSeconds > 0.5 && copied > 0) {
      const double rate = static_cast<double>(copied) / elapsedSeconds;
      line += "  " + FormatSize(static_cast<uint64_t>(rate)) + "/s";
      if (total > copied) line += "  " + ClockText(static_cast<double>(total - copied) / rate) + " left";
    }
  }
  if (!texts.ProcessingText.empty()) line += "  " + texts.ProcessingText;
  // line.size() counts bytes, not columns, so a line with multibyte characters is cut by its byte
  // length.
  if (width > 0 && static_cast<int>(line.size()) > width) {
    line = platform::CutUtf8(line, static_cast<size_t>(width));
  }
  return line;
}

// ---- notices ----

void TConsoleNoticeHost::ShowError(const std::string& text) {
  // Remembering a rejection keeps AskPassword from also reporting the password as missing.
  if (text == msg::InvalidPassword) m_passwordRejected = true;
  std::fprintf(m_out, "%s\n", text.c_str());
  std::fflush(m_out);
}

void TConsoleNoticeHost::ShowInfo(const std::string& text) {
  std::fprintf(m_out, "%s\n", text.c_str());
  std::fflush(m_out);
}

bool TConsoleNoticeHost::AskPassword(const std::string& mediaFileName, std::string& password) {
  (void)mediaFileName;
  if (!m_havePassword) {
    if (!m_passwordRejected) m_passwordMissing = true;
    return false;
  }
  // The password is handed out once and cleared. If the model rejects it, the next ask returns
  // false without marking the password as missing.
  password = std::exchange(m_password, {});
  m_havePassword = false;
  return true;
}

}  // namespace qb
