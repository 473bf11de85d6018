/*
 * Writes restored files through a queue of begin, data, commit and abort ops. Inline, Submit runs
 * each op at once and throws its first error; threaded, it appends the op to a deque that Loop
 * works off on the writer's own thread. Run keeps one current file, writes its content to a
 * randomly named hidden sibling, and on commit sets owner, mode and times before renaming it over
 * the target. m_pending counts targets begun but not finished, and failures wait in m_errors until
 * TakeErrors.
 */
#include "engine/media/DiskWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/Platform.h"

namespace qb {

namespace {

// Creates a new file beside `target` with the user's default permissions (umask
// applies) and returns its descriptor; throws naming the target on failure.
int CreateSiblingTemp(const std::string& target, std::string& name) {
  std::filesystem::path t(target);
  // Only a name clash (EEXIST) is retried, up to 16 times; any other error leaves the loop and
  // throws with that errno.
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint8_t r[6];
    if (!platform::SecureRandom(r))
      throw std::runtime_error("Cannot write " + target + ": no random source for a temporary name");
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3], r[4], r[5]);
    // For target "/d/x.txt" the name is "/d/.x.txt.qb-" followed by twelve hex digits from the six
    // random bytes.
    std::string leaf = ".";
    leaf += t.filename().string();
    leaf += ".qb-";
    leaf += suffix;
    name = (t.parent_path() / leaf).string();
    // O_EXCL makes the call fail rather than reuse an existing file; the umask narrows 0666.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  throw std::runtime_error("Cannot write " + target + ": " + std::strerror(errno));
}

}  // namespace

TDiskWriter::TDiskWriter(bool Threaded, size_t MaxBytesQueued) : m_threaded(Threaded), m_maxBytes(MaxBytesQueued) {
  // The thread starts in the body, so every member it touches is already constructed.
  if (m_threaded) m_thread = std::thread([this] { Loop(); });
}

TDiskWriter::~TDiskWriter() {
  // Loop returns only once the queue is empty, so queued ops are still written before the join.
  if (m_threaded) {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }
  // Removes the temporary file of a file begun but never committed or aborted.
  DropCurrent();
}

void TDiskWriter::Begin(const std::string& Target, bool Replacing, bool ReadOnly, const TTimes& Times) {
  Op op{Kind::begin, Target, Replacing, ReadOnly, {}};
  op.times = Times;
  Submit(std::move(op));
}

void TDiskWriter::Append(std::unique_ptr<uint8_t[]> Data, size_t Size) {
  // Zero-byte appends are dropped, so they never take a queue slot.
  if (Size > 0) Submit({Kind::data, {}, false, false, std::move(Data), Size});
}

void TDiskWriter::Commit() { Submit({Kind::commit, {}, false, false, {}}); }

void TDiskWriter::Abort() { Submit({Kind::abort, {}, false, false, {}}); }

void TDiskWriter::QueueFile(const std::string& Target, bool Replacing, bool ReadOnly, const TTimes& Times, int64_t Size,
                            const std::function<size_t(uint8_t*, size_t)>& Read, const std::string& ShortMessage,
                            const std::function<void(int64_t)>& OnChunk) {
  // For a 2.5 MiB file, Read is called three times (1 MiB, 1 MiB, 0.5 MiB), and OnChunk gets
  // 1048576, 2097152 and 2621440.
  constexpr int64_t kChunk = 1 << 20;
  Begin(Target, Replacing, ReadOnly, Times);
  try {
    for (int64_t position = 0; position < Size;) {
      const auto want = static_cast<size_t>(std::min(kChunk, Size - position));
      auto chunk = std::make_unique_for_overwrite<uint8_t[]>(want);
      const size_t got = Read(chunk.get(), want);
      if (got != want) throw std::runtime_error(ShortMessage);
      Append(std::move(chunk), got);
      position += static_cast<int64_t>(got);
      if (OnChunk) OnChunk(position);
    }
  } catch (...) {
    // The queued abort makes the writer delete the partial temporary file; the caller still sees
    // the original failure.
    Abort();
    throw;
  }
  Commit();
}

bool TDiskWriter::Pending(const std::string& Target) {
  std::lock_guard lock(m_mutex);
  return m_pending.count(Target) != 0;
}

void TDiskWriter::Drain() {
  if (!m_threaded) return;
  std::unique_lock lock(m_mutex);
  // Tells Loop to notify after each op, or the wait below would never wake.
  m_callerWaiting = true;
  m_changed.wait(lock, [&] { return m_queue.empty() && !m_busy; });
  m_callerWaiting = false;
}

std::vector<std::string> TDiskWriter::TakeErrors() {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> errors;
  errors.swap(m_errors);
  return errors;
}

