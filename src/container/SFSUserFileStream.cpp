/*
 * Presents one container file as a TSFSStream by forwarding each call, with the handle, to the
 * file system facade. The constructor obtains the handle through FileOpen and throws when it is
 * negative, so a built stream always holds an open handle. The destructor closes it.
 */
#include "container/SFSUserFileStream.h"

#include "container/SFSError.h"
#include "container/SingleFileSystem.h"

namespace qb {

TSFSUserFileStream::TSFSUserFileStream(TSingleFileSystem* FileSystem, const std::string& FileName, uint32_t Mode,
                                       const std::string& Password, const std::string& ControlQuestion,
                                       const std::string& ControlAnswer)
    : m_fileSystem(FileSystem), m_fileName(FileName) {
  if (FileSystem == nullptr) throw ESFSError("TSFSUserFileStream.Create - Single file system = nil!");
  m_handle = FileSystem->FileOpen(FileName, Mode, Password, ControlQuestion, ControlAnswer);
  if (m_handle < 0) throw ESFSError("TSFSUserFileStream.Create - unable to open file \"" + FileName + "\"");
}

// Only reached for a stream whose constructor succeeded, so the handle closed here is the one
// FileOpen returned.
TSFSUserFileStream::~TSFSUserFileStream() { m_fileSystem->FileClose(m_handle); }

int64_t TSFSUserFileStream::GetSize() { return m_fileSystem->HandleFileSize(m_handle); }

void TSFSUserFileStream::SetSize(int64_t NewSize) { m_fileSystem->FileSetSize(m_handle, NewSize); }

int32_t TSFSUserFileStream::Read(void* Buffer, int32_t Count) {
  return m_fileSystem->FileRead(m_handle, Buffer, Count);
}

int32_t TSFSUserFileStream::Write(const void* Buffer, int32_t Count) {
  return m_fileSystem->FileWrite(m_handle, Buffer, Count);
}

int64_t TSFSUserFileStream::Seek(int64_t Offset, int32_t Origin) {
  // The facade takes the origin before the offset, so the two arguments are swapped here.
  return m_fileSystem->FileSeek(m_handle, Origin, Offset);
}

}  // namespace qb
