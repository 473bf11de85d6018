#include "engine/media/MediaFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace qb {

bool TMediaFileLock::TryLock(const std::string& mediaFile) {
  Unlock();
  const std::string path = mediaFile + ".lock";
  // Made with the media file's permissions, so that every user who may write the
  // media file can take the lock too (a lock needs no more than reading).
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return false;
  }
  // Other failures: a file system without locks, where nothing can be guarded.
  m_fd = fd;
  return true;
}

void TMediaFileLock::Unlock() {
  if (m_fd < 0) return;
  ::close(m_fd);
  m_fd = -1;
}

}  // namespace qb
