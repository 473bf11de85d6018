/*
 * Converts a TContainerHeader to and from its fixed 256-byte little-endian layout and computes the
 * header checksum; encoding and decoding use the same offsets field for field.
 */
#include "container/ContainerHeader.h"

#include <cstring>

#include "container/Checksum.h"
#include "container/Endian.h"

namespace qb {

void EncodeContainerHeader(const TContainerHeader& h, std::span<uint8_t, kContainerHeaderSize> out) {
  uint8_t* p = out.data();
  std::memcpy(p, h.Signature.data(), 8);
  // HeaderChecksum is stored as given. Bytes 8..11 lie outside ContainerHeaderChecksum's range, so
  // a caller can encode, compute the checksum and store it without the sum changing.
  le::Store32(p + 8, h.HeaderChecksum);
  le::Store32(p + 12, h.Version);
  le::StoreI32(p + 16, h.PageSize);
  le::StoreI32(p + 20, h.ExtentPageCount);
  le::StoreI32(p + 24, h.FirstExtentPage);
  le::StoreI32(p + 28, h.GAMPageCount);
  le::StoreI32(p + 32, h.PFSPageCount);
  le::StoreI32(p + 36, h.DIRPageCount);
  le::StoreI32(p + 40, h.FirstDIRPageNo);
  le::StoreI32(p + 44, h.DIRItemCount);
  le::StoreI32(p + 48, h.PageCount);
  // Bytes 52..223 hold the 172-byte password record, laid out by its own encoder.
  EncodePasswordRecord(h.PasswordRecord, std::span<uint8_t, kPasswordRecordSize>(p + 52, kPasswordRecordSize));
  p[224] = h.Encrypted;
  p[225] = h.DefaultCompressionLevel;
  // Reserved bytes 226..255 are copied unchanged both ways.
  std::memcpy(p + 226, h.Reserved.data(), h.Reserved.size());
}

TContainerHeader DecodeContainerHeader(std::span<const uint8_t, kContainerHeaderSize> in) {
  const uint8_t* p = in.data();
  TContainerHeader h;
  std::memcpy(h.Signature.data(), p, 8);
  h.HeaderChecksum = le::Load32(p + 8);
  h.Version = le::Load32(p + 12);
  h.PageSize = le::LoadI32(p + 16);
  h.ExtentPageCount = le::LoadI32(p + 20);
  h.FirstExtentPage = le::LoadI32(p + 24);
  h.GAMPageCount = le::LoadI32(p + 28);
  h.PFSPageCount = le::LoadI32(p + 32);
  h.DIRPageCount = le::LoadI32(p + 36);
  h.FirstDIRPageNo = le::LoadI32(p + 40);
  h.DIRItemCount = le::LoadI32(p + 44);
  h.PageCount = le::LoadI32(p + 48);
  h.PasswordRecord = DecodePasswordRecord(std::span<const uint8_t, kPasswordRecordSize>(p + 52, kPasswordRecordSize));
  h.Encrypted = p[224];
  h.DefaultCompressionLevel = p[225];
  std::memcpy(h.Reserved.data(), p + 226, h.Reserved.size());
  return h;
}

uint32_t ContainerHeaderChecksum(std::span<const uint8_t, kContainerHeaderSize> raw) {
  // subspan(12) leaves 244 bytes, that is 61 words; the signature and the checksum field itself
  // are left out of the sum.
  return XorChecksum(raw.subspan(12));
}

}  // namespace qb
