#include "container/Checksum.h"

#include <array>

#include "container/Endian.h"

namespace qb {

namespace {

constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : (c >> 1);
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint16_t CRC16Arc(std::span<const uint8_t> data, uint16_t crc) {
  for (uint8_t b : data) crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ b) & 0xFF]);
  return crc;
}

uint32_t XorChecksum(std::span<const uint8_t> data) {
  const size_t words = data.size() / 4;
  const uint8_t* p = data.data();
  // Four independent lanes let the compiler vectorise the loop.
  uint32_t a = 0, b = 0, c = 0, d = 0;
  size_t i = 0;
  for (; i + 4 <= words; i += 4) {
    a ^= le::Load32(p + 4 * i);
    b ^= le::Load32(p + 4 * i + 4);
    c ^= le::Load32(p + 4 * i + 8);
    d ^= le::Load32(p + 4 * i + 12);
  }
  for (; i < words; ++i) a ^= le::Load32(p + 4 * i);
  return a ^ b ^ c ^ d;
}

uint32_t ComputeChecksum(uint8_t kind, std::span<const uint8_t> data) {
  switch (kind) {
    case kChecksumXor: return XorChecksum(data);
    case kChecksumCrc16: return CRC16Arc(data);
    default: return 0;
  }
}

bool VerifyChecksum(uint8_t kind, std::span<const uint8_t> data, uint32_t stored) {
  if (kind != kChecksumXor && kind != kChecksumCrc16) return true;
  return ComputeChecksum(kind, data) == stored;
}

}  // namespace qb
