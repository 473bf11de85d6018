/*
 * Sums and searches the PPM model's symbol tables. Each table is a run of 6-byte records with the
 * symbol in byte 0 and its frequency in byte 1, and masked symbols count as frequency 0. Every
 * public function chooses, through kHaveVector, between a portable loop in detail and an SSSE3
 * form that handles eight records per step; off x86 only the portable loops are built. A vector
 * form gathers a group of eight records into one register, masks lanes by table length and by the
 * masked set, and adds frequencies with a sum of absolute differences. SumGroups fills the
 * caller's per-group sums, and LocateInGroups uses them to skip whole groups before walking one.
 */
#include "container/codec/ppmd/PpmdSymbolScan.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QB_PPMD_VECTOR_SCAN 1
// Compiles the marked functions for SSSE3 without enabling it for the whole file, so the file
// still runs on processors without it; kHaveVector keeps those functions from being called there.
#define QB_SSSE3 __attribute__((target("ssse3")))
#endif

namespace qb::ppmd {

namespace {

// Bytes per table record; only byte 0 (symbol) and byte 1 (frequency) are read.
constexpr int kRecord = 6;

}  // namespace

namespace detail {

// Walks every record once and adds each unmasked frequency to total. At each record holding
// `symbol`, index and low (the total so far) are set, so a later record with the same symbol
// overwrites them. A symbol of -1 never equals a byte, so then only the sum is made.
TScanSum ScanSymbolsScalar(const uint8_t* table, int count, const TSymbolSet* masked, int symbol) {
  TScanSum r{0, 0, -1};
  for (int i = 0; i < count; ++i, table += kRecord) {
    if (masked != nullptr && masked->Has(table[0])) continue;
    if (table[0] == symbol) {
      r.index = i;
      r.low = r.total;
    }
    r.total += table[1];
  }
  return r;
}

// Example: frequencies 3, 5, 2 and target 6. 0 + 3 is not above 6, so before becomes 3; 3 + 5 = 8
// is, giving index 1 and low 3. Masked records are skipped and never returned. A target not below
// the sum gives index -1 and low the whole sum.
TScanSum LocateSymbolScalar(const uint8_t* table, int count, const TSymbolSet* masked, uint32_t target) {
  uint32_t before = 0;
  for (int i = 0; i < count; ++i, table += kRecord) {
    if (masked != nullptr && masked->Has(table[0])) continue;
    if (before + table[1] > target) return TScanSum{0, before, i};
    before += table[1];
  }
  return TScanSum{0, before, -1};
}

// Takes no mask, so every record counts, and stops at the first match; low is the sum of the
// records before it.
TScanSum SumUntilScalar(const uint8_t* table, int count, uint8_t symbol) {
  uint32_t before = 0;
  for (int i = 0; i < count; ++i, table += kRecord) {
    if (table[0] == symbol) return TScanSum{0, before, i};
    before += table[1];
  }
  return TScanSum{0, before, -1};
}

// Each group of eight records gets its unmasked sum, at most 8 x 255 = 2040, so uint16_t holds it;
// the last group may be shorter. Example: count 10 puts records 0..7 in groups[0] and 8..9 in
// groups[1].
uint32_t SumGroupsScalar(const uint8_t* table, int count, const TSymbolSet* masked, uint16_t* groups) {
  uint32_t total = 0;
  for (int i = 0; i < count; i += 8) {
    uint32_t sum = 0;
    for (int k = i; k < count && k < i + 8; ++k) {
      const uint8_t* r = table + k * kRecord;
      if (masked == nullptr || !masked->Has(r[0])) sum += r[1];
    }
    groups[i / 8] = static_cast<uint16_t>(sum);
    total += sum;
  }
  return total;
}

// Skips groups while the running sum stays at or below target, then searches the one group that
// passes it with the target made relative to that group. The result is shifted back: low gains the
// skipped sum and index the group's first record. `groups` must come from SumGroups over the same
// table and mask.
TScanSum LocateInGroupsScalar(const uint8_t* table, int count, const TSymbolSet* masked, const uint16_t* groups,
                              uint32_t target) {
  uint32_t before = 0;
  for (int i = 0; i < count; i += 8) {
    if (before + groups[i / 8] > target) {
      const TScanSum r = LocateSymbolScalar(table + i * kRecord, std::min(8, count - i), masked, target - before);
      return TScanSum{0, before + r.low, r.index < 0 ? -1 : i + r.index};
    }
    before += groups[i / 8];
  }
  return TScanSum{0, before, -1};
}

int FindSymbolScalar(const uint8_t* table, int count, uint8_t symbol) {
  for (int i = 0; i < count; ++i, table += kRecord) {
    if (table[0] == symbol) return i;
  }
  return -1;
}

}  // namespace detail

#ifdef QB_PPMD_VECTOR_SCAN

namespace {

// Eight records (48 bytes) are taken at a time: their symbols into bytes
// 0..7 of a vector and their frequencies into bytes 8..15.
struct alignas(16) TLanes {
  int8_t v[16];
};
// Shuffle controls for Gather, one per 16-byte load of a group. An index with its top bit set (-1)
// yields 0, so the three shuffled loads combine with OR.
constexpr TLanes kFromFirst = {{0, 6, 12, -1, -1, -1, -1, -1, 1, 7, 13, -1, -1, -1, -1, -1}};
constexpr TLanes kFromSecond = {{-1, -1, -1, 2, 8, 14, -1, -1, -1, -1, -1, 3, 9, 15, -1, -1}};
constexpr TLanes kFromThird = {{-1, -1, -1, -1, -1, -1, 4, 10, -1, -1, -1, -1, -1, -1, 5, 11}};
// Looked up by a symbol's high nibble in NotIn, giving the bit of its row that TSymbolSet::Add
// sets.
constexpr TLanes kBitOfRow = {{1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128}};
// Compared against a lane count n, selects the frequency bytes of lanes < n.
constexpr TLanes kFreqLane = {{127, 127, 127, 127, 127, 127, 127, 127, 0, 1, 2, 3, 4, 5, 6, 7}};

// Aligned load; TLanes is alignas(16) for it.
QB_SSSE3 inline __m128i Load(const TLanes& lanes) { return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes.v)); }

