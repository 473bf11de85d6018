#pragma once

// The 256-byte container header at logical offset 0 (docs/media-format.md,
// "Container header").

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "container/crypto/PasswordRecord.h"

namespace qb {

inline constexpr size_t kContainerHeaderSize = 256;
inline constexpr std::string_view kContainerSignature = "AASFSSGN";
// IEEE single 2.2; written, never checked.
inline constexpr uint32_t kContainerVersionBits = 0x400CCCCD;
inline constexpr int32_t kStandardPageSize = 4096;
inline constexpr int32_t kStandardExtentPageCount = 8;
inline constexpr int32_t kMinimalPageSize = 2048;
// Our own bound for a page size read from a file, so that a damaged header cannot
// make us allocate gigabytes for one page.
inline constexpr int32_t kMaximalPageSize = 1 << 24;
// With fewer pages per extent the first GAM/SGAM pair would not fit in extent 0.
inline constexpr int32_t kMinimalExtentPageCount = 3;

struct TContainerHeader {
  std::array<uint8_t, 8> Signature{};        // offset 0
  uint32_t HeaderChecksum = 0;               // offset 8: XOR of the 61 words at 12..255
  uint32_t Version = kContainerVersionBits;  // offset 12
  int32_t PageSize = 0;                      // offset 16
  int32_t ExtentPageCount = 0;               // offset 20
  int32_t FirstExtentPage = 0;               // offset 24
  int32_t GAMPageCount = 0;                  // offset 28
  int32_t PFSPageCount = 0;                  // offset 32
  int32_t DIRPageCount = 0;                  // offset 36
  int32_t FirstDIRPageNo = 0;                // offset 40
  int32_t DIRItemCount = 0;                  // offset 44
  int32_t PageCount = 0;                     // offset 48
  TPasswordRecord PasswordRecord;            // offset 52, 172 bytes
  uint8_t Encrypted = 0;                     // offset 224
  uint8_t DefaultCompressionLevel = 0;       // offset 225
  std::array<uint8_t, 30> Reserved{};        // offset 226, kept as read
};

// Encodes every field as it stands (HeaderChecksum included).
void EncodeContainerHeader(const TContainerHeader& h, std::span<uint8_t, kContainerHeaderSize> out);
TContainerHeader DecodeContainerHeader(std::span<const uint8_t, kContainerHeaderSize> in);
// XOR of the 61 little-endian words at offsets 12 to 255 of an encoded header.
uint32_t ContainerHeaderChecksum(std::span<const uint8_t, kContainerHeaderSize> raw);

}  // namespace qb
