/*
 * Wraps TSFSAdvancedFileStream with a read-only gate. The constructor passes the caller's level
 * and question/answer pair only when creating; opening an existing file drops them, so the level
 * comes from the stored stream header. Write, WritePacked and SetSize throw before reaching the
 * inner stream when the mode has no write bit. Reads, seeks, size queries and Flush go straight
 * through. The progress handler is copied inward before each read and write, so a handler set
 * after construction still reaches the inner stream. StoredFileLength opens a file read-only just
 * to report its content length.
 */
#include "container/SFSFileStream.h"

#include <algorithm>

#include "container/DIRManager.h"
#include "container/PageFileManager.h"
#include "container/SFSError.h"
#include "container/SingleFileSystem.h"

namespace qb {

// m_readOnly is set when neither of the two low mode bits is set, so the create mode 0xFFFF always
// yields a writable stream.
TSFSFileStream::TSFSFileStream(TSingleFileSystem* FileSystem, const std::string& FileName, uint32_t Mode,
                               const std::string& Password, const std::string& ControlQuestion,
                               const std::string& ControlAnswer, TSFSCompressionLevel CompressionLevel)
    : m_mode(Mode), m_fileName(FileName), m_password(Password), m_readOnly((Mode & 3) == 0) {
  if (Mode == kModeCreate)
    m_inner = std::make_unique<TSFSAdvancedFileStream>(FileSystem, FileName, Mode, Password, ControlQuestion,
                                                       ControlAnswer, CompressionLevel);
  else
    m_inner = std::make_unique<TSFSAdvancedFileStream>(FileSystem, FileName, Mode, Password, std::string{},
                                                       std::string{}, TSFSCompressionLevel::sfsNone);
  m_inner->OnStreamProgress = OnStreamProgress;
}

// Overwrites the kept copy of the password with zero bytes before the string's storage is
// released.
TSFSFileStream::~TSFSFileStream() { std::fill(m_password.begin(), m_password.end(), '\0'); }

int64_t TSFSFileStream::GetSize() { return m_inner->GetSize(); }

void TSFSFileStream::SetSize(int64_t NewSize) {
  if (m_readOnly) throw ESFSError("TSFSFileStream.SetSize - file is in read only mode.");
  m_inner->SetSize(NewSize);
}

int32_t TSFSFileStream::Read(void* Buffer, int32_t Count) {
  m_inner->OnStreamProgress = OnStreamProgress;
  return m_inner->Read(Buffer, Count);
}

int32_t TSFSFileStream::Write(const void* Buffer, int32_t Count) {
  if (m_readOnly) throw ESFSError("TSFSFileStream.Write - file is in read only mode.");
  m_inner->OnStreamProgress = OnStreamProgress;
  return m_inner->Write(Buffer, Count);
}

bool TSFSFileStream::WritePacked(const std::shared_ptr<TPackedBlock>& Block, TSFSCompressionLevel Level) {
  if (m_readOnly) throw ESFSError("TSFSFileStream.Write - file is in read only mode.");
  m_inner->OnStreamProgress = OnStreamProgress;
  return m_inner->WritePacked(Block, Level);
}

int64_t TSFSFileStream::Seek(int64_t Offset, int32_t Origin) { return m_inner->Seek(Offset, Origin); }

void TSFSFileStream::Flush() { m_inner->Flush(); }

std::optional<int64_t> StoredFileLength(TSingleFileSystem* FileSystem, const std::string& FileName) {
  try {
    const int32_t index = FileSystem->DIR().FindItem(FileName);
    // Files whose directory record is marked encrypted are skipped rather than opened with an
    // empty password; a name not in the directory also gives nullopt, as does any exception from
    // opening.
    if (index < 0 || FileSystem->DIR().ReadItem(index).Encrypted != 0) return std::nullopt;
    TSFSFileStream stream(FileSystem, FileName, fmOpenRead, "");
    return stream.GetSize();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace qb
