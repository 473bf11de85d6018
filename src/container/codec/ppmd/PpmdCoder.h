#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qb {

namespace ppmd {
class TPpmdModel;
}

// The PPM block codec (PPMd variant G). A block is a 4-byte little-endian info
// word followed by the range-coded stream of the model:
//   bits 0-3   model order - 1
//   bits 4-11  model memory in MB (2^20 bytes) - 1
//   bits 12-15 variant letter - 'A' (always 6, variant G)
//   bits 16-31 zero
// The stream ends with an escape out of every context and the coder's 4-byte
// flush; there is no length field.
//
// Each coder owns its model memory, allocated on first use and kept while the
// following blocks ask for the same amount. Different coder objects may be
// used from different threads at the same time; one object is not thread-safe.
class TPpmdCoder {
 public:
  static constexpr int kMinOrder = 2;
  static constexpr int kMaxOrder = 16;
  static constexpr int kMinMemoryMB = 1;
  static constexpr int kMaxMemoryMB = 256;
  static constexpr uint32_t kVariantG = 'G' - 'A';

  // The info word for a block of `order` and `memoryMB` (both in range).
  static uint32_t InfoWord(int order, int memoryMB);
  // The size the output of a block of `size` input bytes normally stays within.
  static size_t OutputBound(size_t size) { return size + size / 20 + 50; }

  TPpmdCoder();
  ~TPpmdCoder();
  TPpmdCoder(const TPpmdCoder&) = delete;
  TPpmdCoder& operator=(const TPpmdCoder&) = delete;

  // Appends one whole block (info word + stream) for `src` to `out`; `out`
  // grows as needed, also beyond OutputBound for incompressible input.
  // Throws std::invalid_argument for an order or memory size out of range and
  // std::bad_alloc when the model memory cannot be had.
  void Compress(std::span<const uint8_t> src, int order, int memoryMB, std::vector<uint8_t>& out);

  // Decodes a block into exactly dst.size() bytes. False on any damage (the
  // stream ends early or late, runs past the block, or leaves bytes of it
  // unread), on a variant other than G, an order or memory size out of range,
  // or when the model memory cannot be had. Never writes outside dst.
  bool Decompress(std::span<const uint8_t> block, std::span<uint8_t> dst);

  // As above, but a stream of fewer bytes than dst.size() succeeds too: its
  // bytes are at the front of dst and `produced` tells how many. A stream of
  // more bytes than dst.size() fails. `produced` is 0 on failure.
  bool Decompress(std::span<const uint8_t> block, std::span<uint8_t> dst, size_t& produced);

  // Model restarts (memory ran out) during the last Compress or Decompress.
  uint32_t LastRestartCount() const { return m_lastRestarts; }

  // Frees the model memory now instead of at destruction.
  void ReleaseMemory();

 private:
  std::unique_ptr<ppmd::TPpmdModel> m_model;
  uint32_t m_lastRestarts = 0;
};

}  // namespace qb
