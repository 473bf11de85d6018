// Page encipher/decipher throughput next to a plain copy of the same pages and
// next to writing the pages through the page file (plain and enciphered).
// Run: build-*/bench/container/container_page_bench  (figures in MB/s)

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "container/PageFileManager.h"
#include "container/crypto/SFSCipher.h"

namespace {

using namespace qb;

// The data bytes per page; every MB/s figure in this file counts these.
constexpr size_t kData = 4064;
// Page numbers are cycled through 1 to kPages − 1.
constexpr int32_t kPages = 4096;  // 16 MiB of pages, rewritten in a cycle

// Byte i is (i × 131 + 7) mod 256, so byte 0 is 7 and byte 1 is 138.
std::vector<uint8_t> SamplePage() {
  std::vector<uint8_t> page(kData);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 131 + 7);
  return page;
}

// The key is 32 computed bytes plus an appended zero byte, 33 characters in all. It is built once
// and reused by every benchmark.
const std::string& PageKey() {
  static const std::string key = [] {
    std::string k(32, '\0');
    for (int i = 0; i < 32; ++i) k[i] = static_cast<char>(i * 37 + 1);
    k.push_back('\0');
    return k;
  }();
  return key;
}

// The baseline is a plain copy of one page of the same size, to set beside the cipher figures.
void BM_Memcpy(benchmark::State& state) {
  auto src = SamplePage();
  std::vector<uint8_t> dst(kData);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kData);
    benchmark::DoNotOptimize(dst.data());
    // Without DoNotOptimize and ClobberMemory the repeated copy to an unread buffer could be
    // removed.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kData);
}
BENCHMARK(BM_Memcpy);

void BM_Encipher(benchmark::State& state) {
  // The cipher is built outside the loop, and each pass enciphers the previous pass's output in
  // place.
  TSFSCipher cipher(PageKey());
  auto page = SamplePage();
  for (auto _ : state) {
    cipher.Encipher(page);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kData);
}
BENCHMARK(BM_Encipher);

void BM_Decipher(benchmark::State& state) {
  TSFSCipher cipher(PageKey());
  auto page = SamplePage();
  for (auto _ : state) {
    // Each pass deciphers the previous pass's result in place, so the bytes keep changing but the
    // size stays kData.
    cipher.Decipher(page);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kData);
}
BENCHMARK(BM_Decipher);

// Eight independent pages enciphered together (bytes per page as above).
void BM_EncipherMany8(benchmark::State& state) {
  TSFSCipher cipher(PageKey());
  // There are eight copies of the sample page; the spans point into these vectors, so pages must
  // not be resized afterwards.
  std::vector<std::vector<uint8_t>> pages(8, SamplePage());
  std::vector<std::span<uint8_t>> spans(pages.begin(), pages.end());
  for (auto _ : state) {
    cipher.EncipherMany(spans);
    benchmark::ClobberMemory();
  }
  // All eight pages are counted in each iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 8 * kData);
}
BENCHMARK(BM_EncipherMany8);

// Making the cipher for every page, as a naive page layer would.
void BM_EncipherNewCipherPerPage(benchmark::State& state) {
  auto page = SamplePage();
  for (auto _ : state) {
    // Building the cipher inside the loop puts key setup into every measured iteration; the gap to
    // BM_Encipher is its cost.
    TSFSCipher cipher(PageKey());
    cipher.Encipher(page);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kData);
}
BENCHMARK(BM_EncipherNewCipherPerPage);

class PageFileFixture : public benchmark::Fixture {
 public:
  // Each benchmark gets a fresh temporary directory and a newly created, password-protected page
  // file. kPages pages are added before timing, so the timed writes stay within those pages.
  void SetUp(const benchmark::State&) override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qbbench-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer in place, which is why pattern is a mutable string.
    m_dir = ::mkdtemp(pattern.data());
    m_file = std::make_unique<TPageFileManager>((m_dir / "bench.qvd").string(), kModeCreate, "bench password", "",
                                                "", false, 4096, 8, -1);
    m_file->AddPages(kPages);
  }
  void TearDown(const benchmark::State&) override {
    // The page file is released before its directory is removed.
    m_file.reset();
    std::filesystem::remove_all(m_dir);
  }
  // cipherType alone decides whether the same page is written plain or enciphered.
  void Run(benchmark::State& state, uint8_t cipherType) {
    TPageRecord page;
    m_file->InitPageRecord(page);
    page.Header.PageType = ptData;
    page.Header.CipherType = cipherType;
    const auto sample = SamplePage();
    int32_t no = 1;
    for (auto _ : state) {
      std::memcpy(page.Data.data(), sample.data(), kData);  // WritePage enciphers in place
      if (!m_file->WritePage(page, no)) state.SkipWithError("write failed");
      // The cycle runs 1, 2, …, 4095 and then back to 1; page 0 is never written.
      no = no % (kPages - 1) + 1;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kData);
  }

 protected:
  std::filesystem::path m_dir;
  std::unique_ptr<TPageFileManager> m_file;
};

BENCHMARK_F(PageFileFixture, BM_WritePagePlain)(benchmark::State& state) { Run(state, ctPlain); }
BENCHMARK_F(PageFileFixture, BM_WritePageEnciphered)(benchmark::State& state) { Run(state, ctPageCipher); }

BENCHMARK_F(PageFileFixture, BM_WritePagesEnciphered8)(benchmark::State& state) {
  // Each record keeps its own buffer; ptrs holds their addresses, so pages must not be resized.
  std::vector<TPageRecord> pages(8);
  std::vector<TPageRecord*> ptrs;
  for (auto& p : pages) {
    m_file->InitPageRecord(p);
    p.Header.PageType = ptData;
    p.Header.CipherType = ctPageCipher;
    ptrs.push_back(&p);
  }
  const auto sample = SamplePage();
  std::vector<int32_t> nos(8);
  int32_t next = 1;
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) {
      std::memcpy(pages[i].Data.data(), sample.data(), kData);
      nos[i] = next;
      // Each iteration takes eight consecutive page numbers, and the cycle carries over between
      // iterations.
      next = next % (kPages - 1) + 1;
    }
    if (!m_file->WritePages(ptrs, nos)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 8 * kData);
}

BENCHMARK_F(PageFileFixture, BM_ReadPageEnciphered)(benchmark::State& state) {
  TPageRecord page;
  m_file->InitPageRecord(page);
  page.Header.PageType = ptData;
  page.Header.CipherType = ctPageCipher;
  // Pages 1 to 256 are written enciphered before timing, so every timed read has a page to
  // decipher.
  for (int32_t no = 1; no < 257; ++no) {
    page.Data = SamplePage();
    m_file->WritePage(page, no);
  }
  int32_t no = 1;
  for (auto _ : state) {
    if (!m_file->ReadPage(page, no, false)) state.SkipWithError("read failed");
    // The reads cycle through 1 to 256: after 256 comes 1.
    no = no % 256 + 1;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kData);
}

}  // namespace
