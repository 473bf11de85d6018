#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "container/SFSError.h"

namespace qb {

// (integer key, pointer) pairs kept in ascending key order. It does not own what
// the pointers point to. NextKey hands out 0, 1, 2, ... for callers that number
// their entries.
template <typename T>
class TSortedPtrArray {
 public:
  int32_t Count() const { return static_cast<int32_t>(m_items.size()); }
  // Inserts at the key's sorted place (after existing equal keys).
  void Add(int32_t Key, T* Ptr) {
    auto it = std::upper_bound(m_items.begin(), m_items.end(), Key,
                               [](int32_t k, const Item& item) { return k < item.first; });
    m_items.insert(it, {Key, Ptr});
  }
  // The pointer stored under Key, or nullptr.
  T* Find(int32_t Key) const {
    const int32_t i = IndexOf(Key);
    return i < 0 ? nullptr : m_items[static_cast<size_t>(i)].second;
  }
  // Position of Key, or -1.
  int32_t IndexOf(int32_t Key) const {
    auto it = std::lower_bound(m_items.begin(), m_items.end(), Key,
                               [](const Item& item, int32_t k) { return item.first < k; });
    if (it == m_items.end() || it->first != Key) return -1;
    return static_cast<int32_t>(it - m_items.begin());
  }
  // Throws "TSortedPtrArray.Delete - no elements in array!" when empty and
  // "TSortedPtrArray.Delete - element not found, key = K, itemCount = N!" when Key
  // is absent.
  void Delete(int32_t Key) {
    if (m_items.empty()) throw ESFSError("TSortedPtrArray.Delete - no elements in array!");
    const int32_t i = IndexOf(Key);
    if (i < 0)
      throw ESFSError("TSortedPtrArray.Delete - element not found, key = " + std::to_string(Key) +
                      ", itemCount = " + std::to_string(Count()) + "!");
    m_items.erase(m_items.begin() + i);
  }
  int32_t NextKey() { return ++m_keyCounter; }
  void Clear() { m_items.clear(); }
  int32_t KeyAt(int32_t index) const { return m_items.at(static_cast<size_t>(index)).first; }
  T* PtrAt(int32_t index) const { return m_items.at(static_cast<size_t>(index)).second; }

 private:
  using Item = std::pair<int32_t, T*>;
  std::vector<Item> m_items;
  int32_t m_keyCounter = -1;
};

}  // namespace qb