// Always reads 48 bytes from p, even when fewer than eight records remain, which is why tables
// need kScanOverread bytes of slack.
QB_SSSE3 inline __m128i Gather(const uint8_t* p) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, Load(kFromFirst)), _mm_shuffle_epi8(b, Load(kFromSecond))),
                      _mm_shuffle_epi8(c, Load(kFromThird)));
}

// 0xFF in the frequency bytes of the first `lanes` (at most 8) lanes.
QB_SSSE3 inline __m128i FirstLanes(int lanes) {
  // Lanes 0..7 of kFreqLane hold 127, never below the clamped count, so symbol bytes stay 0;
  // frequency byte 8 + j is set when j < lanes. Example: lanes 3 sets bytes 8, 9 and 10. Counts
  // above 8, as for groups before the last, are clamped so all eight count.
  return _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(lanes < 8 ? lanes : 8)), Load(kFreqLane));
}

// 0xFF in the frequency bytes of the lanes whose symbol is not in the set
// held by `rowLow`/`rowHigh`.
QB_SSSE3 inline __m128i NotIn(__m128i x, __m128i rowLow, __m128i rowHigh) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i top = _mm_set1_epi8(-128);
  const __m128i lo = _mm_and_si128(x, nibble);
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
  // Symbols 128..255 have a high nibble above 7 and are held in rows[1].
  const __m128i upper = _mm_cmpgt_epi8(hi, _mm_set1_epi8(7));
  // A shuffle index with its top bit set yields 0: each row answers for its half.
  const __m128i row = _mm_or_si128(_mm_shuffle_epi8(rowLow, _mm_or_si128(lo, _mm_and_si128(upper, top))),
                                   _mm_shuffle_epi8(rowHigh, _mm_or_si128(lo, _mm_andnot_si128(upper, top))));
  // bit is 1 << (hi & 7), as in TSymbolSet::Has; kBitOfRow repeats its eight entries so any hi
  // below 16 indexes it.
  const __m128i bit = _mm_shuffle_epi8(Load(kBitOfRow), hi);
  // in is 0xFF where the symbol is in the set. Lanes 8..15 here come from frequency bytes and mean
  // nothing; the 8-byte shift drops them and moves the symbol lanes' answers into the frequency
  // bytes.
  const __m128i in = _mm_cmpeq_epi8(_mm_and_si128(row, bit), bit);
  return _mm_slli_si128(_mm_xor_si128(in, _mm_set1_epi8(-1)), 8);
}

