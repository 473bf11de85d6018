#pragma once

// Glue between the block codec and the PPM coder (levels ppmFastest,
// ppmNormal, ppmMax). Internal to the codec library.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "container/codec/CompressionLevel.h"

namespace qb {
class TPpmdCoder;
}

namespace qb::detail {

// Same contracts as BlockCodec::Compress for a PPM level: one block of the
// level's model order and memory (info word, then the coded stream). False
// when the coder cannot run (no memory for the model).
bool CompressPpmBlock(TPpmdCoder& coder, std::span<const uint8_t> input, std::vector<uint8_t>& output,
                      TSFSCompressionLevel level);

// Same contracts as BlockCodec::Decompress for a PPM level. The block's info
// word decides the model order and memory, whatever the level. May throw, the
// caller turns exceptions into failure.
bool DecompressPpmBlock(TPpmdCoder& coder, std::span<const uint8_t> input, std::span<uint8_t> output,
                        TSFSCompressionLevel level, size_t& outSize);

}  // namespace qb::detail
