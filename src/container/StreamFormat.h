#pragma once

// The content of a stored file at a compression level other than sfsNone
// (docs/media-format.md, "File streams"): a 128-byte stream header, then blocks,
// each a 16-byte block header and the block's compressed bytes.

#include <array>
#include <cstdint>
#include <span>

namespace qb {

inline constexpr size_t kStreamHeaderSize = 128;
inline constexpr size_t kBlockHeaderSize = 16;
inline constexpr uint32_t kStreamSignature = 0x53434141;    // "AACS" read little-endian
inline constexpr uint32_t kStreamVersionBits = 0x40000000;  // IEEE single 2.0

struct TStreamHeader {
  uint32_t StreamSignature = kStreamSignature;  // offset 0
  uint32_t BlockSize = 0;                       // offset 4
  uint32_t Reserved8 = 0;                       // offset 8
  uint32_t BlockCount = 0;                      // offset 12
  uint32_t StreamVersion = kStreamVersionBits;  // offset 16
  uint8_t CompressionLevel = 0;                 // offset 20
  std::array<uint8_t, 2> Reserved21{};          // offset 21
  int32_t ExtraHeaderSize = 0;                  // offset 23, signed
  std::array<uint8_t, 101> Reserved27{};        // offset 27
};

struct TBlockHeader {
  uint32_t CompressedSize = 0;    // offset 0
  uint32_t UncompressedSize = 0;  // offset 4
  uint32_t BlockCRC = 0;          // offset 8: CRC-16/ARC, zero-extended
  uint32_t NextBlockOffset = 0;   // offset 12: raw offset of the next block header
};

void EncodeStreamHeader(const TStreamHeader& h, std::span<uint8_t, kStreamHeaderSize> out);
TStreamHeader DecodeStreamHeader(std::span<const uint8_t, kStreamHeaderSize> in);
void EncodeBlockHeader(const TBlockHeader& h, std::span<uint8_t, kBlockHeaderSize> out);
TBlockHeader DecodeBlockHeader(std::span<const uint8_t, kBlockHeaderSize> in);

}  // namespace qb
