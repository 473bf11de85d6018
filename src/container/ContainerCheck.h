#pragma once

// A full consistency check of an open container: every directory, bitmap, map
// and data page checksum, every block of every stream (size and CRC), and the
// allocation (each page in use is referenced exactly once, bitmap pages sit where
// they belong, the bitmaps agree with each other).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qb {

class TSingleFileSystem;

struct TCheckReport {
  std::vector<std::string> Problems;   // one line each, naming the page or file
  std::vector<std::string> Unchecked;  // files whose blocks could not be checked (own password not given)
  // Entries found damaged, by directory record, with their first problem: an
  // invalid name, a file whose size, page map, pages or blocks do not read.
  std::map<int32_t, std::string> DamagedEntries;
  int64_t Files = 0;
  int64_t Folders = 0;
  int64_t Blocks = 0;
  int64_t PagesInUse = 0;
  bool Sound() const { return Problems.empty(); }
};

// FilePassword is tried for files that have their own password. Reads only.
// REQUIRES: no stream of the container is open.
TCheckReport CheckContainer(TSingleFileSystem& FileSystem, const std::string& FilePassword);

}  // namespace qb
