#pragma once

// The fixed input of the codec benchmarks: the same bytes on every run and
// machine (std::mt19937 is fully specified), mixing what a backup meets:
// prose-like text, structured binary records, runs of one byte and
// incompressible (already-compressed) bytes.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qb::bench {

inline std::vector<uint8_t> MixedInput(size_t size) {
  static const char* const words[] = {
      "the",    "of",      "and",     "backup", "a",      "to",     "in",      "file",
      "is",     "session", "restore", "for",    "media",  "folder", "that",    "with",
      "block",  "on",      "page",    "as",     "stream", "by",     "level",   "this",
      "data",   "it",      "from",    "job",    "be",     "are",    "archive", "user"};
  std::mt19937 rng(20240601);
  std::vector<uint8_t> out;
  out.reserve(size + 65536);
  uint32_t record = 0;
  while (out.size() < size) {
    switch (rng() % 8) {
      case 0: case 1: case 2: {  // text, 37.5 %
        std::string s;
        while (s.size() < 24000) {
          s += words[rng() % 32];
          s += (rng() % 13 == 0) ? ".\n" : " ";
        }
        out.insert(out.end(), s.begin(), s.end());
        break;
      }
      case 3: case 4: {  // 16-byte records with a counter, a small value and a tag, 25 %
        for (int i = 0; i < 1500; ++i, ++record) {
          const uint32_t fields[4] = {record, static_cast<uint32_t>(rng() % 1000), 0x00464552u, record * 7u};
          for (uint32_t f : fields)
            for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(f >> (8 * k)));
        }
        break;
      }
      case 5: {  // runs of one byte, 12.5 %
        out.insert(out.end(), 4096 + rng() % 20000, static_cast<uint8_t>(rng()));
        break;
      }
      default: {  // incompressible bytes, 25 %
        for (int i = 0; i < 24000; ++i) out.push_back(static_cast<uint8_t>(rng() >> 24));
        break;
      }
    }
  }
  out.resize(size);
  return out;
}

}  // namespace qb::bench
