#pragma once

#include <string>

#include "container/SFSStream.h"

namespace qb {

class TSingleFileSystem;

// The raw bytes of one container file through a facade handle: Read ->
// FileRead, Write -> FileWrite, Seek -> FileSeek, SetSize -> FileSetSize;
// destruction closes the handle.
// Thread-safety: none (the facade's rule).
class TSFSUserFileStream : public TSFSStream {
 public:
  // Opens (or, with Mode 0xFFFF, creates) FileName. Throws
  // "TSFSUserFileStream.Create - Single file system = nil!" without a file system
  // and "TSFSUserFileStream.Create - unable to open file "<name>"" when the facade
  // refuses (LastErrorCode() then holds its code).
  // REQUIRES: FileSystem outlives the stream.
  TSFSUserFileStream(TSingleFileSystem* FileSystem, const std::string& FileName, uint32_t Mode,
                     const std::string& Password, const std::string& ControlQuestion, const std::string& ControlAnswer);
  ~TSFSUserFileStream() override;
  TSFSUserFileStream(const TSFSUserFileStream&) = delete;
  TSFSUserFileStream& operator=(const TSFSUserFileStream&) = delete;

  int64_t GetSize() override;
  void SetSize(int64_t NewSize) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, int32_t Origin) override;

  TSingleFileSystem& FileSystem() { return *m_fileSystem; }
  const std::string& FileName() const { return m_fileName; }
  int32_t Handle() const { return m_handle; }

 private:
  TSingleFileSystem* m_fileSystem;
  std::string m_fileName;
  int32_t m_handle = -1;
};

}  // namespace qb
