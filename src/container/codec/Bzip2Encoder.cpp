#include "container/codec/Bzip2Encoder.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qb {

namespace {

constexpr int32_t kRunA = 0;
constexpr int32_t kRunB = 1;
constexpr int kGroupSize = 50;
constexpr int kMaxTables = 6;
constexpr int kMaxCodeLength = 17;
constexpr int kRefinements = 4;
constexpr int kMaxAlphabet = 258;
// Room a block keeps for one more run: four bytes and the run's count.
constexpr size_t kRunBytes = 5;

// CRC-32 as bzip2 uses it: polynomial 0x04C11DB7, most significant bit first.
struct TCrcTable {
  uint32_t v[256];
  constexpr TCrcTable() : v() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04C11DB7u : c << 1;
      v[i] = c;
    }
  }
};
constexpr TCrcTable kCrc;

inline uint32_t CrcByte(uint32_t crc, uint8_t b) { return (crc << 8) ^ kCrc.v[(crc >> 24) ^ b]; }

// Start of the least rotation of s[0..n) (the first one when several are equal).
size_t LeastRotation(const uint8_t* s, size_t n) {
  size_t i = 0;
  size_t j = 1;
  size_t k = 0;
  while (i < n && j < n && k < n) {
    const uint8_t a = s[i + k < n ? i + k : i + k - n];
    const uint8_t b = s[j + k < n ? j + k : j + k - n];
    if (a == b) {
      ++k;
      continue;
    }
    if (a > b) {
      i += k + 1;
    } else {
      j += k + 1;
    }
    if (i == j) ++j;
    k = 0;
  }
  return std::min(i, j);
}

// Position of `value` in the move-to-front list (it is there).
inline int FindInList(const uint8_t* list, uint8_t value) {
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi8(static_cast<char>(value));
  for (int at = 0;; at += 16) {
    const auto hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(list + at)), want)));
    if (hits != 0) return at + __builtin_ctz(hits);
  }
#else
  int at = 0;
  while (list[at] != value) ++at;
  return at;
#endif
}

// Huffman code lengths of at most kMaxCodeLength bits for `count` symbols
// (every symbol gets a code, unused ones as if seen once).
void MakeCodeLengths(const uint32_t* freq, int count, uint8_t* lengths) {
  uint32_t weight[kMaxAlphabet];
  for (int i = 0; i < count; ++i) weight[i] = freq[i] == 0 ? 1 : freq[i];
  uint16_t order[kMaxAlphabet];
  uint32_t nodeWeight[2 * kMaxAlphabet];
  uint16_t parent[2 * kMaxAlphabet];
  uint8_t depth[2 * kMaxAlphabet];
  for (;;) {
    std::iota(order, order + count, 0);
    std::stable_sort(order, order + count, [&](uint16_t a, uint16_t b) { return weight[a] < weight[b]; });
    for (int i = 0; i < count; ++i) nodeWeight[i] = weight[order[i]];
    // Leaves 0..count-1 in rising weight, inner nodes from count on, also
    // created in rising weight: the two lightest are always at a queue front.
    int leaf = 0;
    int inner = count;
    int next = count;
    auto lightest = [&]() {
      if (leaf < count && (inner >= next || nodeWeight[leaf] <= nodeWeight[inner])) return leaf++;
      return inner++;
    };
    while (next < 2 * count - 1) {
      const int a = lightest();
      const int b = lightest();
      nodeWeight[next] = nodeWeight[a] + nodeWeight[b];
      parent[a] = parent[b] = static_cast<uint16_t>(next);
      ++next;
    }
    const int root = 2 * count - 2;
    depth[root] = 0;
    int longest = 0;
    for (int node = root - 1; node >= 0; --node) {
      depth[node] = static_cast<uint8_t>(depth[parent[node]] + 1);
      if (node < count) longest = std::max<int>(longest, depth[node]);
    }
    if (longest <= kMaxCodeLength) {
      for (int i = 0; i < count; ++i) lengths[order[i]] = depth[i];
      return;
    }
    for (int i = 0; i < count; ++i) weight[i] = 1 + weight[i] / 2;
  }
}

}  // namespace

// Bits go out most significant first.
class TBzip2Encoder::TBitWriter {
 public:
  explicit TBitWriter(std::vector<uint8_t>& out) : m_out(out) {}

  // REQUIRES: count <= 32 and value < 2^count.
  void Put(int count, uint32_t value) {
    m_acc = (m_acc << count) | value;
    m_count += count;
    while (m_count >= 8) {
      m_count -= 8;
      m_out.push_back(static_cast<uint8_t>(m_acc >> m_count));
    }
  }

  // Pads the last byte with zero bits.
  void Flush() {
    if (m_count > 0) m_out.push_back(static_cast<uint8_t>(m_acc << (8 - m_count)));
    m_count = 0;
  }

 private:
  std::vector<uint8_t>& m_out;
  uint64_t m_acc = 0;
  int m_count = 0;
};

