#pragma once

// Checksums of page data and stream blocks (docs/media-format.md, "Checksums").

#include <cstddef>
#include <cstdint>
#include <span>

namespace qb {

// Kinds stored in the ChecksumKind byte of a page header.
enum ChecksumKindValue : uint8_t {
  kChecksumXor = 0,    // XOR of little-endian 32-bit words; every page we write uses it
  kChecksumCrc16 = 1,  // CRC-16/ARC, zero-extended to 32 bits
};

// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final XOR.
// CRC16Arc("123456789") == 0xBB3D. `crc` continues an earlier call.
uint16_t CRC16Arc(std::span<const uint8_t> data, uint16_t crc = 0);

// XOR of the first floor(size / 4) little-endian 32-bit words; trailing bytes are
// not covered.
uint32_t XorChecksum(std::span<const uint8_t> data);

// Checksum of `data` by kind; unknown kinds give 0.
uint32_t ComputeChecksum(uint8_t kind, std::span<const uint8_t> data);

// True when `stored` is the checksum of `data` by kind; unknown kinds always pass.
bool VerifyChecksum(uint8_t kind, std::span<const uint8_t> data, uint32_t stored);

}  // namespace qb
