#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace qb::ppmd {

// The model memory of one PPM coder: one byte arena carved into 12-byte units.
// Every block inside it is named by its 32-bit byte offset from the arena start;
// offset 0 is never handed out and means "none", so the same unit counts (and
// therefore the same out-of-memory points) result on every platform.
//
// Layout after Reset(): the lowest 128 x 128 units are a reserve that stays
// untouched until the first shortage; above it, symbol tables grow upwards from
// the low end and contexts are taken downwards from the high end. Freed blocks
// go to one of 38 free lists by size class (1, 2, 3, 4, 6, 8, 10, 12, 15, 18,
// 21, 24, 28, 32, ..., 128 units).
//
// Not thread-safe; owned by one coder.
class TPpmdUnitArena {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr int kClassCount = 38;
  static constexpr uint32_t kMaxUnits = 128;

  TPpmdUnitArena();
  TPpmdUnitArena(const TPpmdUnitArena&) = delete;
  TPpmdUnitArena& operator=(const TPpmdUnitArena&) = delete;

  // Makes the arena hold floor(bytes / 12) units, reallocating only when the
  // size changes. Throws std::bad_alloc when the memory is not available.
  void Provide(uint32_t bytes);
  // Bytes requested by the last Provide (0 before the first).
  // Releases the memory; Provide must be called again before use.
  void Release();

  // Forgets every block and rebuilds the empty layout described above.
  void Reset();

  // One unit for a context, from the high end when possible. 0 when exhausted.
  uint32_t AllocContext();
  // A block of at least `units` (1..128) units. 0 when exhausted.
  uint32_t AllocUnits(uint32_t units);
  // Grows a block of `oldUnits` units by one unit, moving it when its size
  // class changes. Returns the (possibly new) offset, or 0 when exhausted (the
  // old block is then left untouched).
  uint32_t ExpandUnits(uint32_t offset, uint32_t oldUnits);
  // Shrinks a block from `oldUnits` to `newUnits` units; returns its offset.
  uint32_t ShrinkUnits(uint32_t offset, uint32_t oldUnits, uint32_t newUnits);
  // Returns a block of `units` units to its free list.
  void FreeUnits(uint32_t offset, uint32_t units);

  uint8_t* Base() { return m_base.get(); }

 private:
  uint32_t ClassBytes(int cls) const { return kUnitSize * m_classUnits[cls]; }
  void Push(uint32_t offset, int cls);
  uint32_t Pop(int cls);
  void SplitBlock(uint32_t offset, int oldClass, int newClass);

  struct FreeDeleter {
    void operator()(uint8_t* p) const;
  };
  // Zeroed memory whose pages the system provides on first touch.
  std::unique_ptr<uint8_t[], FreeDeleter> m_base;
  uint32_t m_requestedBytes = 0;
  uint32_t m_heapEnd = 0;  // offset just past the last whole unit

  uint32_t m_low = 0;      // next free byte of the upward-growing area
  uint32_t m_high = 0;     // start of the lowest context taken from the top
  uint32_t m_reserve = 0;  // start of the untouched reserve, 0 once released
  std::array<uint32_t, kClassCount> m_freeHeads{};

  std::array<uint8_t, kClassCount> m_classUnits{};
  std::array<uint8_t, kMaxUnits> m_unitsClass{};
};

}  // namespace qb::ppmd
