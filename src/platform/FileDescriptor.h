#pragma once

// The one wrapper of an open file descriptor: it closes itself, and its transfers
// go on after interruptions (EINTR) and short counts until everything is done,
// the file ends or an error stops them. The container's disk files, the media
// reader and the disk writer all read and write through it.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qb::platform {

// Thread-safety: the positioned transfers (ReadAt, WriteAt) may run on several
// threads at once; the others move the file offset and need one thread.
class TFileDescriptor {
 public:
  TFileDescriptor() = default;
  explicit TFileDescriptor(int fd) : m_fd(fd) {}
  ~TFileDescriptor() { Reset(); }
  TFileDescriptor(TFileDescriptor&& other) noexcept : m_fd(other.Release()) {}
  TFileDescriptor& operator=(TFileDescriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;

  // open(2), tried again when interrupted. Not Valid() on failure, errno set.
  [[nodiscard]] static TFileDescriptor Open(const std::string& path, int flags, mode_t mode = 0);

  bool Valid() const { return m_fd >= 0; }
  int Get() const { return m_fd; }
  // Hands the descriptor over without closing it.
  int Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  // Closes the descriptor held (ignoring errors) and takes `fd`.
  void Reset(int fd = -1);
  // Closes; false with errno when close reported an error (for a file just
  // written: its data may not have reached the disk).
  [[nodiscard]] bool Close();

  // Reads up to n bytes from the file offset (ReadAt: from `offset`); fewer only
  // at the end of the file. -1 with errno on failure.
  [[nodiscard]] int64_t Read(void* buffer, size_t n) const;
  [[nodiscard]] int64_t ReadAt(void* buffer, size_t n, int64_t offset) const;
  // Writes all n bytes at the file offset (WriteAt: at `offset`). Returns the
  // bytes written: n, or fewer with errno set when an error stopped it.
  [[nodiscard]] int64_t Write(const void* buffer, size_t n) const;
  [[nodiscard]] int64_t WriteAt(const void* buffer, size_t n, int64_t offset) const;
  // Makes what was written durable (fsync). False with errno on failure.
  [[nodiscard]] bool Sync() const;
  // Cuts or extends the file to `size` bytes. False with errno on failure.
  [[nodiscard]] bool Truncate(int64_t size) const;

 private:
  int m_fd = -1;
};

}  // namespace qb::platform
