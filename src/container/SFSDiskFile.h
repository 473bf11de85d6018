#pragma once

#include "container/SFSAbstractFile.h"
#include "platform/FileDescriptor.h"

namespace qb {

// A storage file on disk. Reads and writes are positioned (pread/pwrite at the
// kept position), so moving the position costs no system call.
// Sharing: an exclusive file holds an exclusive advisory lock, any other open file
// a shared one, so an exclusive open fails while another holder exists and the
// other way round.
class TSFSDiskFile : public TSFSAbstractFile {
 public:
  TSFSDiskFile(std::string FileName, bool Exclusive, bool ReadOnly);
  ~TSFSDiskFile() override;

  // Changing either value of an open file reopens it.
  void SetExclusive(bool Value) override;
  void SetReadOnly(bool Value) override;
  void SetPosition(int64_t Value) override;
  int64_t GetPosition() override { return m_position; }
  // Growing reserves the disk space (so a full disk fails here, not at a later
  // write); throws ESFSError("TSFSDiskFile.SetSize - <reason>").
  void SetSize(int64_t NewSize) override;
  int64_t GetSize() override;

  void Close() override;
  // fdatasync; throws ESFSError("TSFSDiskFile.Flush - <name>: <reason>") on failure.
  void Flush() override;
  void StartWriteBack(int64_t Offset, int64_t Count) override;
  void DropCached(int64_t Offset, int64_t Count) override;
  bool Open(bool Create) override;
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Seek(TSeekOrigin Origin, int64_t Offset) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  bool IsOpen() const override { return m_file.Valid(); }

  int Handle() const { return m_file.Get(); }
  std::string Folder() const;

 private:
  platform::TFileDescriptor m_file;
  int64_t m_position = 0;
};

}  // namespace qb
