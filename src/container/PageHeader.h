#pragma once

// The 32-byte header in front of the data part of every page but page 0
// (docs/media-format.md, "Pages").

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "container/Endian.h"

namespace qb {

inline constexpr size_t kPageHeaderSize = 32;

enum TPageType : uint8_t {
  ptDirectory = 1,
  ptGAM = 2,
  ptSGAM = 3,
  ptPFS = 4,
  ptMap = 5,
  ptData = 6,
};

enum TCipherType : uint8_t {
  ctPlain = 0,
  ctPageCipher = 1,
};

struct TPageHeader {
  int32_t NextPageNo = -1;             // offset 0; -1 = none
  uint32_t Checksum = 0;               // offset 4: over the data as stored
  uint8_t PageType = 0;                // offset 8
  uint8_t CipherType = ctPlain;        // offset 9
  uint8_t ChecksumKind = 0;            // offset 10
  std::array<uint8_t, 21> Reserved{};  // offset 11, zero as written
};

inline void EncodePageHeader(const TPageHeader& h, std::span<uint8_t, kPageHeaderSize> out) {
  uint8_t* p = out.data();
  le::StoreI32(p, h.NextPageNo);
  le::Store32(p + 4, h.Checksum);
  p[8] = h.PageType;
  p[9] = h.CipherType;
  p[10] = h.ChecksumKind;
  std::memcpy(p + 11, h.Reserved.data(), h.Reserved.size());
}

inline TPageHeader DecodePageHeader(std::span<const uint8_t, kPageHeaderSize> in) {
  const uint8_t* p = in.data();
  TPageHeader h;
  h.NextPageNo = le::LoadI32(p);
  h.Checksum = le::Load32(p + 4);
  h.PageType = p[8];
  h.CipherType = p[9];
  h.ChecksumKind = p[10];
  std::memcpy(h.Reserved.data(), p + 11, h.Reserved.size());
  return h;
}

}  // namespace qb