QB_SSSE3 inline uint32_t HighSum(__m128i sums) {
  // Low 32 bits of the upper 64-bit half, where _mm_sad_epu8 leaves the sum of the frequency
  // bytes.
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

// One group of eight records: `x` as gathered, `keep` 0xFF in the frequency
// bytes of the lanes counted, `counted` their frequencies.
struct TGroup {
  __m128i x;
  __m128i keep;
  __m128i counted;
};

// The masked set as loaded for NotIn; `any` false when nothing is masked.
struct TMaskRows {
  bool any;
  __m128i low;
  __m128i high;
};

QB_SSSE3 inline TMaskRows RowsOf(const TSymbolSet* masked) {
  // With no mask, Take skips NotIn altogether.
  if (masked == nullptr) return TMaskRows{false, _mm_setzero_si128(), _mm_setzero_si128()};
  // Aligned loads rely on TSymbolSet::rows being alignas(16).
  return TMaskRows{true, _mm_load_si128(reinterpret_cast<const __m128i*>(masked->rows[0])),
                   _mm_load_si128(reinterpret_cast<const __m128i*>(masked->rows[1]))};
}

// count - i exceeds 8 for inner groups, and FirstLanes clamps it. counted keeps only the frequency
// bytes of lanes that are both inside the table and unmasked.
QB_SSSE3 inline TGroup Take(const uint8_t* p, int lanes, const TMaskRows& rows) {
  const __m128i x = Gather(p);
  __m128i keep = FirstLanes(lanes);
  if (rows.any) keep = _mm_and_si128(keep, NotIn(x, rows.low, rows.high));
  return TGroup{x, keep, _mm_and_si128(x, keep)};
}

// Sum of one group's counted frequencies, at most 2040.
QB_SSSE3 inline uint32_t GroupSum(const TGroup& g) { return HighSum(_mm_sad_epu8(g.counted, _mm_setzero_si128())); }

// Running sums build up in the upper 64-bit half of `sums`; the lower half stays 0 because counted
// has its symbol bytes cleared.
QB_SSSE3 TScanSum ScanSymbolsVector(const uint8_t* table, int count, const TSymbolSet* masked, int symbol) {
  const __m128i zero = _mm_setzero_si128();
  const TMaskRows rows = RowsOf(masked);
  const __m128i want = _mm_set1_epi8(static_cast<char>(symbol));
  __m128i sums = zero;
  TScanSum r{0, 0, -1};
  for (int i = 0; i < count; i += 8, table += 8 * kRecord) {
    const TGroup g = Take(table, count - i, rows);
    // Once a match is found, the match test is skipped and the loop runs on only for total.
    if (symbol >= 0 && r.index < 0) {
      // Lanes past the end and masked lanes never match.
      const uint32_t hits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(g.x, want))) &
                            (static_cast<uint32_t>(_mm_movemask_epi8(g.keep)) >> 8);
      if (hits != 0) {
        // The lowest set bit is the first matching lane of the group. low adds the counted
        // frequencies of the lanes before it to the sum of earlier groups; for lane 2 that is
        // frequency bytes 8 and 9.
        const int lane = __builtin_ctz(hits);
        r.index = i + lane;
        const __m128i before = _mm_and_si128(g.counted, FirstLanes(lane));
        r.low = HighSum(_mm_add_epi64(sums, _mm_sad_epu8(before, zero)));
      }
    }
    sums = _mm_add_epi64(sums, _mm_sad_epu8(g.counted, zero));
  }
  r.total = HighSum(sums);
  return r;
}

