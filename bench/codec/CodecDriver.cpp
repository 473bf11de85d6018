// Helper of compare.sh.
//
//   codec_driver input FILE [MB]   writes MB megabytes (default 24) of the
//                                  fixed mixed benchmark input to FILE
//   codec_driver measure FILE      compresses FILE block by block at every
//                                  level with a coder, decompresses and checks
//                                  it, and prints one tab-separated line per
//                                  level: name, compressed bytes, compress
//                                  seconds, decompress seconds (best of 3)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MixedInput.h"
#include "container/codec/Codec.h"

namespace {

using Clock = std::chrono::steady_clock;

// The names are printed for ordinals 0 to 9, in the same order as the benchmark's list.
const char* const kLevelNames[] = {"sfsNone",    "zlibFastest", "zlibNormal", "ppmNormal",
                                   "ppmMax",     "zlibMax",     "ppmFastest", "bzipFastest",
                                   "bzipNormal", "bzipMax"};

int Usage() {
  std::fprintf(stderr, "usage: codec_driver input FILE [MB] | codec_driver measure FILE\n");
  return 2;
}

// Here a megabyte is 10^6 bytes, unlike the 1 048 576 used by the benchmark: the default of 24
// writes 24 000 000 bytes.
int WriteInput(const char* file, size_t megabytes) {
  const auto bytes = qb::bench::MixedInput(megabytes * 1000000);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Returns 1 when opening or writing the file failed.
  return out ? 0 : 1;
}

int Measure(const char* file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return 1;
  // The whole file is read into memory; an unreadable or empty file returns 1 without printing
  // anything.
  const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), {});
  if (input.empty()) return 1;

  for (int ordinal = 0; ordinal <= 9; ++ordinal) {
    const auto level = static_cast<qb::TSFSCompressionLevel>(ordinal);
    const size_t blockSize = qb::BlockSizeForLevel(level);
    qb::BlockCodec codec;
    // The block count is a ceiling division: 24 000 000 bytes in 1 048 576-byte blocks give 23
    // blocks, the last of which holds 931 328 bytes.
    std::vector<std::vector<uint8_t>> packed((input.size() + blockSize - 1) / blockSize);
    std::vector<uint8_t> out(blockSize);
    // These start high so the first round replaces them; the minimum over three rounds is printed.
    double bestCompress = 1e30, bestDecompress = 1e30;
    bool available = true;
    // packed is refilled each round, so the totals below come from the last round.
    for (int round = 0; round < 3 && available; ++round) {
      auto start = Clock::now();
      for (size_t b = 0; b < packed.size() && available; ++b) {
        const auto block = std::span<const uint8_t>(input).subspan(
            b * blockSize, std::min(blockSize, input.size() - b * blockSize));
        // A level the codec cannot compress stops the round; that level is then skipped and prints
        // no line.
        available = codec.Compress(block, packed[b], level);
      }
      bestCompress = std::min(bestCompress, std::chrono::duration<double>(Clock::now() - start).count());
      if (!available) break;

      start = Clock::now();
      for (size_t b = 0; b < packed.size(); ++b) {
        const size_t size = std::min(blockSize, input.size() - b * blockSize);
        size_t outSize = 0;
        // Each block must decompress, come back at its original length and match the input byte
        // for byte; any failure ends the whole run with exit code 1.
        if (!codec.Decompress(packed[b], std::span<uint8_t>(out.data(), size), level, outSize) ||
            outSize != size || std::memcmp(out.data(), input.data() + b * blockSize, size) != 0) {
          std::fprintf(stderr, "%s: block %zu does not round-trip\n", kLevelNames[ordinal], b);
          return 1;
        }
      }
      bestDecompress = std::min(bestDecompress, std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (!available) continue;
    size_t total = 0;
    for (const auto& p : packed) total += p.size();
    std::printf("%s\t%zu\t%.6f\t%.6f\n", kLevelNames[ordinal], total, bestCompress, bestDecompress);
    // The line is flushed per level, so a caller reading a pipe sees each result as soon as it is
    // measured.
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // input takes 3 or 4 arguments; a non-numeric MB makes strtoul return 0, which writes an empty
  // file.
  if (argc >= 3 && std::strcmp(argv[1], "input") == 0 && argc <= 4)
    return WriteInput(argv[2], argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 24);
  if (argc == 3 && std::strcmp(argv[1], "measure") == 0) return Measure(argv[2]);
  return Usage();
}
