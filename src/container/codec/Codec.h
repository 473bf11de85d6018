#pragma once

// Block codecs of the container: every block of a stored file is compressed on
// its own with the method of the file's compression level.
//
//   level 0          stored (the block is a copy of its bytes)
//   zlib levels      one complete zlib stream (window 2^15), written by
//                    libdeflate at its level 1, 5 or 9; any zlib inflater reads it
//   bzip2 levels     one complete bzip2 stream of block size 2, 6 or 9 (x100 kB),
//                    written by our own encoder (Bzip2Encoder.h)
//   PPM levels       PPMd variant G behind a 4-byte info word
//   ordinals >= 10   unknown: compression and decompression fail
// docs/media-format.md, "Compression levels and block codecs", has the details.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "container/codec/CodecErrors.h"
#include "container/codec/CompressionLevel.h"

namespace qb {

// Uncompressed bytes per block at a level (524288, 1048576 or 1572864);
// 1048576 for ordinals 10 and above.
uint32_t BlockSizeForLevel(TSFSCompressionLevel level);

// Largest block, in either form, that the codecs accept (1 GiB). Block sizes
// are 32-bit on disk; this keeps every size computation far from overflow.
inline constexpr size_t kMaxCodecBlockBytes = size_t{1} << 30;

// A reusable compressor/decompressor for blocks of any level.
//
// Thread safety: one object is used by one thread at a time. Distinct objects
// share no state, so blocks can be compressed or decompressed on several
// threads at once with one BlockCodec per thread. The object keeps the zlib
// streams it set up, so a caller that handles many blocks sets them up once.
class BlockCodec {
 public:
  BlockCodec();
  ~BlockCodec();
  // A moved-from codec may only be destroyed or assigned to.
  BlockCodec(BlockCodec&&) noexcept;
  BlockCodec& operator=(BlockCodec&&) noexcept;
  BlockCodec(const BlockCodec&) = delete;
  BlockCodec& operator=(const BlockCodec&) = delete;

  // Replaces `output` with the compressed form of `input`; its size is the
  // block's CompressedSize. The vector's capacity is reused between calls.
  // Returns false (with `output` empty) when `input` is empty or larger than
  // kMaxCodecBlockBytes, or the level is unknown or has no coder.
  // Throws ECompressionError ("error") or EBZCompressionError ("error <code>")
  // when zlib or libbz2 report a failure.
  bool Compress(std::span<const uint8_t> input, std::vector<uint8_t>& output, TSFSCompressionLevel level);

  // Decodes `input` into `output`, whose size is the expected uncompressed
  // size; never writes beyond it. On success `outSize` is the number of bytes
  // produced: at least 1, at most output.size() (fewer when the stream ends
  // early; callers compare it with the size they expect).
  // Fails (false, `outSize` 0) when the expected size is 0, the level is
  // unknown, or the stream is damaged, truncated or would produce more than
  // output.size() bytes. A level 0 block longer than `output` fails too.
  // Never throws.
  bool Decompress(std::span<const uint8_t> input, std::span<uint8_t> output, TSFSCompressionLevel level,
                  size_t& outSize) noexcept;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// One-shot forms over a temporary BlockCodec (same contracts as above).
bool CompressBlock(std::span<const uint8_t> input, std::vector<uint8_t>& output, TSFSCompressionLevel level);
bool DecompressBlock(std::span<const uint8_t> input, std::span<uint8_t> output, TSFSCompressionLevel level,
                     size_t& outSize) noexcept;
// Resizes `output` to `expectedSize`, decodes into it, then trims it to the
// produced size (empty on failure).
// REQUIRES: `expectedSize` is bounded by the caller (a block never holds more
// than BlockSizeForLevel bytes); it is allocated as given.
bool DecompressBlock(std::span<const uint8_t> input, std::vector<uint8_t>& output, TSFSCompressionLevel level,
                     size_t expectedSize);

}  // namespace qb