// The record of one group at which the running sum, `before` at the group's
// start, exceeds `target`.
QB_SSSE3 inline TScanSum WalkGroup(__m128i counted, uint32_t before, int first, uint32_t target) {
  // Uncounted lanes hold 0 in counted, so they cannot push before past target and are never
  // returned. Returns -1 when the group does not reach target.
  alignas(16) uint8_t lanes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), counted);
  for (int lane = 0; lane < 8; ++lane) {
    if (before + lanes[8 + lane] > target) return TScanSum{0, before, first + lane};
    before += lanes[8 + lane];
  }
  return TScanSum{0, before, -1};
}

// Finds the group whose sum carries before past target, then walks only that group's lanes.
QB_SSSE3 TScanSum LocateSymbolVector(const uint8_t* table, int count, const TSymbolSet* masked, uint32_t target) {
  const TMaskRows rows = RowsOf(masked);
  uint32_t before = 0;
  for (int i = 0; i < count; i += 8, table += 8 * kRecord) {
    const TGroup g = Take(table, count - i, rows);
    const uint32_t group = GroupSum(g);
    // Frequencies are at least 1, so the sum first exceeds the target at a counted lane.
    if (before + group > target) return WalkGroup(g.counted, before, i, target);
    before += group;
  }
  return TScanSum{0, before, -1};
}

// `groups` needs (count + 7) / 8 entries; each loop step writes one.
QB_SSSE3 uint32_t SumGroupsVector(const uint8_t* table, int count, const TSymbolSet* masked, uint16_t* groups) {
  const TMaskRows rows = RowsOf(masked);
  uint32_t total = 0;
  for (int i = 0; i < count; i += 8, table += 8 * kRecord) {
    const TGroup g = Take(table, count - i, rows);
    const uint32_t sum = GroupSum(g);
    groups[i / 8] = static_cast<uint16_t>(sum);
    total += sum;
  }
  return total;
}

QB_SSSE3 TScanSum LocateInGroupsVector(const uint8_t* table, int count, const TSymbolSet* masked,
                                       const uint16_t* groups, uint32_t target) {
  const TMaskRows rows = RowsOf(masked);
  uint32_t before = 0;
  for (int i = 0; i < count; i += 8) {
    if (before + groups[i / 8] > target) {
      // Only the group found is gathered and masked again; with the mask passed to SumGroups, the
      // walk sees the same lanes that groups[i / 8] summed.
      const TGroup g = Take(table + i * kRecord, count - i, rows);
      return WalkGroup(g.counted, before, i, target);
    }
    before += groups[i / 8];
  }
  return TScanSum{0, before, -1};
}

// Returns at the first group with a match; low then holds the frequencies of every record before
// the match.
QB_SSSE3 TScanSum SumUntilVector(const uint8_t* table, int count, uint8_t symbol) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i want = _mm_set1_epi8(static_cast<char>(symbol));
  __m128i sums = zero;
  for (int i = 0; i < count; i += 8, table += 8 * kRecord) {
    // RowsOf(nullptr) gives a mask-free group; keep still drops lanes past the table end.
    const TGroup g = Take(table, count - i, RowsOf(nullptr));
    const uint32_t hits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(g.x, want))) &
                          (static_cast<uint32_t>(_mm_movemask_epi8(g.keep)) >> 8);
    if (hits != 0) {
      const int lane = __builtin_ctz(hits);
      const __m128i before = _mm_and_si128(g.counted, FirstLanes(lane));
      return TScanSum{0, HighSum(_mm_add_epi64(sums, _mm_sad_epu8(before, zero))), i + lane};
    }
    sums = _mm_add_epi64(sums, _mm_sad_epu8(g.counted, zero));
  }
  return TScanSum{0, HighSum(sums), -1};
}

