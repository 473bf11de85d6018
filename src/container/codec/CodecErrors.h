#pragma once

#include <stdexcept>
#include <string>

namespace qb {

// Errors reported by zlib while a block is compressed or decompressed.
class EZlibError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ECompressionError : public EZlibError {
 public:
  using EZlibError::EZlibError;
};

class EDecompressionError : public EZlibError {
 public:
  using EZlibError::EZlibError;
};

// Errors reported by libbz2. An EBZip2Error itself stands for an internal
// consistency failure of the library ("Compression Error <code>").
class EBZip2Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EBZCompressionError : public EBZip2Error {
 public:
  using EBZip2Error::EBZip2Error;
};

class EBZDecompressionError : public EBZip2Error {
 public:
  using EBZip2Error::EBZip2Error;
};

}  // namespace qb
