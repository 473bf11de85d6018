#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "container/SFSError.h"

namespace qb {

// A growable array of signed 32-bit values (page numbers, record indices).
// Indices are checked: a bad one throws ESFSError("TIntegerArray.<op> - index out
// of range.").
class TIntegerArray {
 public:
  int32_t Count() const { return static_cast<int32_t>(m_items.size()); }
  bool Empty() const { return m_items.empty(); }
  // Truncates, or extends with zeros.
  void SetCount(int32_t n) { m_items.resize(static_cast<size_t>(std::max(n, 0))); }
  void Clear() { m_items.clear(); }
  void Add(int32_t v) { m_items.push_back(v); }
  // Inserts before `index` (index == Count appends), moving the tail up.
  void Insert(int32_t index, int32_t v) {
    Check(index, Count() + 1, "Insert");
    m_items.insert(m_items.begin() + index, v);
  }
  void Delete(int32_t index) {
    Check(index, Count(), "Delete");
    m_items.erase(m_items.begin() + index);
  }
  // Takes the element at `from` and places it at `to`; the ones between shift by one.
  void Move(int32_t from, int32_t to) {
    Check(from, Count(), "Move");
    Check(to, Count(), "Move");
    if (from < to)
      std::rotate(m_items.begin() + from, m_items.begin() + from + 1, m_items.begin() + to + 1);
    else if (from > to)
      std::rotate(m_items.begin() + to, m_items.begin() + from, m_items.begin() + from + 1);
  }
  void Sort(bool ascending = true) {
    if (ascending)
      std::sort(m_items.begin(), m_items.end());
    else
      std::sort(m_items.begin(), m_items.end(), std::greater<int32_t>());
  }
  int32_t operator[](int32_t i) const { return m_items[static_cast<size_t>(i)]; }
  int32_t& operator[](int32_t i) { return m_items[static_cast<size_t>(i)]; }
  int32_t Items(int32_t i) const {
    Check(i, Count(), "Items");
    return m_items[static_cast<size_t>(i)];
  }
  int32_t Last() const { return Items(Count() - 1); }
  const std::vector<int32_t>& Values() const { return m_items; }
  std::vector<int32_t>& Values() { return m_items; }

 private:
  static void Check(int32_t i, int32_t limit, const char* op) {
    if (i < 0 || i >= limit) throw ESFSError(std::string("TIntegerArray.") + op + " - index out of range.");
  }
  std::vector<int32_t> m_items;
};

}  // namespace qb
