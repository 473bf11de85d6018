/*
 * Converts stream and block headers to and from their fixed little-endian byte layouts, field by
 * field at the offsets noted in the header structs. Encoding and decoding mirror each other, and
 * their fields cover every byte, so a decoded header re-encodes to the same bytes, reserved areas
 * included.
 */
#include "container/StreamFormat.h"

#include <cstring>

#include "container/Endian.h"

namespace qb {

void EncodeStreamHeader(const TStreamHeader& h, std::span<uint8_t, kStreamHeaderSize> out) {
  uint8_t* p = out.data();
  std::memset(p, 0, kStreamHeaderSize);
  le::Store32(p + 0, h.StreamSignature);
  le::Store32(p + 4, h.BlockSize);
  le::Store32(p + 8, h.Reserved8);
  le::Store32(p + 12, h.BlockCount);
  le::Store32(p + 16, h.StreamVersion);
  p[20] = h.CompressionLevel;
  std::memcpy(p + 21, h.Reserved21.data(), h.Reserved21.size());
  // ExtraHeaderSize starts at offset 23, right after the two reserved bytes, so it is not 4-byte
  // aligned, and it is stored as a signed value.
  le::StoreI32(p + 23, h.ExtraHeaderSize);
  std::memcpy(p + 27, h.Reserved27.data(), h.Reserved27.size());
}

TStreamHeader DecodeStreamHeader(std::span<const uint8_t, kStreamHeaderSize> in) {
  const uint8_t* p = in.data();
  TStreamHeader h;
  h.StreamSignature = le::Load32(p + 0);
  h.BlockSize = le::Load32(p + 4);
  h.Reserved8 = le::Load32(p + 8);
  h.BlockCount = le::Load32(p + 12);
  h.StreamVersion = le::Load32(p + 16);
  h.CompressionLevel = p[20];
  std::memcpy(h.Reserved21.data(), p + 21, h.Reserved21.size());
  h.ExtraHeaderSize = le::LoadI32(p + 23);
  std::memcpy(h.Reserved27.data(), p + 27, h.Reserved27.size());
  return h;
}

void EncodeBlockHeader(const TBlockHeader& h, std::span<uint8_t, kBlockHeaderSize> out) {
  uint8_t* p = out.data();
  // No zero fill is needed here because the four 32-bit fields fill all 16 bytes.
  le::Store32(p + 0, h.CompressedSize);
  le::Store32(p + 4, h.UncompressedSize);
  le::Store32(p + 8, h.BlockCRC);
  le::Store32(p + 12, h.NextBlockOffset);
}

TBlockHeader DecodeBlockHeader(std::span<const uint8_t, kBlockHeaderSize> in) {
  const uint8_t* p = in.data();
  // The brace order follows the struct's fields: CompressedSize, UncompressedSize, BlockCRC,
  // NextBlockOffset.
  return {le::Load32(p), le::Load32(p + 4), le::Load32(p + 8), le::Load32(p + 12)};
}

}  // namespace qb
