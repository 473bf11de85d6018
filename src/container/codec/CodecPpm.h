#pragma once

// Glue between the block codec and the PPM coder (levels ppmFastest,
// ppmNormal, ppmMax). Internal to the codec library.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "container/codec/CompressionLevel.h"

namespace qb::detail {

// Same contracts as BlockCodec::Compress for a PPM level.
bool CompressPpmBlock(std::span<const uint8_t> input, std::vector<uint8_t>& output,
                      TSFSCompressionLevel level);

// Same contracts as BlockCodec::Decompress for a PPM level; may throw, the
// caller turns exceptions into failure.
bool DecompressPpmBlock(std::span<const uint8_t> input, std::span<uint8_t> output,
                        TSFSCompressionLevel level, size_t& outSize);

}  // namespace qb::detail
