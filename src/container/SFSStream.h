#pragma once

#include <cstdint>

namespace qb {

// The abstract stream the container's file streams derive from. Origins of Seek:
// 0 from the beginning, 1 from the current position, 2 from the end. The 32-bit
// forms forward to the 64-bit ones (offsets sign-extended).
class TSFSStream {
 public:
  virtual ~TSFSStream() = default;
  virtual int64_t GetSize() = 0;
  virtual void SetSize(int64_t NewSize) = 0;
  // Bytes read; fewer than Count only at the end of the content.
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  virtual int64_t Seek(int64_t Offset, int32_t Origin) = 0;
  int64_t Position() { return Seek(0, 1); }
};

}  // namespace qb
