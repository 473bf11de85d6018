// Runs a fuzz target without libFuzzer, so that the ordinary build keeps every
// target compiling and the test suite keeps them passing: each seed input once,
// then inputs mutated from the seeds until the time is up.
//
//   NAME_replay SECONDS SEED_FOLDER...
//
// The mutations come from a fixed random seed (QB_FUZZ_SEED overrides it), so a
// failure repeats. When the target crashes, the input that did it is written to
// "crash-input" in the working folder first. Exits 0 when every input ran, 2 on
// a usage error or when no seed was found.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr size_t kMaxInput = 1 << 20;

// The input running now, for the crash handler.
const std::vector<uint8_t>* g_current = nullptr;

extern "C" void OnCrash(int signal) {
  // Only async-signal-safe calls here.
  if (g_current != nullptr) {
    const int fd = ::open("crash-input", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      const uint8_t* at = g_current->data();
      size_t left = g_current->size();
      while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n <= 0) break;
        at += n;
        left -= static_cast<size_t>(n);
      }
      ::close(fd);
    }
    static const char kNote[] = "fuzz replay: the target crashed; its input is in crash-input\n";
    [[maybe_unused]] const ssize_t n = ::write(2, kNote, sizeof kNote - 1);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void Run(const std::vector<uint8_t>& input) {
  g_current = &input;
  LLVMFuzzerTestOneInput(input.data(), input.size());
  g_current = nullptr;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One of the usual small changes: bits flipped, bytes set to edge values, a
// range removed, repeated or taken from another seed, the end cut off.
std::vector<uint8_t> Mutate(const std::vector<std::vector<uint8_t>>& seeds, std::mt19937_64& rng) {
  std::vector<uint8_t> out = seeds[rng() % seeds.size()];
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int s = 0; s < steps; ++s) {
    if (out.empty()) out.push_back(static_cast<uint8_t>(rng()));
    const size_t at = rng() % out.size();
    const size_t len = std::min<size_t>(1 + rng() % 64, out.size() - at);
    switch (rng() % 6) {
      case 0: out[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
      case 1: {
        static constexpr uint8_t kEdges[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
        out[at] = kEdges[rng() % std::size(kEdges)];
        break;
      }
      case 2:
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(at + len));
        break;
      case 3: {
        const std::vector<uint8_t> piece(out.begin() + static_cast<std::ptrdiff_t>(at),
                                         out.begin() + static_cast<std::ptrdiff_t>(at + len));
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(rng() % (out.size() + 1)), piece.begin(), piece.end());
        break;
      }
      case 4: {
        const std::vector<uint8_t>& other = seeds[rng() % seeds.size()];
        if (other.empty()) break;
        const size_t from = rng() % other.size();
        const size_t n = std::min<size_t>(len, other.size() - from);
        std::copy_n(other.begin() + static_cast<std::ptrdiff_t>(from), std::min(n, out.size() - at),
                    out.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      }
      default: out.resize(at); break;
    }
  }
  if (out.size() > kMaxInput) out.resize(kMaxInput);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SECONDS SEED_FOLDER...\n", argv[0]);
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  std::vector<std::vector<uint8_t>> seeds;
  for (int i = 2; i < argc; ++i) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[i], ec))
      if (entry.is_regular_file()) files.push_back(entry.path());
    if (ec) {
      std::fprintf(stderr, "%s: cannot read the seed folder %s: %s\n", argv[0], argv[i], ec.message().c_str());
      return 2;
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) seeds.push_back(ReadAll(f));
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "%s: no seed input found\n", argv[0]);
    return 2;
  }
  for (int s : {SIGSEGV, SIGABRT, SIGILL, SIGFPE, SIGBUS}) std::signal(s, OnCrash);

  for (const auto& seed : seeds) Run(seed);
  const char* seedText = std::getenv("QB_FUZZ_SEED");
  std::mt19937_64 rng(seedText != nullptr && *seedText != '\0' ? std::strtoull(seedText, nullptr, 10) : 20261213u);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  size_t runs = seeds.size();
  while (std::chrono::steady_clock::now() < end) {
    Run(Mutate(seeds, rng));
    ++runs;
  }
  std::printf("%s: %zu inputs (%zu seeds) ran without a failure\n", argv[0], runs, seeds.size());
  return 0;
}
