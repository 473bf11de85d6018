#pragma once

// Reading a whole media into a comparable state, and the check of one crash
// image: what a reader, a writer and a reader again make of it.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "MemoryStorageEnv.h"
#include "container/SingleFileSystem.h"

namespace qb::test {

// Varied file contents: words (compressible), noise (not) and mostly zeros.
TFileBytes TextContent(size_t size, uint32_t seed);
TFileBytes NoiseContent(size_t size, uint32_t seed);
TFileBytes SparseContent(size_t size, uint32_t seed);

// One file or folder of a container as a reader sees it.
struct TEntryState {
  uint32_t Attr = 0;
  int64_t WriteTime = 0;
  TFileBytes Bytes;  // files: the content read back through a file stream
  bool operator==(const TEntryState&) const = default;
};
// Every file and folder of a container by path ("\a\b").
using TMediaState = std::map<std::string, TEntryState>;

// Lists every entry by FindFirst/FindNext and reads every file. Throws what the
// container throws.
TMediaState ReadMediaState(TSingleFileSystem& fileSystem);
// The first few paths where `seen` differs from `expected`, one per line.
std::string DescribeDifference(const TMediaState& seen, const TMediaState& expected);

// Writes `bytes` as a new file through a file stream in 40 KiB writes.
void WriteContainerFile(TSingleFileSystem& fileSystem, const std::string& path, const TFileBytes& bytes,
                        TSFSCompressionLevel level);

// The two states a crash in the middle of a transaction may leave.
struct TCrashExpectation {
  std::string Media;  // the media's file name in the environment
  std::string Password;
  TMediaState Before, After;
  std::set<std::string> FilesBefore, FilesAfter;  // the storage files of each state
};

enum class TSeen : uint8_t { Before, After, Neither };
const char* SeenName(TSeen seen);

struct TImageVerdict {
  TSeen Seen = TSeen::Neither;        // what the first reader saw
  bool HadLeftovers = false;          // a journal or a temporary file was beside the media
  std::vector<std::string> Problems;  // empty when the image recovered as it must
};

// Opens a copy of `image` read-only (it must see Before or After, find the
// container sound and change nothing), then read-write (the same state, sound,
// no journal or temporary file left, exactly the storage files of that state),
// then read-only again (the same state). When a journal is there, also rolls a
// separate copy back with RollBackMediaJournal and reads it.
TImageVerdict CheckCrashImage(const TDiskImage& image, const TCrashExpectation& expect);

std::set<std::string> FileNames(const TDiskImage& image);
// A hash of names and bytes, to check each distinct image once.
uint64_t ImageHash(const TDiskImage& image);

}  // namespace qb::test