QB_SSSE3 int FindSymbolVector(const uint8_t* table, int count, uint8_t symbol) {
  const __m128i want = _mm_set1_epi8(static_cast<char>(symbol));
  for (int i = 0; i < count; i += 8, table += 8 * kRecord) {
    // Only bits 0..7 are symbol lanes; bits 8..15 compare frequency bytes and are dropped.
    uint32_t hits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(Gather(table), want))) & 0xFFu;
    // For the last partial group, for example 3 records left, keeps bits 0..2, so bytes gathered
    // past the table cannot match.
    if (count - i < 8) hits &= (1u << (count - i)) - 1;
    if (hits != 0) return i + __builtin_ctz(hits);
  }
  return -1;
}

// Decided once during static initialisation. __builtin_cpu_init is called first because this may
// run before the runtime has filled the CPU data that __builtin_cpu_supports reads.
const bool kHaveVector = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") != 0;
}();

}  // namespace

// Each entry point tests kHaveVector on every call and forwards to the vector or portable form.
TScanSum ScanSymbols(const uint8_t* table, int count, const TSymbolSet* masked, int symbol) {
  if (kHaveVector) return ScanSymbolsVector(table, count, masked, symbol);
  return detail::ScanSymbolsScalar(table, count, masked, symbol);
}

TScanSum LocateSymbol(const uint8_t* table, int count, const TSymbolSet* masked, uint32_t target) {
  if (kHaveVector) return LocateSymbolVector(table, count, masked, target);
  return detail::LocateSymbolScalar(table, count, masked, target);
}

uint32_t SumGroups(const uint8_t* table, int count, const TSymbolSet* masked, uint16_t* groups) {
  if (kHaveVector) return SumGroupsVector(table, count, masked, groups);
  return detail::SumGroupsScalar(table, count, masked, groups);
}

TScanSum LocateInGroups(const uint8_t* table, int count, const TSymbolSet* masked, const uint16_t* groups,
                        uint32_t target) {
  if (kHaveVector) return LocateInGroupsVector(table, count, masked, groups, target);
  return detail::LocateInGroupsScalar(table, count, masked, groups, target);
}

TScanSum SumUntil(const uint8_t* table, int count, uint8_t symbol) {
  if (kHaveVector) return SumUntilVector(table, count, symbol);
  return detail::SumUntilScalar(table, count, symbol);
}

int FindSymbol(const uint8_t* table, int count, uint8_t symbol) {
  if (kHaveVector) return FindSymbolVector(table, count, symbol);
  return detail::FindSymbolScalar(table, count, symbol);
}

#else

// Off x86, the entry points forward straight to the portable forms.
TScanSum ScanSymbols(const uint8_t* table, int count, const TSymbolSet* masked, int symbol) {
  return detail::ScanSymbolsScalar(table, count, masked, symbol);
}

TScanSum LocateSymbol(const uint8_t* table, int count, const TSymbolSet* masked, uint32_t target) {
  return detail::LocateSymbolScalar(table, count, masked, target);
}

uint32_t SumGroups(const uint8_t* table, int count, const TSymbolSet* masked, uint16_t* groups) {
  return detail::SumGroupsScalar(table, count, masked, groups);
}

TScanSum LocateInGroups(const uint8_t* table, int count, const TSymbolSet* masked, const uint16_t* groups,
                        uint32_t target) {
  return detail::LocateInGroupsScalar(table, count, masked, groups, target);
}

TScanSum SumUntil(const uint8_t* table, int count, uint8_t symbol) {
  return detail::SumUntilScalar(table, count, symbol);
}

int FindSymbol(const uint8_t* table, int count, uint8_t symbol) {
  return detail::FindSymbolScalar(table, count, symbol);
}

#endif

}  // namespace qb::ppmd