void TBzip2Encoder::Compress(std::span<const uint8_t> input, int level, std::vector<uint8_t>& output) {
  output.reserve(output.size() + input.size() + input.size() / 100 + 600);
  output.insert(output.end(), {'B', 'Z', 'h', static_cast<uint8_t>('0' + level)});
  TBitWriter bits(output);

  const size_t maxBlock = size_t(100000) * static_cast<size_t>(level) - 19;
  m_block.resize(maxBlock);
  uint32_t combined = 0;
  const uint8_t* in = input.data();
  const size_t n = input.size();
  size_t pos = 0;
  while (pos < n) {
    // Runs of 4 to 255 equal bytes become the 4 bytes and a count.
    uint32_t crc = 0xFFFFFFFFu;
    size_t length = 0;
    while (pos < n && length + kRunBytes <= maxBlock) {
      const uint8_t c = in[pos];
      size_t run = 1;
      while (run < 255 && pos + run < n && in[pos + run] == c) ++run;
      for (size_t i = 0; i < run; ++i) crc = CrcByte(crc, c);
      const size_t literal = std::min<size_t>(run, 4);
      for (size_t i = 0; i < literal; ++i) m_block[length++] = c;
      if (run >= 4) m_block[length++] = static_cast<uint8_t>(run - 4);
      pos += run;
    }
    m_blockLength = length;
    crc = ~crc;
    CompressBlock(bits, crc);
    combined = ((combined << 1) | (combined >> 31)) ^ crc;
  }
  bits.Put(24, 0x177245);
  bits.Put(24, 0x385090);
  bits.Put(32, combined);
  bits.Flush();
}

void TBzip2Encoder::CompressBlock(TBitWriter& bits, uint32_t crc) {
  Sort();
  MoveToFront();

  bits.Put(24, 0x314159);
  bits.Put(24, 0x265359);
  bits.Put(32, crc);
  bits.Put(1, 0);  // not randomised
  bits.Put(24, m_origin);

  // The byte values in use: a bit per range of 16, then 16 bits per range used.
  uint32_t ranges = 0;
  for (int r = 0; r < 16; ++r) {
    bool any = false;
    for (int i = 0; i < 16; ++i) any |= m_inUse[r * 16 + i];
    ranges = (ranges << 1) | (any ? 1u : 0u);
  }
  bits.Put(16, ranges);
  for (int r = 0; r < 16; ++r) {
    if ((ranges & (0x8000u >> r)) == 0) continue;
    uint32_t used = 0;
    for (int i = 0; i < 16; ++i) used = (used << 1) | (m_inUse[r * 16 + i] ? 1u : 0u);
    bits.Put(16, used);
  }
  WriteHuffman(bits);
}

void TBzip2Encoder::Sort() {
  const size_t n = m_blockLength;
  const uint8_t* s = m_block.data();
  // Suffixes of a word that is smaller than each of its other rotations sort
  // as its rotations do, so the block is sorted from its least rotation on.
  // The same holds when the block is a power u^m of such a word: rotations
  // that are equal end up side by side, and their last bytes are equal too.
  const size_t start = LeastRotation(s, n);
  m_rotated.resize(n);
  std::memcpy(m_rotated.data(), s + start, n - start);
  std::memcpy(m_rotated.data() + (n - start), s, start);
  m_work.resize(n + 1);
  if (divsufsort(m_rotated.data(), m_work.data(), static_cast<saidx_t>(n)) != 0) throw std::bad_alloc();

  // The block itself is no longer needed: its storage takes the last column.
  uint8_t* last = m_block.data();
  const size_t original = (n - start) % n;  // the rotation that is the block itself
  const uint8_t* w = m_rotated.data();
  for (size_t row = 0; row < n; ++row) {
    const auto at = static_cast<size_t>(m_work[row]);
    if (at == original) m_origin = static_cast<uint32_t>(row);
    last[row] = w[at == 0 ? n - 1 : at - 1];
  }
}

void TBzip2Encoder::MoveToFront() {
  const size_t n = m_blockLength;
  const uint8_t* last = m_block.data();
  std::fill(std::begin(m_inUse), std::end(m_inUse), false);
  for (size_t i = 0; i < n; ++i) m_inUse[last[i]] = true;
  uint8_t index[256];
  m_inUseCount = 0;
  for (int c = 0; c < 256; ++c) {
    if (m_inUse[c]) index[c] = static_cast<uint8_t>(m_inUseCount++);
  }
  const int endOfBlock = m_inUseCount + 1;
  std::fill(std::begin(m_freq), std::end(m_freq), 0u);

  alignas(16) uint8_t list[256];
  for (int i = 0; i < 256; ++i) list[i] = static_cast<uint8_t>(i);
  // At most one symbol per byte and the end of the block.
  int32_t* out = m_work.data();
  size_t zeros = 0;
  // A run of z front hits is z written in base 2 with digits RUNA (1) and RUNB (2).
  auto flushZeros = [&]() {
    if (zeros == 0) return;
    --zeros;
    for (;;) {
      const int32_t digit = (zeros & 1) != 0 ? kRunB : kRunA;
      *out++ = digit;
      ++m_freq[digit];
      if (zeros < 2) break;
      zeros = (zeros - 2) / 2;
    }
    zeros = 0;
  };
  for (size_t i = 0; i < n; ++i) {
    const uint8_t v = index[last[i]];
    if (list[0] == v) {
      ++zeros;
      continue;
    }
    flushZeros();
    const int at = FindInList(list, v);
    std::memmove(list + 1, list, static_cast<size_t>(at));
    list[0] = v;
    const int32_t symbol = at + 1;
    *out++ = symbol;
    ++m_freq[symbol];
  }
  flushZeros();
  *out++ = endOfBlock;
  ++m_freq[endOfBlock];
  m_symbolCount = static_cast<size_t>(out - m_work.data());
}

