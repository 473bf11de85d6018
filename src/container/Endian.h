/*
 * Reads and writes 16-, 32- and 64-bit little-endian integers one byte at a time, so the result
 * depends neither on the host's byte order nor on the pointer's alignment. The 64-bit forms are
 * two 32-bit halves with the low half first, and the signed forms reinterpret the unsigned bit
 * pattern.
 */
#pragma once

// Little-endian loads and stores for the on-disk structures of a media file.
// Every integer in a media file is little-endian (docs/media-format.md, "Conventions").

#include <cstdint>
#include <cstring>

namespace qb::le {

// Bytes 0x34, 0x12 load as 0x1234.
inline uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t Load64(const uint8_t* p) {
  return static_cast<uint64_t>(Load32(p)) | (static_cast<uint64_t>(Load32(p + 4)) << 32);
}

// Bytes FF FF FF FF load as -1.
inline int32_t LoadI32(const uint8_t* p) { return static_cast<int32_t>(Load32(p)); }
inline int64_t LoadI64(const uint8_t* p) { return static_cast<int64_t>(Load64(p)); }

inline void Store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline void Store64(uint8_t* p, uint64_t v) {
  Store32(p, static_cast<uint32_t>(v));
  Store32(p + 4, static_cast<uint32_t>(v >> 32));
}

inline void StoreI32(uint8_t* p, int32_t v) { Store32(p, static_cast<uint32_t>(v)); }
inline void StoreI64(uint8_t* p, int64_t v) { Store64(p, static_cast<uint64_t>(v)); }

}  // namespace qb::le
