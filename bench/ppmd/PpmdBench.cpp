// Compression and decompression speed of the PPM codec at the three levels,
// on one block of the level's block size.

#include <benchmark/benchmark.h>

#include <vector>

#include "PpmdInput.h"
#include "container/codec/ppmd/PpmdCoder.h"

namespace {

// A level is the order and memory in MB passed to Compress, plus the size of the single test
// block.
struct Level {
  int order;
  int memoryMB;
  size_t blockSize;
};

// ppmFastest, ppmNormal, ppmMax.
constexpr Level kLevels[] = {{3, 10, 524288}, {5, 25, 1048576}, {13, 50, 1572864}};

void BM_PpmdCompress(benchmark::State& state) {
  // range(0) is 0, 1 or 2, as set by LevelArgs, and indexes kLevels.
  const Level level = kLevels[state.range(0)];
  // The input is exactly one block of the level's size, made before timing.
  const std::vector<uint8_t> input = qb::bench::PpmdInput(level.blockSize);
  qb::TPpmdCoder coder;
  std::vector<uint8_t> block;
  for (auto _ : state) {
    // The block is cleared each pass so it holds only this pass's output; the ratio uses the last
    // pass.
    block.clear();
    coder.Compress(input, level.order, level.memoryMB, block);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
  state.counters["ratio"] = double(block.size()) / double(input.size());
}

void BM_PpmdDecompress(benchmark::State& state) {
  const Level level = kLevels[state.range(0)];
  const std::vector<uint8_t> input = qb::bench::PpmdInput(level.blockSize);
  qb::TPpmdCoder coder;
  std::vector<uint8_t> block;
  // The input is compressed once outside timing, so the loop measures only decompression.
  coder.Compress(input, level.order, level.memoryMB, block);
  // The output is sized to the original input for every decompression.
  std::vector<uint8_t> output(input.size());
  for (auto _ : state) {
    if (!coder.Decompress(block, output)) state.SkipWithError("decompression failed");
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}

void LevelArgs(benchmark::internal::Benchmark* b) {
  b->ArgName("level")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PpmdCompress)->Apply(LevelArgs);
BENCHMARK(BM_PpmdDecompress)->Apply(LevelArgs);

}  // namespace
