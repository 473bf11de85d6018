/*
 * Implements the model's unit allocator over one calloc'd byte arena whose blocks are named by
 * offsets from its base. Provide sizes the memory, and Reset must follow it to lay out the
 * reserve, the upward area from m_low and the downward context area from m_high. Allocation tries
 * the class's free list, then the gap between m_low and m_high, then releases the reserve, then
 * splits a larger free block. Freed blocks are threaded onto per-class lists through their first
 * four bytes.
 */
#include "container/codec/ppmd/PpmdUnitArena.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "container/codec/ppmd/PpmdSymbolScan.h"

namespace qb::ppmd {

namespace {

// The reserve: 128 blocks of 128 units at the bottom of the arena.
constexpr uint32_t kReserveBlocks = 128;
// The arena starts with one unused unit so that no block sits at offset 0.
constexpr uint32_t kHeapStart = TPpmdUnitArena::kUnitSize;

}  // namespace

TPpmdUnitArena::TPpmdUnitArena() {
  // Size classes: 4 of step 1, 4 of step 2, 4 of step 3, then step 4 up to 128.
  int cls = 0;
  uint32_t units = 0;
  for (uint32_t step = 1; step <= 4; ++step) {
    const int count = step < 4 ? 4 : kClassCount - 12;
    for (int i = 0; i < count; ++i) {
      units += step;
      m_classUnits[cls++] = static_cast<uint8_t>(units);
    }
  }
  // Maps n - 1 to the smallest class of at least n units. One step of k per n is enough because
  // consecutive class sizes differ by at most 4 while n rises by 1. Example: for n 5, class 3 (4
  // units) is too small, so k moves to class 4 (6 units).
  int k = 0;
  for (uint32_t n = 1; n <= kMaxUnits; ++n) {
    if (m_classUnits[k] < n) ++k;
    m_unitsClass[n - 1] = static_cast<uint8_t>(k);
  }
}

void TPpmdUnitArena::Provide(uint32_t bytes) {
  // A repeated size keeps the memory and its contents; Provide leaves the allocation state alone,
  // and only Reset rebuilds it.
  if (m_base && bytes == m_requestedBytes) return;
  Release();
  const uint32_t units = bytes / kUnitSize;
  const size_t total = size_t(kHeapStart) + size_t(units) * kUnitSize;
  // The symbol searches read a little past the end of a table.
  m_base.reset(static_cast<uint8_t*>(std::calloc(total + kScanOverread, 1)));
  if (!m_base) throw std::bad_alloc();
  m_requestedBytes = bytes;
  m_heapEnd = static_cast<uint32_t>(total);
}

void TPpmdUnitArena::FreeDeleter::operator()(uint8_t* p) const { std::free(p); }

void TPpmdUnitArena::Release() {
  m_base.reset();
  m_requestedBytes = 0;
  m_heapEnd = 0;
}

void TPpmdUnitArena::Reset() {
  m_freeHeads.fill(0);
  m_reserve = kHeapStart;
  // The reserve spans 128 x 128 x 12 = 196608 bytes above the spare unit.
  m_low = kHeapStart + kReserveBlocks * kMaxUnits * kUnitSize;
  m_high = m_heapEnd;
  if (m_low > m_high) {
    // Too small for the reserve: nothing to release later, nothing to hand out.
    m_reserve = 0;
    m_low = m_high;
  }
}

void TPpmdUnitArena::Push(uint32_t offset, int cls) {
  // The freed block's first four bytes store the old head; offset 0 ends the list.
  std::memcpy(m_base.get() + offset, &m_freeHeads[cls], sizeof(uint32_t));
  m_freeHeads[cls] = offset;
}

// The caller must check for a non-zero head first.
uint32_t TPpmdUnitArena::Pop(int cls) {
  const uint32_t offset = m_freeHeads[cls];
  std::memcpy(&m_freeHeads[cls], m_base.get() + offset, sizeof(uint32_t));
  return offset;
}

// Requires oldClass above newClass. Example: keeping 15 of 128 units leaves diff 113, whose class
// has 116 units, so a 112-unit block is pushed and the last unit goes to class 0.
void TPpmdUnitArena::SplitBlock(uint32_t offset, int oldClass, int newClass) {
  uint32_t rest = offset + ClassBytes(newClass);
  uint32_t diff = m_classUnits[oldClass] - m_classUnits[newClass];
  const int cls = m_unitsClass[diff - 1];
  if (m_classUnits[cls] != diff) {
    Push(rest, cls - 1);
    rest += ClassBytes(cls - 1);
    diff -= m_classUnits[cls - 1];
  }
  Push(rest, m_unitsClass[diff - 1]);
}

uint32_t TPpmdUnitArena::AllocContext() {
  // Both ends move in multiples of 12, so a non-zero gap holds at least one unit.
  if (m_high != m_low) {
    m_high -= kUnitSize;
    return m_high;
  }
  return AllocUnits(1);
}

uint32_t TPpmdUnitArena::AllocUnits(uint32_t units) {
  const int cls = m_unitsClass[units - 1];
  if (m_freeHeads[cls] != 0) return Pop(cls);

  const uint32_t bytes = ClassBytes(cls);
  if (m_high - m_low >= bytes) {
    const uint32_t offset = m_low;
    m_low += bytes;
    return offset;
  }

  // First shortage: the reserve becomes ordinary free blocks of 128 units.
  if (m_reserve != 0) {
    uint32_t block = m_reserve;
    for (uint32_t i = 0; i < kReserveBlocks; ++i) {
      Push(block, kClassCount - 1);
      block += kMaxUnits * kUnitSize;
    }
    m_reserve = 0;
  }

  for (int larger = cls + 1; larger < kClassCount; ++larger) {
    if (m_freeHeads[larger] != 0) {
      const uint32_t offset = Pop(larger);
      SplitBlock(offset, larger, cls);
      return offset;
    }
  }
  return 0;
}

uint32_t TPpmdUnitArena::ExpandUnits(uint32_t offset, uint32_t oldUnits) {
  const int oldClass = m_unitsClass[oldUnits - 1];
  // Requires oldUnits below 128. If oldUnits + 1 falls in the same class, the block already has
  // room.
  if (oldClass == m_unitsClass[oldUnits]) return offset;
  const uint32_t moved = AllocUnits(oldUnits + 1);
  if (moved != 0) {
    std::memcpy(m_base.get() + moved, m_base.get() + offset, ClassBytes(oldClass));
    Push(offset, oldClass);
  }
  return moved;
}

uint32_t TPpmdUnitArena::ShrinkUnits(uint32_t offset, uint32_t oldUnits, uint32_t newUnits) {
  const int oldClass = m_unitsClass[oldUnits - 1];
  const int newClass = m_unitsClass[newUnits - 1];
  if (oldClass == newClass) return offset;
  if (m_freeHeads[newClass] != 0) {
    const uint32_t moved = Pop(newClass);
    std::memcpy(m_base.get() + moved, m_base.get() + offset, ClassBytes(newClass));
    Push(offset, oldClass);
    return moved;
  }
  SplitBlock(offset, oldClass, newClass);
  return offset;
}

void TPpmdUnitArena::FreeUnits(uint32_t offset, uint32_t units) { Push(offset, m_unitsClass[units - 1]); }

}  // namespace qb::ppmd
