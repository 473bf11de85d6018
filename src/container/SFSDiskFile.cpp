#include "container/SFSDiskFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <filesystem>

#include "container/SFSError.h"

namespace qb {

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// Opens `name` with `flags`, making it when it does not exist; `created` tells
// which happened. -1 with errno on failure.
int OpenOrCreate(const std::string& name, int flags, mode_t mode, bool& created) {
  created = false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(name.c_str(), flags | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
      created = true;
      return fd;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) return -1;
    do {
      fd = ::open(name.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    // ENOENT: deleted in between; try to make it again.
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  // A name that exists yet cannot be opened without creating (a dangling link).
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CREAT, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

TSFSDiskFile::TSFSDiskFile(std::string FileName, bool Exclusive, bool ReadOnly)
    : TSFSAbstractFile(std::move(FileName), Exclusive, ReadOnly) {}

TSFSDiskFile::~TSFSDiskFile() {
  try {
    Close();
  } catch (...) {
  }
}

std::string TSFSDiskFile::Folder() const { return std::filesystem::path(m_fileName).parent_path().string(); }

void TSFSDiskFile::SetExclusive(bool Value) {
  if (Value == m_exclusive) return;
  m_exclusive = Value;
  if (IsOpen()) Reopen();
}

void TSFSDiskFile::SetReadOnly(bool Value) {
  if (Value == m_readOnly) return;
  m_readOnly = Value;
  if (IsOpen()) Reopen();
}

void TSFSDiskFile::SetPosition(int64_t Value) { m_position = Value; }

bool TSFSDiskFile::Open(bool Create) {
  if (IsOpen()) Close();
  const int flags = (m_readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  // Lock before truncating: open without O_TRUNC, lock, then cut.
  const bool truncate = Create;
  const auto mode = static_cast<mode_t>(m_createMode & 0777);
  bool created = false;
  int fd;
  if (Create) {
    fd = OpenOrCreate(m_fileName, flags, mode, created);
  } else {
    do {
      fd = ::open(m_fileName.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    m_lastErrorText = ErrnoText(errno);
    return false;
  }
  // The umask may have taken bits away; a file made here gets exactly its mode.
  // File systems without permissions refuse, and keep what they show.
  if (created) (void)::fchmod(fd, mode);
  if (::flock(fd, (m_exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    const int err = errno;
    // File systems without locks open unshared rather than not at all.
    if (err == EWOULDBLOCK) {
      ::close(fd);
      m_lastErrorText = "The file is in use by another process.";
      return false;
    }
  }
  if (truncate && ::ftruncate(fd, 0) != 0) {
    m_lastErrorText = ErrnoText(errno);
    ::close(fd);
    return false;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  m_file.Reset(fd);
  m_position = 0;
  return true;
}

void TSFSDiskFile::Close() {
  if (!IsOpen()) return;
  if (!m_readOnly) ::fdatasync(m_file.Get());
  m_file.Reset();
}

void TSFSDiskFile::StartWriteBack(int64_t Offset, int64_t Count) {
#ifdef __linux__
  if (m_file.Get() >= 0 && !m_readOnly) ::sync_file_range(m_file.Get(), Offset, Count, SYNC_FILE_RANGE_WRITE);
#else
  (void)Offset;
  (void)Count;
#endif
}

void TSFSDiskFile::DropCached(int64_t Offset, int64_t Count) {
  if (m_file.Get() >= 0) ::posix_fadvise(m_file.Get(), Offset, Count, POSIX_FADV_DONTNEED);
}

void TSFSDiskFile::Flush() {
  if (!IsOpen() || m_readOnly) return;
  int rc;
  do {
    rc = ::fdatasync(m_file.Get());
  } while (rc != 0 && errno == EINTR);
  // File systems that cannot sync (EINVAL) keep what they keep.
  if (rc != 0 && errno != EINVAL && errno != EROFS)
    throw ESFSError("TSFSDiskFile.Flush - " + m_fileName + ": " + ErrnoText(errno));
}

int64_t TSFSDiskFile::GetSize() {
  if (!IsOpen()) return 0;
  struct stat st {};
  if (::fstat(m_file.Get(), &st) != 0) return 0;
  return st.st_size;
}

void TSFSDiskFile::SetSize(int64_t NewSize) {
  if (!IsOpen()) throw ESFSError("TSFSDiskFile.SetSize - file is not open.");
  if (NewSize < 0) throw ESFSError("TSFSDiskFile.SetSize - negative size.");
  const int64_t old = GetSize();
  if (NewSize > old) {
    // Reserve the blocks so that a full disk shows now; file systems without
    // preallocation just extend the file.
    int rc;
    do {
      rc = ::fallocate(m_file.Get(), 0, old, NewSize - old);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int err = errno;
      if (err != EOPNOTSUPP && err != ENOSYS && err != EINVAL) {
        ::ftruncate(m_file.Get(), old);
        throw ESFSError("TSFSDiskFile.SetSize - " + ErrnoText(err));
      }
      if (::ftruncate(m_file.Get(), NewSize) != 0) throw ESFSError("TSFSDiskFile.SetSize - " + ErrnoText(errno));
    }
  } else if (NewSize < old) {
    if (::ftruncate(m_file.Get(), NewSize) != 0) throw ESFSError("TSFSDiskFile.SetSize - " + ErrnoText(errno));
  }
  m_position = NewSize;
}

int64_t TSFSDiskFile::Read(void* Buffer, int64_t Count) {
  if (!IsOpen() || Count <= 0) return 0;
  const int64_t done = std::max<int64_t>(0, m_file.ReadAt(Buffer, static_cast<size_t>(Count), m_position));
  m_position += done;
  return done;
}

int64_t TSFSDiskFile::Write(const void* Buffer, int64_t Count) {
  if (!IsOpen() || Count < 0) return 0;
  if (Count == 0) {
    if (::ftruncate(m_file.Get(), m_position) != 0) m_lastErrorText = ErrnoText(errno);
    return 0;
  }
  const int64_t done = m_file.WriteAt(Buffer, static_cast<size_t>(Count), m_position);
  if (done < Count) m_lastErrorText = ErrnoText(errno);
  m_position += done;
  return done;
}

int64_t TSFSDiskFile::Seek(TSeekOrigin Origin, int64_t Offset) {
  switch (Origin) {
    case TSeekOrigin::soBeginning: m_position = Offset; break;
    case TSeekOrigin::soCurrent: m_position += Offset; break;
    case TSeekOrigin::soEnd: m_position = GetSize() + Offset; break;
  }
  if (m_position < 0) m_position = 0;
  return m_position;
}

}  // namespace qb
