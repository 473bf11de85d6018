#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "container/codec/ppmd/PpmdSymbolScan.h"

namespace qb::ppmd {
namespace {

// A symbol table of `count` distinct symbols at the very end of its buffer,
// followed only by the slack the searches may read.
struct Table {
  std::vector<uint8_t> buffer;
  const uint8_t* data() const { return buffer.data(); }
};

Table RandomTable(int count, std::mt19937& rng) {
  std::vector<uint8_t> symbols(256);
  for (int i = 0; i < 256; ++i) symbols[i] = static_cast<uint8_t>(i);
  std::shuffle(symbols.begin(), symbols.end(), rng);
  Table t;
  t.buffer.assign(size_t(count) * 6 + kScanOverread, 0xEE);
  for (int i = 0; i < count; ++i) {
    t.buffer[size_t(i) * 6] = symbols[i];
    t.buffer[size_t(i) * 6 + 1] = static_cast<uint8_t>(1 + rng() % 255);
  }
  return t;
}

bool operator==(const TScanSum& a, const TScanSum& b) {
  return a.total == b.total && a.low == b.low && a.index == b.index;
}

// The searches the model uses (vector forms where the processor has them)
// give what the portable forms give, for every table length (groups of eight
// and the tails), masks of every density, symbols present, absent and masked.
TEST(PpmdSymbolScanTest, SearchesAgreeWithThePortableForms) {
  std::mt19937 rng(20261213);
  for (int count = 1; count <= 256; ++count) {
    for (int round = 0; round < 4; ++round) {
      const Table t = RandomTable(count, rng);
      TSymbolSet masked{};
      masked.Clear();
      const int density = round * 30;  // percent of the values masked
      for (int v = 0; v < 256; ++v) {
        if (static_cast<int>(rng() % 100) < density) masked.Add(static_cast<uint8_t>(v));
      }
      const int symbols[] = {-1, t.data()[0], t.data()[6 * (count - 1)], t.data()[6 * (count / 2)],
                             static_cast<int>(rng() % 256)};
      for (int symbol : symbols) {
        SCOPED_TRACE(testing::Message() << "count " << count << " density " << density << " symbol " << symbol);
        EXPECT_TRUE(ScanSymbols(t.data(), count, &masked, symbol) ==
                    detail::ScanSymbolsScalar(t.data(), count, &masked, symbol));
        EXPECT_TRUE(ScanSymbols(t.data(), count, nullptr, symbol) ==
                    detail::ScanSymbolsScalar(t.data(), count, nullptr, symbol));
        if (symbol >= 0) {
          const auto byte = static_cast<uint8_t>(symbol);
          EXPECT_TRUE(SumUntil(t.data(), count, byte) == detail::SumUntilScalar(t.data(), count, byte));
          EXPECT_EQ(FindSymbol(t.data(), count, byte), detail::FindSymbolScalar(t.data(), count, byte));
        }
      }
      for (const TSymbolSet* set : {static_cast<const TSymbolSet*>(&masked), static_cast<const TSymbolSet*>(nullptr)}) {
        const uint32_t total = detail::ScanSymbolsScalar(t.data(), count, set, -1).total;
        uint16_t groups[kMaxGroups];
        uint16_t portableGroups[kMaxGroups];
        EXPECT_EQ(SumGroups(t.data(), count, set, groups), total);
        EXPECT_EQ(detail::SumGroupsScalar(t.data(), count, set, portableGroups), total);
        EXPECT_TRUE(std::equal(groups, groups + (count + 7) / 8, portableGroups));
        for (uint32_t target : {0u, total / 3, total / 2, total - 1}) {
          if (target >= total) continue;
          SCOPED_TRACE(testing::Message() << "count " << count << " target " << target);
          const TScanSum expected = detail::LocateSymbolScalar(t.data(), count, set, target);
          EXPECT_TRUE(LocateSymbol(t.data(), count, set, target) == expected);
          EXPECT_TRUE(LocateInGroups(t.data(), count, set, groups, target) == expected);
          EXPECT_TRUE(detail::LocateInGroupsScalar(t.data(), count, set, portableGroups, target) == expected);
        }
      }
    }
  }
}

// The portable forms on a table worked by hand: symbols 10, 20, 30 with
// frequencies 1, 2, 4, symbol 20 masked.
TEST(PpmdSymbolScanTest, PortableFormsOnASmallTable) {
  const uint8_t table[3 * 6] = {10, 1, 0, 0, 0, 0, 20, 2, 0, 0, 0, 0, 30, 4, 0, 0, 0, 0};
  TSymbolSet masked{};
  masked.Clear();
  masked.Add(20);
  EXPECT_TRUE(detail::ScanSymbolsScalar(table, 3, &masked, 30) == (TScanSum{5, 1, 2}));
  EXPECT_TRUE(detail::ScanSymbolsScalar(table, 3, &masked, 20) == (TScanSum{5, 0, -1}));
  EXPECT_TRUE(detail::ScanSymbolsScalar(table, 3, nullptr, 30) == (TScanSum{7, 3, 2}));
  EXPECT_TRUE(detail::LocateSymbolScalar(table, 3, &masked, 1) == (TScanSum{0, 1, 2}));
  EXPECT_TRUE(detail::LocateSymbolScalar(table, 3, nullptr, 1) == (TScanSum{0, 1, 1}));
  EXPECT_TRUE(detail::SumUntilScalar(table, 3, 30) == (TScanSum{0, 3, 2}));
  EXPECT_TRUE(detail::SumUntilScalar(table, 3, 99) == (TScanSum{0, 7, -1}));
  EXPECT_EQ(detail::FindSymbolScalar(table, 3, 20), 1);
  EXPECT_EQ(detail::FindSymbolScalar(table, 3, 99), -1);
  EXPECT_TRUE(masked.Has(20));
  EXPECT_FALSE(masked.Has(30));
  EXPECT_FALSE(masked.Has(148));  // same low nibble and row bit, other half
}

}  // namespace
}  // namespace qb::ppmd
