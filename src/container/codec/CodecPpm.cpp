#include "container/codec/CodecPpm.h"

namespace qb::detail {

// No PPM coder is linked yet: the PPM levels fail in both directions.

bool CompressPpmBlock(std::span<const uint8_t> /*input*/, std::vector<uint8_t>& output,
                      TSFSCompressionLevel /*level*/) {
  output.clear();
  return false;
}

bool DecompressPpmBlock(std::span<const uint8_t> /*input*/, std::span<uint8_t> /*output*/,
                        TSFSCompressionLevel /*level*/, size_t& outSize) {
  outSize = 0;
  return false;
}

}  // namespace qb::detail
