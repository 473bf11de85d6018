#pragma once

#include <vector>

#include "container/SFSAbstractFile.h"

namespace qb {

// A storage file held in memory. It can only be created (Open(true)); its name
// is the disk file it stands for.
class TSFSMemoryFile : public TSFSAbstractFile {
 public:
  TSFSMemoryFile(std::string FileName, bool Exclusive, bool ReadOnly);
  ~TSFSMemoryFile() override;

  void SetPosition(int64_t Value) override;
  int64_t GetPosition() override { return m_position; }
  void SetSize(int64_t NewSize) override;
  int64_t GetSize() override { return static_cast<int64_t>(m_data.size()); }

  void Close() override;
  void Flush() override {}
  // Open(false) throws "TSFSMemoryFile.Open - File cannot be open, only creation
  // is available."; Open(true) starts an empty stream.
  bool Open(bool Create) override;
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Seek(TSeekOrigin Origin, int64_t Offset) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  bool IsOpen() const override { return m_open; }

 private:
  std::vector<uint8_t> m_data;
  int64_t m_position = 0;
  bool m_open = false;
};

}  // namespace qb
