#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace qb {

// Pairs of a 16-byte block header (kept as its bytes) and the 64-bit offset of the
// block in a file's raw content, appended in ascending key order.
class TSFSHeadersArray {
 public:
  struct Item {
    std::array<uint8_t, 16> Header{};
    int64_t Key = 0;
  };

  int32_t Count() const { return static_cast<int32_t>(m_items.size()); }
  void Append(const std::array<uint8_t, 16>& Header, int64_t Key) { m_items.push_back({Header, Key}); }
  // Truncates, or extends with zeroed pairs.
  void SetCount(int32_t n) { m_items.resize(static_cast<size_t>(std::max(n, 0))); }
  // REQUIRES: keys ascending. Index of the last pair whose key is <= Value; 0 when
  // the array is empty or every key is greater.
  int32_t Search(int64_t Value) const {
    auto it = std::upper_bound(m_items.begin(), m_items.end(), Value,
                               [](int64_t v, const Item& item) { return v < item.Key; });
    if (it == m_items.begin()) return 0;
    return static_cast<int32_t>(it - m_items.begin()) - 1;
  }
  Item& operator[](int32_t i) { return m_items.at(static_cast<size_t>(i)); }
  const Item& operator[](int32_t i) const { return m_items.at(static_cast<size_t>(i)); }

 private:
  std::vector<Item> m_items;
};

}  // namespace qb
