#pragma once

#include <stdexcept>
#include <string>

namespace qb {

// Failure inside the container layers. The message starts with the class and the
// operation that failed, then " - " and the text ("TSFSHugeFile.Read - Stream read
// error."); a few messages that callers show as they stand have no such prefix.
class ESFSError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qb
