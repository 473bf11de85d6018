#pragma once

// The 280-byte part header at the start of every part file of a container
// (docs/media-format.md, "Part files").

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "container/Endian.h"

namespace qb {

inline constexpr size_t kPartHeaderSize = 280;
inline constexpr std::string_view kPartSignature = "AAMVHFSS";
inline constexpr size_t kPartNameField = 261;  // NUL-terminated, so at most 260 bytes
// The smallest part that still carries 100 data bytes after its header.
inline constexpr int64_t kMinimalPartSize = kPartHeaderSize + 100;

struct PartHeader {
  bool signatureOk = false;  // bytes 0..7 are "AAMVHFSS"
  int64_t PartSize = 0;      // offset 8, signed 64-bit
  std::string NextPartName;  // offset 16, up to the first NUL; empty in the last part
};

inline void EncodePartHeader(int64_t partSize, std::string_view nextPartName, std::span<uint8_t, kPartHeaderSize> out) {
  std::memset(out.data(), 0, out.size());
  std::memcpy(out.data(), kPartSignature.data(), kPartSignature.size());
  le::StoreI64(out.data() + 8, partSize);
  const size_t n = std::min(nextPartName.size(), kPartNameField - 1);
  std::memcpy(out.data() + 16, nextPartName.data(), n);
}

inline PartHeader DecodePartHeader(std::span<const uint8_t, kPartHeaderSize> in) {
  PartHeader h;
  h.signatureOk = std::memcmp(in.data(), kPartSignature.data(), kPartSignature.size()) == 0;
  h.PartSize = le::LoadI64(in.data() + 8);
  const auto* name = reinterpret_cast<const char*>(in.data() + 16);
  h.NextPartName.assign(name, strnlen(name, kPartNameField));
  return h;
}

}  // namespace qb
