/*
 * Keeps a storage file's bytes in a growable byte vector with its own position, so it behaves like
 * a disk file without touching the disk. Open works only with Create and starts an empty stream,
 * and Close frees the memory. Read and Write copy at the position and advance it. Write grows the
 * vector as needed, and a zero-length write truncates the stream at the position.
 */
#include "container/SFSMemoryFile.h"

#include <algorithm>
#include <cstring>

#include "container/SFSError.h"

namespace qb {

TSFSMemoryFile::TSFSMemoryFile(std::string FileName, bool Exclusive, bool ReadOnly)
    : TSFSAbstractFile(std::move(FileName), Exclusive, ReadOnly) {}

TSFSMemoryFile::~TSFSMemoryFile() = default;

// Negative values clamp to 0. A position past the end is kept: reads there return 0, and a write
// there first zero-fills the gap, because resize value-initializes the new bytes.
void TSFSMemoryFile::SetPosition(int64_t Value) { m_position = std::max<int64_t>(Value, 0); }

bool TSFSMemoryFile::Open(bool Create) {
  if (!Create) throw ESFSError("TSFSMemoryFile.Open - File cannot be open, only creation is available.");
  m_data.clear();
  m_position = 0;
  m_open = true;
  return true;
}

void TSFSMemoryFile::Close() {
  m_data.clear();
  m_data.shrink_to_fit();
  m_position = 0;
  m_open = false;
}

void TSFSMemoryFile::SetSize(int64_t NewSize) {
  if (!m_open) throw ESFSError("TSFSMemoryFile.SetSize - file is not open.");
  if (NewSize < 0) throw ESFSError("TSFSMemoryFile.SetSize - negative size.");
  try {
    m_data.resize(static_cast<size_t>(NewSize));
  } catch (const std::bad_alloc&) {
    throw ESFSError("TSFSMemoryFile.SetSize - out of memory.");
  }
  // The position follows the new size, so the next Write appends.
  m_position = NewSize;
}

int64_t TSFSMemoryFile::Read(void* Buffer, int64_t Count) {
  if (!m_open || Count <= 0 || m_position >= GetSize()) return 0;
  const int64_t n = std::min(Count, GetSize() - m_position);
  std::memcpy(Buffer, m_data.data() + m_position, static_cast<size_t>(n));
  m_position += n;
  return n;
}

int64_t TSFSMemoryFile::Write(const void* Buffer, int64_t Count) {
  if (!m_open || Count < 0) return 0;
  // A zero-byte write cuts the stream at the position: size 10 at position 4 leaves 4 bytes, while
  // at or past the end nothing changes.
  if (Count == 0) {
    if (m_position < GetSize()) m_data.resize(static_cast<size_t>(m_position));
    return 0;
  }
  const int64_t end = m_position + Count;
  try {
    if (end > GetSize()) m_data.resize(static_cast<size_t>(end));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  std::memcpy(m_data.data() + m_position, Buffer, static_cast<size_t>(Count));
  m_position = end;
  return Count;
}

int64_t TSFSMemoryFile::Seek(TSeekOrigin Origin, int64_t Offset) {
  switch (Origin) {
    case TSeekOrigin::soBeginning: m_position = Offset; break;
    case TSeekOrigin::soCurrent: m_position += Offset; break;
    case TSeekOrigin::soEnd: m_position = GetSize() + Offset; break;
  }
  // Seeking before the start clamps to 0 instead of failing.
  if (m_position < 0) m_position = 0;
  return m_position;
}

}  // namespace qb
