#pragma once

#include <cstdint>
#include <cstring>

namespace qb::ppmd {

// A set of byte values (the symbols masked while one byte is coded), kept as
// two 16-byte rows so that vector code can test 16 symbols with table
// look-ups: value v is bit (v >> 4) & 7 of rows[v >> 7][v & 15].
struct TSymbolSet {
  alignas(16) uint8_t rows[2][16];

  void Clear() { std::memset(rows, 0, sizeof(rows)); }
  void Add(uint8_t v) { rows[v >> 7][v & 15] |= static_cast<uint8_t>(1u << ((v >> 4) & 7)); }
  bool Has(uint8_t v) const { return ((rows[v >> 7][v & 15] >> ((v >> 4) & 7)) & 1u) != 0; }
};

// Searches over the symbol tables of the model. A table is `count` (1..256)
// records of 6 bytes whose first byte is the symbol and second its frequency.
// Every function may read up to kScanOverread bytes past the last record; the
// arena that holds the tables provides that much slack.
//
// `masked` (may be null: nothing masked) names the symbols left out: they
// count as frequency 0 and are never found.
inline constexpr uint32_t kScanOverread = 48;

struct TScanSum {
  uint32_t total;  // sum of the frequencies of the symbols not masked
  uint32_t low;    // the part of `total` before the symbol found
  int index;       // position of the symbol, -1 when it is not in the table
};

// Sums the table and looks for `symbol` (-1: look for nothing).
TScanSum ScanSymbols(const uint8_t* table, int count, const TSymbolSet* masked, int symbol);

// The first record at which the running sum of frequencies exceeds
// `target`, and the sum before it (`total` is left 0).
// REQUIRES: target < the table's sum.
TScanSum LocateSymbol(const uint8_t* table, int count, const TSymbolSet* masked, uint32_t target);

// The same search in two steps, for a decoder that needs the sum before it
// has the target: SumGroups returns the table's sum and keeps one partial
// sum per group of eight records in `groups` (at least (count + 7) / 8
// entries); LocateInGroups then looks at the one group the target falls in.
inline constexpr int kMaxGroups = 32;
uint32_t SumGroups(const uint8_t* table, int count, const TSymbolSet* masked, uint16_t* groups);
TScanSum LocateInGroups(const uint8_t* table, int count, const TSymbolSet* masked, const uint16_t* groups,
                        uint32_t target);

// Looks for `symbol` and sums the frequencies before it, stopping there
// (nothing masked; `total` is left 0). Not found: `low` is the whole sum.
TScanSum SumUntil(const uint8_t* table, int count, uint8_t symbol);

// Position of `symbol` in the table, -1 when absent.
int FindSymbol(const uint8_t* table, int count, uint8_t symbol);

// The portable forms, which the vector forms must match (tests compare them).
namespace detail {
TScanSum ScanSymbolsScalar(const uint8_t* table, int count, const TSymbolSet* masked, int symbol);
TScanSum LocateSymbolScalar(const uint8_t* table, int count, const TSymbolSet* masked, uint32_t target);
TScanSum SumUntilScalar(const uint8_t* table, int count, uint8_t symbol);
uint32_t SumGroupsScalar(const uint8_t* table, int count, const TSymbolSet* masked, uint16_t* groups);
TScanSum LocateInGroupsScalar(const uint8_t* table, int count, const TSymbolSet* masked, const uint16_t* groups,
                              uint32_t target);
int FindSymbolScalar(const uint8_t* table, int count, uint8_t symbol);
}  // namespace detail

}  // namespace qb::ppmd
