#include "platform/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qb::platform {

namespace {

// Runs `step(done)` (one read or write of what is left) until n bytes moved or
// step returns 0 (the end of the file). An error other than EINTR ends a read
// with -1 (a short result would pass for the end of the file) and a write with
// the bytes written before it.
template <typename Step>
int64_t Full(size_t n, bool reading, Step step) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = step(done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return reading ? -1 : static_cast<int64_t>(done);
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

}  // namespace

TFileDescriptor TFileDescriptor::Open(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return TFileDescriptor(fd);
}

void TFileDescriptor::Reset(int fd) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

bool TFileDescriptor::Close() {
  if (m_fd < 0) return true;
  // close is not retried after EINTR on Linux: the descriptor is gone either way.
  const int rc = ::close(m_fd);
  m_fd = -1;
  return rc == 0;
}

int64_t TFileDescriptor::Read(void* buffer, size_t n) const {
  auto* p = static_cast<uint8_t*>(buffer);
  return Full(n, true, [&](size_t done) { return ::read(m_fd, p + done, n - done); });
}

int64_t TFileDescriptor::ReadAt(void* buffer, size_t n, int64_t offset) const {
  auto* p = static_cast<uint8_t*>(buffer);
  return Full(n, true,
              [&](size_t done) { return ::pread(m_fd, p + done, n - done, offset + static_cast<int64_t>(done)); });
}

int64_t TFileDescriptor::Write(const void* buffer, size_t n) const {
  const auto* p = static_cast<const uint8_t*>(buffer);
  return Full(n, false, [&](size_t done) { return ::write(m_fd, p + done, n - done); });
}

int64_t TFileDescriptor::WriteAt(const void* buffer, size_t n, int64_t offset) const {
  const auto* p = static_cast<const uint8_t*>(buffer);
  return Full(n, false,
              [&](size_t done) { return ::pwrite(m_fd, p + done, n - done, offset + static_cast<int64_t>(done)); });
}

bool TFileDescriptor::Sync() const { return ::fsync(m_fd) == 0; }

bool TFileDescriptor::Truncate(int64_t size) const {
  for (;;) {
    if (::ftruncate(m_fd, static_cast<off_t>(size)) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace qb::platform
