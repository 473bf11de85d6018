// Compression and decompression speed of every block codec level on the fixed
// mixed input, cut into blocks of the level's block size. Reported MB/s count
// uncompressed bytes; "ratio" is compressed / uncompressed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "MixedInput.h"
#include "container/codec/Codec.h"

namespace {

using qb::TSFSCompressionLevel;

// 6 × 1 048 576 = 6 291 456 bytes; every level is measured on these same bytes.
constexpr size_t kInputBytes = 6 * 1048576;

// The function-local static is built on the first call and then shared by both benchmarks, so
// making the input never falls inside a timed loop.
const std::vector<uint8_t>& Input() {
  static const std::vector<uint8_t> input = qb::bench::MixedInput(kInputBytes);
  return input;
}

// The blocks are views into Input(), not copies, and the last block is shorter when the size is
// not a multiple of the block size. For example, a block size of 4 MiB would give one 4 MiB block
// and one 2 MiB block.
std::vector<std::span<const uint8_t>> Blocks(TSFSCompressionLevel level) {
  const size_t blockSize = qb::BlockSizeForLevel(level);
  std::vector<std::span<const uint8_t>> blocks;
  for (size_t at = 0; at < Input().size(); at += blockSize)
    blocks.push_back(std::span<const uint8_t>(Input()).subspan(at, std::min(blockSize, Input().size() - at)));
  return blocks;
}

void BM_Compress(benchmark::State& state) {
  // The argument is the level's ordinal, 0 to 9, as registered below.
  const auto level = static_cast<TSFSCompressionLevel>(state.range(0));
  const auto blocks = Blocks(level);
  qb::BlockCodec codec;
  // One output buffer serves every block; only its size after each call is added up.
  std::vector<uint8_t> packed;
  size_t packedTotal = 0;
  for (auto _ : state) {
    // The total is reset on each iteration, so the ratio describes one pass over the input and not
    // the sum of all passes.
    packedTotal = 0;
    for (auto block : blocks) {
      if (!codec.Compress(block, packed, level)) {
        // A level the codec cannot compress with ends this benchmark with an error instead of a
        // figure.
        state.SkipWithError("level not available");
        return;
      }
      packedTotal += packed.size();
    }
  }
  // Throughput counts uncompressed input bytes per iteration, whatever the level's ratio.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Input().size()));
  // This uses the last iteration's total; for example, 3 145 728 packed bytes of 6 291 456 give
  // 0.5.
  state.counters["ratio"] = static_cast<double>(packedTotal) / static_cast<double>(Input().size());
}

void BM_Decompress(benchmark::State& state) {
  const auto level = static_cast<TSFSCompressionLevel>(state.range(0));
  qb::BlockCodec codec;
  std::vector<std::vector<uint8_t>> packed;
  std::vector<size_t> sizes;
  // All blocks are compressed once before timing, so only decompression is measured.
  for (auto block : Blocks(level)) {
    packed.emplace_back();
    if (!codec.Compress(block, packed.back(), level)) {
      state.SkipWithError("level not available");
      return;
    }
    // The original lengths are kept because each block's output span is cut to exactly that size.
    sizes.push_back(block.size());
  }
  // The buffer holds one full block; the shorter last block uses only its front.
  std::vector<uint8_t> out(qb::BlockSizeForLevel(level));
  for (auto _ : state) {
    for (size_t i = 0; i < packed.size(); ++i) {
      size_t outSize = 0;
      if (!codec.Decompress(packed[i], std::span<uint8_t>(out.data(), sizes[i]), level, outSize)) {
        state.SkipWithError("decompression failed");
        return;
      }
      // This keeps the compiler from dropping the decompression as unused.
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Input().size()));
}

// The name at index i labels the benchmarks registered with argument i.
const char* const kLevelNames[] = {"sfsNone",    "zlibFastest", "zlibNormal",  "ppmNormal",
                                   "ppmMax",     "zlibMax",     "ppmFastest",  "bzipFastest",
                                   "bzipNormal", "bzipMax"};

// The lambda runs during static initialisation, so all 20 benchmarks (compress and decompress for
// each of the ten ordinals) exist before the benchmark runner starts; the bool itself is never
// read.
const bool registered = [] {
  for (int level = 0; level <= 9; ++level) {
    const std::string name = kLevelNames[level];
    benchmark::RegisterBenchmark(("Compress/" + name).c_str(), BM_Compress)
        ->Arg(level)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Decompress/" + name).c_str(), BM_Decompress)
        ->Arg(level)->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
