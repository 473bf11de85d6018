/*
 * Computes CRC-16/ARC with slicing-by-8 tables built at compile time, and a XOR of 32-bit words.
 * ComputeChecksum and VerifyChecksum choose between them by the kind byte, and unknown kinds yield
 * 0 or pass.
 */
#include "container/Checksum.h"

#include <array>

#include "container/Endian.h"

namespace qb {

namespace {

// Slicing-by-8 tables: kCrcTables[k][b] is the CRC of byte b followed by k zero
// bytes, so eight bytes are folded in with eight independent lookups.
constexpr std::array<std::array<uint16_t, 256>, 8> MakeCrcTables() {
  std::array<std::array<uint16_t, 256>, 8> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i);
    // Reflected bitwise step with polynomial 0xA001, run eight times, gives the one-byte table.
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : (c >> 1);
    t[0][i] = c;
  }
  for (unsigned k = 1; k < 8; ++k)
    for (unsigned i = 0; i < 256; ++i) t[k][i] = static_cast<uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
  return t;
}

constexpr std::array<std::array<uint16_t, 256>, 8> kCrcTables = MakeCrcTables();

}  // namespace

uint16_t CRC16Arc(std::span<const uint8_t> data, uint16_t crc) {
  const uint8_t* p = data.data();
  size_t n = data.size();
  const auto& t = kCrcTables;
  while (n >= 8) {
    // The running CRC meets the first two bytes; the first byte has seven more behind it, hence
    // t[7].
    const uint32_t lo = le::Load32(p) ^ crc;
    const uint32_t hi = le::Load32(p + 4);
    crc = static_cast<uint16_t>(t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
                                t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24]);
    p += 8;
    n -= 8;
  }
  // Leftover bytes go one at a time: 12 bytes take one 8-byte round, then 4 single steps.
  for (; n > 0; --n, ++p) crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ *p) & 0xFF]);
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
  // With 10 bytes, words is 2: the four-lane loop is skipped, both words go into a, and the last 2
  // bytes are left out.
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
