#pragma once

// Writes restored files to disk. Each file goes to a new temporary file beside its
// target and replaces the target only once all of its content was written, so a
// failure never leaves a half-written file where a good one was.
//
// Threaded, the writer works on a thread of its own while the caller reads the
// next files from a container; failures are collected and handed out by
// TakeErrors. Inline, every call does its work at once and throws its failure.

#include <time.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "model/FileTable.h"
#include "platform/FileDescriptor.h"

namespace qb {

// A file table's time as the system's.
inline timespec TimespecOf(int64_t nanoseconds) {
  const TSplitTime t = SplitTime(nanoseconds);
  return timespec{static_cast<time_t>(t.Seconds), static_cast<long>(t.Nanoseconds)};
}

// Thread-safety: one caller thread; the writer's own thread does the disk work.
class TDiskWriter {
 public:
  // Threaded: at most about MaxBytesQueued bytes of content wait for the disk.
  explicit TDiskWriter(bool Threaded, size_t MaxBytesQueued = 32u << 20);
  // Writes what is queued.
  ~TDiskWriter();
  TDiskWriter(const TDiskWriter&) = delete;
  TDiskWriter& operator=(const TDiskWriter&) = delete;

  // What a written file gets beyond its content; each left as the system sets it
  // when absent. The owner is set only where the system lets this process (a
  // refusal is no failure); a mode replaces the read-only rule.
  struct TTimes {
    std::optional<timespec> Access;
    std::optional<timespec> Modify;
    std::optional<uint32_t> Mode;  // permission bits (07777)
    std::optional<uint32_t> Uid;
    std::optional<uint32_t> Gid;
  };
  // Starts the file `Target`. `Replacing`: the target exists (the new content is
  // on disk before the rename). `ReadOnly`: the owner write bit is cleared.
  // `Times`: set on the file once its content is written.
  void Begin(const std::string& Target, bool Replacing, bool ReadOnly, const TTimes& Times = {});
  // Content of the file begun last, in order: Size bytes at Data.
  void Append(std::unique_ptr<uint8_t[]> Data, size_t Size);
  // The file begun last is complete: it replaces its target.
  void Commit();
  // The file begun last is dropped; its target stays as it was.
  void Abort();
  // The whole of one file: Begin, then Size bytes in chunks of at most 1 MiB
  // from Read (which fills up to the count asked and returns how many bytes it
  // gave), then Commit. A Read that throws or gives fewer bytes than asked
  // (ShortMessage is thrown then) drops the file. OnChunk, when set, gets the
  // bytes done so far after each chunk.
  void QueueFile(const std::string& Target, bool Replacing, bool ReadOnly, const TTimes& Times, int64_t Size,
                 const std::function<size_t(uint8_t*, size_t)>& Read, const std::string& ShortMessage,
                 const std::function<void(int64_t)>& OnChunk = {});
  // True while a file for Target is queued and not written yet.
  bool Pending(const std::string& Target);
  // Waits until everything queued is written.
  void Drain();
  // The failures since the last call ("Cannot write TARGET: reason", ...).
  std::vector<std::string> TakeErrors();

 private:
  enum class Kind { begin, data, commit, abort };
  struct Op {
    Kind kind;
    std::string target;
    bool replacing = false;
    bool readOnly = false;
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    TTimes times;
  };
  // The file being written by Run.
  struct Current {
    std::string target;
    std::string temp;
    platform::TFileDescriptor file;
    bool replacing = false;
    bool readOnly = false;
    bool failed = false;
    TTimes times;
  };

  void Submit(Op op);
  void Run(Op& op);
  void Fail(const std::string& message);
  void DropCurrent();
  void Loop();

  const bool m_threaded;
  const size_t m_maxBytes;
  Current m_current;  // used by the writing thread only

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Op> m_queue;
  size_t m_queuedBytes = 0;
  bool m_busy = false;  // the thread is running an op taken from the queue
  bool m_stop = false;
  bool m_writerWaiting = false;  // the thread waits for work
  bool m_callerWaiting = false;  // Submit or Drain waits for the thread
  std::multiset<std::string> m_pending;
  std::vector<std::string> m_errors;
  std::thread m_thread;
};

}  // namespace qb
