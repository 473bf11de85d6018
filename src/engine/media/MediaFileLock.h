#pragma once

#include <string>

namespace qb {

// Keeps other processes away from a media file while this one works on it: an
// advisory lock on "<media>.lock" beside the media file. The lock file, not the
// media file, carries the lock, so that it holds while the media file is
// replaced by a new one. One holder at a time, whether it reads or writes: a
// reader must not see a container halfway through a change.
//
// Locks belong to an open lock file, not to a process: two holders in one process
// exclude each other too, so a process takes one per media file (the media object
// its runs share).
class TMediaFileLock {
 public:
  TMediaFileLock() = default;
  ~TMediaFileLock() { Unlock(); }
  TMediaFileLock(const TMediaFileLock&) = delete;
  TMediaFileLock& operator=(const TMediaFileLock&) = delete;

  // Takes the lock without waiting; false while another holder has it. A lock
  // file that cannot be made (a folder on read-only media) guards nothing: that
  // counts as taken.
  bool TryLock(const std::string& mediaFile);
  void Unlock();

 private:
  int m_fd = -1;
};

}  // namespace qb
