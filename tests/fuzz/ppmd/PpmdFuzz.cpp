// libFuzzer target for the PPM block codec.
//
// The first byte picks what the rest of the input is:
//   bit 0 clear: a coded stream. Bits 1-4 pick the model order, bit 5 the
//                model memory (1 or 2 MB); the next two bytes give the room
//                for the output (up to 65535 bytes). The decoder must fail or
//                fill at most that room, and never touch anything else.
//   bit 0 set:   a whole block as stored, info word included; its memory
//                field is cut to 1 or 2 MB so that runs stay fast.
// Every input is also compressed at that order and memory and must decode
// back to itself. The small memory lets inputs of a few kilobytes at high
// orders exhaust the model, so its restarts are covered too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "container/codec/ppmd/PpmdCoder.h"

namespace {

constexpr size_t kGuard = 32;

void DecodeGuarded(qb::TPpmdCoder& coder, std::span<const uint8_t> block, size_t expected) {
  std::vector<uint8_t> buffer(expected + 2 * kGuard, 0xA5);
  size_t produced = 0;
  const bool ok = coder.Decompress(block, std::span<uint8_t>(buffer.data() + kGuard, expected), produced);
  if (!ok && produced != 0) std::abort();
  if (produced > expected) std::abort();
  for (size_t i = 0; i < kGuard; ++i) {
    if (buffer[i] != 0xA5 || buffer[kGuard + expected + i] != 0xA5) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static qb::TPpmdCoder coder;  // reused like the container reuses it
  const uint8_t mode = data[0];
  const int order = 2 + (mode >> 1) % 15;
  const int memoryMB = 1 + ((mode >> 5) & 1);

  if ((mode & 1) == 0) {
    const size_t expected = size_t(data[1]) | size_t(data[2]) << 8;
    std::vector<uint8_t> block(4 + size - 3);
    const uint32_t info = qb::TPpmdCoder::InfoWord(order, memoryMB);
    for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(info >> (8 * i));
    std::memcpy(block.data() + 4, data + 3, size - 3);
    DecodeGuarded(coder, block, expected);
  } else {
    std::vector<uint8_t> block(data + 1, data + size);
    if (block.size() >= 2) block[1] &= 0xF0;  // memory field (bits 4-11) to 1 or 2 MB
    if (block.size() >= 1) block[0] &= 0x1F;
    DecodeGuarded(coder, block, size_t(data[1]) << 4);
  }

  // Round trip of the input itself.
  std::vector<uint8_t> packed;
  coder.Compress(std::span<const uint8_t>(data, size), order, memoryMB, packed);
  std::vector<uint8_t> restored(size);
  if (!coder.Decompress(packed, restored) || std::memcmp(restored.data(), data, size) != 0) std::abort();
  return 0;
}