void TBzip2Encoder::WriteHuffman(TBitWriter& bits) {
  const int alphabet = m_inUseCount + 2;
  const size_t count = m_symbolCount;
  const int32_t* symbols = m_work.data();
  const int tables = count < 200 ? 2 : count < 600 ? 3 : count < 1200 ? 4 : count < 2400 ? 5 : kMaxTables;

  // Start: each table cheap on one band of symbols holding about an equal
  // share of the frequencies, dear elsewhere.
  uint8_t lengths[kMaxTables][kMaxAlphabet];
  {
    size_t remaining = count;
    int first = 0;
    for (int t = 0; t < tables; ++t) {
      const size_t share = remaining / static_cast<size_t>(tables - t);
      size_t taken = 0;
      int last = first - 1;
      while (last < alphabet - 1 && (taken < share || last < first)) taken += m_freq[++last];
      if (t == tables - 1) last = alphabet - 1;
      for (int v = 0; v < alphabet; ++v) lengths[t][v] = (v >= first && v <= last) ? 0 : 15;
      remaining -= std::min(remaining, taken);
      first = last + 1;
    }
  }

  const size_t groups = (count + kGroupSize - 1) / kGroupSize;
  m_selectors.resize(groups);
  uint32_t tableFreq[kMaxTables][kMaxAlphabet];
  for (int round = 0; round < kRefinements; ++round) {
    // Costs of one symbol under every table, side by side for a vector add.
    alignas(16) uint16_t cost[kMaxAlphabet][8] = {};
    for (int t = 0; t < tables; ++t) {
      for (int v = 0; v < alphabet; ++v) cost[v][t] = lengths[t][v];
    }
    std::memset(tableFreq, 0, sizeof(tableFreq));
    for (size_t g = 0; g < groups; ++g) {
      const size_t from = g * kGroupSize;
      const size_t to = std::min(count, from + kGroupSize);
      uint16_t sum[8] = {};
      for (size_t i = from; i < to; ++i) {
        for (int t = 0; t < 8; ++t) sum[t] = static_cast<uint16_t>(sum[t] + cost[symbols[i]][t]);
      }
      int best = 0;
      for (int t = 1; t < tables; ++t) {
        if (sum[t] < sum[best]) best = t;
      }
      m_selectors[g] = static_cast<uint8_t>(best);
      for (size_t i = from; i < to; ++i) ++tableFreq[best][symbols[i]];
    }
    for (int t = 0; t < tables; ++t) MakeCodeLengths(tableFreq[t], alphabet, lengths[t]);
  }

  bits.Put(3, static_cast<uint32_t>(tables));
  bits.Put(15, static_cast<uint32_t>(groups));
  // Selectors, move-to-front coded, each in unary.
  uint8_t order[kMaxTables];
  for (int t = 0; t < kMaxTables; ++t) order[t] = static_cast<uint8_t>(t);
  for (size_t g = 0; g < groups; ++g) {
    const uint8_t table = m_selectors[g];
    int at = 0;
    while (order[at] != table) ++at;
    for (int k = at; k > 0; --k) order[k] = order[k - 1];
    order[0] = table;
    if (at > 0) bits.Put(at, (1u << at) - 1);
    bits.Put(1, 0);
  }
  // Code lengths, each as a step up (10) or down (11) from the previous one.
  uint32_t codes[kMaxTables][kMaxAlphabet];
  for (int t = 0; t < tables; ++t) {
    int current = lengths[t][0];
    bits.Put(5, static_cast<uint32_t>(current));
    for (int v = 0; v < alphabet; ++v) {
      for (; current < lengths[t][v]; ++current) bits.Put(2, 2);
      for (; current > lengths[t][v]; --current) bits.Put(2, 3);
      bits.Put(1, 0);
    }
    // Canonical codes: by length, then by symbol.
    uint32_t next = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
      for (int v = 0; v < alphabet; ++v) {
        if (lengths[t][v] == length) codes[t][v] = next++;
      }
      next <<= 1;
    }
  }
  for (size_t g = 0; g < groups; ++g) {
    const int t = m_selectors[g];
    const size_t to = std::min(count, (g + 1) * kGroupSize);
    for (size_t i = g * kGroupSize; i < to; ++i) bits.Put(lengths[t][symbols[i]], codes[t][symbols[i]]);
  }
}

}  // namespace qb
