/*
 * Implements the shared parts of a storage file in terms of the subclass's Seek, Read, Write, Open
 * and Close: position and size go through Seek, and the buffer helpers turn short transfers into
 * ESFSError. CopyFrom and Reopen build on these, so a subclass only has to supply the primitive
 * stream operations.
 */
#include "container/SFSAbstractFile.h"

#include <algorithm>
#include <vector>

#include "container/SFSError.h"

namespace qb {

TSFSAbstractFile::TSFSAbstractFile(std::string FileName, bool Exclusive, bool ReadOnly)
    : m_fileName(std::move(FileName)), m_exclusive(Exclusive), m_readOnly(ReadOnly) {}

TSFSAbstractFile::~TSFSAbstractFile() = default;

void TSFSAbstractFile::SetExclusive(bool Value) { m_exclusive = Value; }
void TSFSAbstractFile::SetReadOnly(bool Value) { m_readOnly = Value; }
// Position is stored only by the subclass; both accessors are thin Seek calls.
void TSFSAbstractFile::SetPosition(int64_t Value) { Seek(TSeekOrigin::soBeginning, Value); }
int64_t TSFSAbstractFile::GetPosition() { return Seek(TSeekOrigin::soCurrent, 0); }

// Finds the size by seeking to the end, then restores the old position, so callers see no position
// change.
int64_t TSFSAbstractFile::GetSize() {
  const int64_t pos = Seek(TSeekOrigin::soCurrent, 0);
  const int64_t size = Seek(TSeekOrigin::soEnd, 0);
  Seek(TSeekOrigin::soBeginning, pos);
  return size;
}

void TSFSAbstractFile::ReadBuffer(void* Buffer, int64_t Count) {
  // A Count of 0 skips the call entirely; for Write that matters, since a zero-byte Write cuts the
  // stream at the position.
  if (Count != 0 && Read(Buffer, Count) != Count) throw ESFSError("TSFSAbstractFile.ReadBuffer - Stream read error");
}

void TSFSAbstractFile::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw ESFSError("TSFSAbstractFile.WriteBuffer - Stream write error");
}

// Copies through one buffer of at most kChunk bytes; e.g. Count 150000 moves 61440, 61440, then
// 27120. An empty Source with Count 0 allocates nothing and returns 0. A short read or write
// throws mid-copy, leaving the bytes already copied in place.
int64_t TSFSAbstractFile::CopyFrom(TSFSAbstractFile& Source, int64_t Count) {
  constexpr int64_t kChunk = 61440;
  if (Count == 0) {
    Source.Seek(TSeekOrigin::soBeginning, 0);
    Count = Source.GetSize();
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(Count, kChunk)));
  int64_t done = 0;
  while (done < Count) {
    const int64_t n = std::min(Count - done, kChunk);
    Source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    done += n;
  }
  return done;
}

// Open(false) needs the stream to still exist under m_fileName, so a file renamed on disk must be
// reported through Renamed first. The saved position is restored only after a successful open.
void TSFSAbstractFile::Reopen() {
  const int64_t pos = GetPosition();
  Close();
  if (!Open(false)) throw ESFSError("TSFSAbstractFile.Reopen - " + m_lastErrorText);
  SetPosition(pos);
}

}  // namespace qb
