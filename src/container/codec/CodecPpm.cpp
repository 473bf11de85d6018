/*
 * Maps the three PPM levels to a model order and memory size and forwards blocks to the caller's
 * TPpmdCoder, turning compression exceptions into false. Decompression ignores the level, since
 * the block's info word carries its parameters.
 */
#include "container/codec/CodecPpm.h"

#include <exception>

#include "container/codec/ppmd/PpmdCoder.h"

namespace qb::detail {

namespace {

struct PpmParameters {
  int order;
  int memoryMB;
};

bool ParametersOf(TSFSCompressionLevel level, PpmParameters& out) {
  switch (level) {
    // e.g. ppmNormal gives order 5 with 25 MB; any other level returns false and leaves `out` as
    // it was.
    case TSFSCompressionLevel::ppmFastest: out = {3, 10}; return true;
    case TSFSCompressionLevel::ppmNormal: out = {5, 25}; return true;
    case TSFSCompressionLevel::ppmMax: out = {13, 50}; return true;
    default: return false;
  }
}

}  // namespace

bool CompressPpmBlock(TPpmdCoder& coder, std::span<const uint8_t> input, std::vector<uint8_t>& output,
                      TSFSCompressionLevel level) {
  output.clear();
  PpmParameters p{};
  if (!ParametersOf(level, p)) return false;
  try {
    coder.Compress(input, p.order, p.memoryMB, output);
  } catch (const std::exception&) {
    output.clear();
    return false;
  }
  return !output.empty();
}

bool DecompressPpmBlock(TPpmdCoder& coder, std::span<const uint8_t> input, std::span<uint8_t> output,
                        TSFSCompressionLevel /*level*/, size_t& outSize) {
  // Exceptions pass through to BlockCodec::Decompress, which catches them.
  return coder.Decompress(input, output, outSize);
}

}  // namespace qb::detail
