#pragma once

#include <cstdint>

namespace qb {

// Compression levels of container blocks. Stored by ordinal in media files: the
// order is part of the format.
enum class TSFSCompressionLevel : uint8_t {
  sfsNone,
  zlibFastest,
  zlibNormal,
  ppmNormal,
  ppmMax,
  zlibMax,
  ppmFastest,
  bzipFastest,
  bzipNormal,
  bzipMax,
};

}  // namespace qb
