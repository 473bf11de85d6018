// Decoding of untrusted blocks at every level. The first byte picks the level
// (low 4 bits; 10 to 15 are unknown ordinals) and the mode (bit 4); the next
// three give the expected size.
//   mode 0: the rest of the input is the block as stored.
//   mode 1: the rest (after 4 more bytes: position, xor mask, cut) is
//           compressed at the level, then damaged, then decoded; an undamaged
//           block must decode to the same bytes.
// The output buffer is exactly the expected size, so any write beyond it is an
// AddressSanitizer report.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "container/codec/Codec.h"

namespace {

constexpr size_t kMaxExpected = 1572864;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const auto level = static_cast<qb::TSFSCompressionLevel>(data[0] & 0x0F);
  const bool viaCompression = (data[0] & 0x10) != 0;
  size_t expected = (data[1] | (data[2] << 8) | (size_t{data[3]} << 16)) % (kMaxExpected + 1);
  data += 4;
  size -= 4;

  static qb::BlockCodec codec;  // reused as a stream layer would; fuzzing is single-threaded
  std::vector<uint8_t> block;
  std::vector<uint8_t> payload;
  bool undamaged = false;
  if (!viaCompression) {
    block.assign(data, data + size);
  } else {
    if (size < 4) return 0;
    const uint8_t position = data[0], mask = data[1], cut = data[2];
    const bool keepExpected = (data[3] & 1) != 0;
    payload.assign(data + 4, data + size);
    if (!codec.Compress(payload, block, level)) return 0;
    if (mask != 0) block[position % block.size()] ^= mask;
    if (cut != 0) block.resize(block.size() - std::min<size_t>(cut, block.size()));
    if (!keepExpected) expected = payload.size();
    undamaged = mask == 0 && cut == 0 && !keepExpected;
  }

  std::vector<uint8_t> out(expected);
  size_t outSize = 0;
  const bool ok = codec.Decompress(block, out, level, outSize);
  Check(ok ? (outSize >= 1 && outSize <= expected) : outSize == 0);
  if (undamaged) {
    Check(ok);
    Check(outSize == payload.size());
    Check(std::memcmp(out.data(), payload.data(), payload.size()) == 0);
  }

  // The vector form must agree with the span form.
  std::vector<uint8_t> again;
  const bool okAgain = qb::DecompressBlock(block, again, level, expected);
  Check(okAgain == ok && again.size() == outSize &&
        (outSize == 0 || std::memcmp(again.data(), out.data(), outSize) == 0));
  return 0;
}