void TDiskWriter::Submit(Op op) {
  if (!m_threaded) {
    if (op.kind == Kind::begin) m_pending.insert(op.target);
    Run(op);
    std::vector<std::string> errors = TakeErrors();
    if (!errors.empty()) throw std::runtime_error(errors.front());
    return;
  }
  std::unique_lock lock(m_mutex);
  const size_t bytes = op.size;
  // Waits only while other ops are queued, so one op larger than m_maxBytes still goes in once the
  // queue is empty. With 32 MiB allowed and 31.5 MiB queued, a 1 MiB chunk waits.
  if (bytes > 0 && m_queuedBytes + bytes > m_maxBytes && !m_queue.empty()) {
    m_callerWaiting = true;
    m_changed.wait(lock, [&] { return m_queuedBytes + bytes <= m_maxBytes || m_queue.empty(); });
    m_callerWaiting = false;
  }
  m_queuedBytes += bytes;
  if (op.kind == Kind::begin) m_pending.insert(op.target);
  m_queue.push_back(std::move(op));
  // Notifies only a thread that sleeps; a busy thread sees the op on its next turn.
  if (m_writerWaiting) m_changed.notify_all();
}

void TDiskWriter::Loop() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (!m_stop && m_queue.empty()) {
      m_writerWaiting = true;
      m_changed.wait(lock, [&] { return m_stop || !m_queue.empty(); });
      m_writerWaiting = false;
    }
    // When stopping, the loop first takes every queued op and returns only once none are left.
    if (m_queue.empty()) return;  // stopping with nothing left
    Op op = std::move(m_queue.front());
    m_queue.pop_front();
    // Bytes count against the bound from the moment an op is taken, not when it is written.
    m_queuedBytes -= op.size;
    m_busy = true;
    if (m_callerWaiting) m_changed.notify_all();
    // Unlocked during the disk work so the caller can keep queueing.
    lock.unlock();
    Run(op);
    lock.lock();
    m_busy = false;
    if (m_callerWaiting) m_changed.notify_all();
  }
}

void TDiskWriter::Fail(const std::string& message) {
  // Only the first failure of a file is recorded; its later data ops are skipped because failed is
  // set.
  if (!m_current.failed) {
    std::lock_guard lock(m_mutex);
    m_errors.push_back(message);
  }
  m_current.failed = true;
  DropCurrent();
}

void TDiskWriter::DropCurrent() {
  m_current.file.Reset();
  if (!m_current.temp.empty()) ::unlink(m_current.temp.c_str());
  m_current.temp.clear();
}

void TDiskWriter::Run(Op& op) {
  switch (op.kind) {
    case Kind::begin:
      // A new begin drops any unfinished previous file.
      DropCurrent();
      m_current = Current{};
      m_current.target = op.target;
      m_current.replacing = op.replacing;
      m_current.readOnly = op.readOnly;
      m_current.times = op.times;
      try {
        m_current.file.Reset(CreateSiblingTemp(op.target, m_current.temp));
      } catch (const std::exception& e) {
        Fail(e.what());
      }
      return;
    case Kind::data: {
      if (m_current.failed || !m_current.file.Valid()) return;
      if (m_current.file.Write(op.data.get(), op.size) < static_cast<int64_t>(op.size))
        Fail("Cannot write " + m_current.target + ": " + std::strerror(errno));
      return;
    }
    case Kind::commit:
    case Kind::abort: {
      // Copied because m_current is reset below and the pending entry is erased afterwards.
      const std::string target = m_current.target;
      if (op.kind == Kind::commit && !m_current.failed && m_current.file.Valid()) {
        // Replacing a file: its new content must be on disk before the rename, so
        // a crash never leaves an empty file where the old one was. A new file
        // has nothing to lose.
        platform::TFileDescriptor file = std::move(m_current.file);
        const int fd = file.Get();
        int err = 0;
        // The stored times, on the content that is complete now: the rename and
        // the mode keep them.
        const TTimes& t = m_current.times;
        if (t.Uid || t.Gid) {
          // Only who may give files away (or keeps them in a group of their own) can;
          // anyone else restores them as their own.
          (void)::fchown(fd, t.Uid ? static_cast<uid_t>(*t.Uid) : static_cast<uid_t>(-1),
                         t.Gid ? static_cast<gid_t>(*t.Gid) : static_cast<gid_t>(-1));
        }
        // Only the permission bits are kept.
        if (t.Mode && ::fchmod(fd, static_cast<mode_t>(*t.Mode & 07777)) != 0) err = errno;
        if (err == 0 && (t.Access || t.Modify)) {
          // UTIME_OMIT leaves a missing time as the system has it.
          const timespec omit{0, UTIME_OMIT};
          const timespec times[2] = {t.Access.value_or(omit), t.Modify.value_or(omit)};
          if (::futimens(fd, times) != 0) err = errno;
        }
        if (err == 0 && m_current.replacing && ::fsync(fd) != 0) err = errno;
        // A close failure is reported only when no earlier step failed.
        if (!file.Close() && err == 0) err = errno;
        if (err != 0) {
          Fail("Cannot write " + target + ": " + std::strerror(err));
        } else if (::rename(m_current.temp.c_str(), target.c_str()) != 0) {
          Fail("Cannot replace " + target + ": " + std::strerror(errno));
        } else {
          // Cleared so DropCurrent does not unlink the file that now stands at the target.
          m_current.temp.clear();
          // The read-only rule applies only when no stored mode was set.
          if (!m_current.times.Mode) platform::SetReadOnly(target, m_current.readOnly);
        }
      }
      DropCurrent();
      m_current = Current{};
      std::lock_guard lock(m_mutex);
      // Erases one entry only, since the same target may be queued more than once.
      if (auto it = m_pending.find(target); it != m_pending.end()) m_pending.erase(it);
      return;
    }
  }
}

}  // namespace qb
