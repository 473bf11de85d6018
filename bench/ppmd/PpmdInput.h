#pragma once

// Deterministic benchmark input for the PPM codec: mostly word text (prose,
// log-like lines) with stretches of structured binary records, so the model
// sees both kinds of data a backup holds.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qb::bench {

inline std::vector<uint8_t> PpmdInput(size_t size, uint32_t seed = 20240611) {
  uint32_t state = seed;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    const int len = 1 + static_cast<int>(next() % 10);
    for (int k = 0; k < len; ++k) w.push_back(static_cast<char>('a' + next() % 26));
    words.push_back(w);
  }
  std::vector<uint8_t> out;
  out.reserve(size);
  uint32_t record = 0;
  while (out.size() < size) {
    if (next() % 8 != 0) {
      // A line of text; frequent words come from the front of the list.
      const int count = 4 + static_cast<int>(next() % 14);
      for (int i = 0; i < count; ++i) {
        const uint32_t r = next();
        const std::string& w = words[(r % 3000) * (r % 3000) / 3000];
        out.insert(out.end(), w.begin(), w.end());
        out.push_back(' ');
      }
      out.back() = '\n';
    } else {
      for (int i = 0; i < 64; ++i, ++record) {
        const uint32_t fields[3] = {record, 0x1000 + (record & 0xFF) * 24, next() & 0x0F0F};
        for (uint32_t f : fields)
          for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(f >> (8 * b)));
      }
    }
  }
  out.resize(size);
  return out;
}

}  // namespace qb::bench
