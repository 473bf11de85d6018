// Helper of compare.sh.
//
//   ppmd_driver input FILE [MB]
//       writes MB megabytes (10^6 bytes, default 24) of the fixed benchmark
//       input to FILE
//   ppmd_driver measure FILE ORDER MEMORY_MB BLOCK_BYTES [OUT]
//       compresses FILE in blocks of BLOCK_BYTES with one coder, decompresses
//       and checks every block, and prints one tab-separated line: compressed
//       bytes, compress seconds, decompress seconds (process CPU time, best of
//       3 runs, so that other work on the machine does not count); OUT, when
//       given, receives the compressed blocks one after another (to compare
//       the coder's output before and after a change)

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "PpmdInput.h"
#include "container/codec/ppmd/PpmdCoder.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: ppmd_driver input FILE [MB]\n"
               "       ppmd_driver measure FILE ORDER MEMORY_MB BLOCK_BYTES [OUT]\n");
  return 2;
}

double CpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

int Measure(const char* file, int order, int memoryMB, size_t blockBytes, const char* outFile) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file);
    return 1;
  }
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.empty() || blockBytes == 0) return Usage();

  qb::TPpmdCoder coder;
  std::vector<std::vector<uint8_t>> blocks;
  double bestCompress = 1e30;
  double bestDecompress = 1e30;
  size_t total = 0;
  for (int run = 0; run < 3; ++run) {
    blocks.clear();
    total = 0;
    double start = CpuNow();
    for (size_t at = 0; at < data.size(); at += blockBytes) {
      const size_t n = std::min(blockBytes, data.size() - at);
      blocks.emplace_back();
      coder.Compress(std::span<const uint8_t>(data.data() + at, n), order, memoryMB, blocks.back());
      total += blocks.back().size();
    }
    bestCompress = std::min(bestCompress, CpuNow() - start);

    std::vector<uint8_t> out(data.size());
    start = CpuNow();
    size_t at = 0;
    for (const auto& block : blocks) {
      const size_t n = std::min(blockBytes, data.size() - at);
      if (!coder.Decompress(block, std::span<uint8_t>(out.data() + at, n))) {
        std::fprintf(stderr, "block at %zu does not decompress\n", at);
        return 1;
      }
      at += n;
    }
    bestDecompress = std::min(bestDecompress, CpuNow() - start);
    if (out != data) {
      std::fprintf(stderr, "round trip differs\n");
      return 1;
    }
  }
  if (outFile != nullptr) {
    std::ofstream out(outFile, std::ios::binary | std::ios::trunc);
    for (const auto& block : blocks) {
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    }
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", outFile);
      return 1;
    }
  }
  std::printf("%zu\t%.3f\t%.3f\n", total, bestCompress, bestDecompress);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  if (command == "input") {
    const size_t megabytes = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 24;
    const auto bytes = qb::bench::PpmdInput(megabytes * 1000000);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
  }
  if (command == "measure" && (argc == 6 || argc == 7)) {
    return Measure(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::strtoul(argv[5], nullptr, 10),
                   argc == 7 ? argv[6] : nullptr);
  }
  return Usage();
}
