/*
 * Codes bytes with a PPM model kept in a unit arena: EncodeByte/DecodeByte start at m_minContext,
 * code the byte or an escape there (binary contexts through m_binProb, full tables by frequency,
 * masked contexts through SEE), and step down suffix links until the byte is found. Advance then
 * moves to the successor context or calls UpdateModel, which adds the byte to every escaped
 * context and BuildSuccessors, which turns pending contexts into real ones. Coding state (m_found,
 * m_masked, m_numMasked, m_orderFall, m_prevSuccess) passes from one step to the next, so the
 * encoder and decoder must change the model in exactly the same order. When any allocation or
 * lookup fails, Restart rebuilds the initial model.
 */
#include "container/codec/ppmd/PpmdModel.h"

#include <stdexcept>
#include <utility>

// Small helpers on the per-symbol path; the compiler would otherwise keep
// some of them out of line.
#define QB_PPMD_INLINE [[gnu::always_inline]] inline

namespace qb::ppmd {

namespace {

// A symbol whose frequency passes this after an increment makes Rescale halve its context;
// UpdateModel caps growth at fractions of it (124/4 = 31 and 7*124/8 = 108).
constexpr uint32_t kMaxFreq = 124;
// Binary contexts count their symbol up to this frequency.
constexpr uint32_t kBinaryFreqLimit = 128;
// Probabilities of binary contexts are fixed point with this many bits.
constexpr uint32_t kBinBits = 14;
// Binary contexts code their symbol as [0, prob) and the escape as [prob, 16384) of this scale.
constexpr uint32_t kBinScale = 1u << kBinBits;
// On a hit prob gains 128 and loses ProbMean(prob), so it rises towards kBinScale; e.g. 8192
// becomes 8192 + 128 - 64 = 8256.
constexpr uint32_t kProbStep = 128;
// The largest SEE shift; SeeUpdate stops doubling the period there, and m_dummySee starts at it,
// so SeeUpdate never changes it.
constexpr int kSeePeriodBits = 7;

// Restart sets column k of row i of m_binProb to kBinScale - kBinInit[k] / (i + 2), so rows of
// higher counts start nearer kBinScale.
constexpr uint16_t kBinInit[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545, 0x63D1, 0x5D9D,
                                   0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};
// First escape count of a context that grows out of a binary one, by the
// escape probability its binary predecessor had reached.
constexpr uint8_t kEscapeByProbability[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// About prob/128, rounded: (prob + 32) >> 7, e.g. 8192 gives 64.
inline uint32_t ProbMean(uint32_t prob) { return (prob + 32) >> 7; }

}  // namespace

TPpmdModel::TPpmdModel() {
  // Binary column base by the suffix's lastIndex: 0, 2, ... 10 for lastIndex 0..5, 12 below 50, 14
  // above; BinaryProbability adds m_prevSuccess (0 or 1), giving columns 0..15.
  for (int i = 0; i < 256; ++i) {
    m_ns2BinIndex[i] = static_cast<uint8_t>(i < 6 ? 2 * i : (i < 50 ? 12 : 14));
  }
  // SEE row by unmasked count - 1: rows 0..3 one value each, then pairs, fours and eights; 255
  // maps to 16 + (211 >> 3) = 42, the last of the 43 rows of m_see.
  for (int i = 0; i < 256; ++i) {
    int row;
    if (i < 4) {
      row = i;
    } else if (i < 12) {
      row = 4 + ((i - 4) >> 1);
    } else if (i < 44) {
      row = 8 + ((i - 12) >> 2);
    } else {
      row = 16 + ((i - 44) >> 3);
    }
    m_ns2SeeIndex[i] = static_cast<uint8_t>(row);
  }
}

// The order is checked before the arena is touched. m_restarts is cleared only here, so
// RestartCount spans every Restart since Start.
void TPpmdModel::Start(int order, uint32_t memoryBytes) {
  if (order < kMinOrder || order > kMaxOrder) throw std::invalid_argument("bad PPM order");
  m_arena.Provide(memoryBytes);
  m_maxOrder = order;
  m_restarts = 0;
  m_initEsc = 0;
  m_numMasked = 0;
  m_found = nullptr;
  m_dummySee = SeeContext{0, kSeePeriodBits, 0};
  Restart();
}

// Returns 0 when the arena has no unit left; every caller takes 0 as failure and restarts, and 0
// also means "no suffix" to SuffixOf.
uint32_t TPpmdModel::NewContext(uint32_t suffix) {
  const uint32_t offset = m_arena.AllocContext();
  if (offset != 0) {
    Context* c = Ctx(offset);
    c->lastIndex = 0;
    c->pending = 0;
    c->summFreq = 0;
    c->stats = 0;
    c->suffix = suffix;
  }
  return offset;
}

// Links the new context as the successor of parentSymbol and, when given, copies `first` in as its
// inline symbol.
uint32_t TPpmdModel::NewChild(uint32_t suffix, Symbol* parentSymbol, const Symbol* first) {
  const uint32_t offset = NewContext(suffix);
  if (offset != 0) {
    if (first != nullptr) *Inline(Ctx(offset)) = *first;
    parentSymbol->SetNext(offset);
  }
  return offset;
}

void TPpmdModel::Restart() {
  m_arena.Reset();
  m_masked.Clear();
  m_prevSuccess = 0;
  m_orderFall = 1;

  // Order 0 holds every byte value once.
  const uint32_t rootOffset = NewContext(0);
  Context* root = Ctx(rootOffset);
  root->lastIndex = 255;
  // 256 frequencies of 1 plus one.
  root->summFreq = 257;
  // Two 6-byte symbols fit in a unit, so 256 symbols take 128 units.
  root->stats = m_arena.AllocUnits(128);
  Symbol* all = Syms(root->stats);
  for (int i = 0; i < 256; ++i) {
    all[i].symbol = static_cast<uint8_t>(i);
    all[i].freq = 1;
    all[i].SetNext(0);
  }

  // A chain of contexts of order 1..MaxOrder on byte 0; the deepest one is
  // pending and coding starts one order below it.
  uint32_t current = rootOffset;
  Symbol* parent = &all[0];
  // Builds m_maxOrder contexts, each the successor of the inline symbol 0 of the one before; the
  // last gets no inline symbol. With order 4 the chain holds orders 1..4, and coding starts at the
  // order 3 context.
  for (int order = 1;; ++order) {
    current = NewChild(current, parent, nullptr);
    if (order == m_maxOrder) break;
    parent = Inline(Ctx(current));
    parent->symbol = 0;
    parent->freq = 1;
  }
  m_maxContext = Ctx(current);
  m_maxContext->pending = 1;
  m_minContext = m_medContext = Ctx(m_maxContext->suffix);

  // Row i is the inline symbol's freq - 1; dividing by i + 2 gives rows of larger counts a higher
  // starting probability.
  for (uint32_t i = 0; i < 128; ++i) {
    for (uint32_t k = 0; k < 16; ++k) {
      m_binProb[i][k] = static_cast<uint16_t>(kBinScale - kBinInit[k] / (i + 2));
    }
  }
  // Each SEE context starts with shift 3 and summ (4i + 10) << 3, so its first SeeMean is 4i + 10:
  // row 0 has summ 80 and yields 10.
  for (uint32_t i = 0; i < 43; ++i) {
    for (auto& see : m_see[i]) {
      see.shift = kSeePeriodBits - 4;
      see.summ = static_cast<uint16_t>((4 * i + 10) << see.shift);
      see.count = 3;
    }
  }
}

// Checks the first entry, then FindSymbol over the lastIndex entries after it; `at` counts from
// the second entry, hence s + 1 + at.
QB_PPMD_INLINE TPpmdModel::Symbol* TPpmdModel::SymbolOf(Context* c, uint8_t symbol) {
  Symbol* s = Syms(c->stats);
  if (s->symbol == symbol) return s;  // the usual case: no search
  const int at = FindSymbol(Table(c) + sizeof(Symbol), c->lastIndex, symbol);
  return at < 0 ? nullptr : s + 1 + at;
}

// The row is the inline symbol's count (1..128, masked into 0..127) and the column comes from the
// suffix's size and the last outcome. A reference is returned so the coder updates the entry in
// place.
QB_PPMD_INLINE uint16_t& TPpmdModel::BinaryProbability(Context* c) {
  const Symbol* only = Inline(c);
  const Context* suffix = SuffixOf(c);
  const uint32_t column = m_prevSuccess + (suffix ? m_ns2BinIndex[suffix->lastIndex] : 0);
  return m_binProb[(only->freq - 1u) & 127u][column];
}

// Callers only reach a context with more symbols than are masked, so diff is at least 1 and diff -
// 1 indexes m_ns2SeeIndex. Example: count 5, 2 masked, suffix of 10 symbols, summFreq 40: diff 3,
// 3 < 5 adds 1, 40 < 55 adds 2, 2 > 3 fails, so column 3 of row 2.
QB_PPMD_INLINE TPpmdModel::SeeContext* TPpmdModel::PickSee(Context* c, uint32_t& escapeFreq) {
  const int count = c->lastIndex + 1;
  const Context* suffix = SuffixOf(c);
  if (count == 256 || suffix == nullptr) {
    escapeFreq = 1;
    return &m_dummySee;
  }
  const int diff = count - m_numMasked;
  const int suffixCount = suffix->lastIndex + 1;
  const int column =
      (diff < suffixCount - count ? 1 : 0) + (c->summFreq < 11 * count ? 2 : 0) + (m_numMasked > diff ? 4 : 0);
  SeeContext* see = &m_see[m_ns2SeeIndex[diff - 1]][column];
  escapeFreq = SeeMean(see);
  return see;
}

// Takes the mean out of summ (an escape adds it back with the interval); capped to 10 bits and
// never 0. summ 80, shift 3 gives 10 and leaves 70.
QB_PPMD_INLINE uint32_t TPpmdModel::SeeMean(SeeContext* see) {
  uint32_t mean = see->summ >> see->shift;
  see->summ = static_cast<uint16_t>(see->summ - mean);
  mean &= 0x3FF;
  return mean != 0 ? mean : 1;
}

// After count hits, summ doubles as shift grows, keeping the mean, and the next period is 3 << old
// shift: from shift 3 the next period is 24 hits.
QB_PPMD_INLINE void TPpmdModel::SeeUpdate(SeeContext* see) {
  if (see->shift < kSeePeriodBits && --see->count == 0) {
    see->summ = static_cast<uint16_t>(see->summ * 2);
    see->count = static_cast<uint8_t>(3 << see->shift);
    ++see->shift;
  }
}

// ---------------------------------------------------------------------------
// Updates shared by the encoder and the decoder

QB_PPMD_INLINE void TPpmdModel::FoundAfterSearch(Context* c, Symbol* s) {
  // s is never the first entry here, so s[-1] exists; a swap keeps frequent symbols near the front
  // and m_found follows the moved entry.
  s->freq += 4;
  c->summFreq += 4;
  if (s[0].freq > s[-1].freq) {
    std::swap(s[0], s[-1]);
    m_found = s - 1;
    if (m_found->freq > kMaxFreq) Rescale(c);
  } else {
    m_found = s;
  }
}

// The byte is coded, so the mask is cleared for the next one.
QB_PPMD_INLINE void TPpmdModel::FoundInMasked(Context* c, Symbol* s) {
  m_found = s;
  s->freq += 4;
  c->summFreq += 4;
  if (s->freq > kMaxFreq) Rescale(c);
  m_masked.Clear();
}

// The descent loops skip every suffix context with no more symbols than m_numMasked.
QB_PPMD_INLINE void TPpmdModel::EscapedAll(Context* c) {
  const int count = c->lastIndex + 1;
  const Symbol* s = Syms(c->stats);
  for (int i = 0; i < count; ++i) m_masked.Add(s[i].symbol);
  m_numMasked = count;
  m_found = nullptr;
}

// m_found must point into c's table. With orderFall 0, frequencies 128, 2, 1 and summFreq 135:
// m_found (first) gets 132, escape 139 - 135 = 4; halving gives 66, 1, 0; the zero drops, escape
// 5, 2 units shrink to 1, summFreq 67 + 3 = 70.
void TPpmdModel::Rescale(Context* c) {
  Symbol* s = Syms(c->stats);
  const int oldCount = c->lastIndex + 1;
  // With adder 1 a frequency of 1 stays 1; with 0 it becomes 0 and the symbol is removed below.
  const int adder = m_orderFall != 0 ? 1 : 0;

  m_found->freq += 4;
  int escape = c->summFreq + 4;
  int sum = 0;
  for (int i = 0; i < oldCount; ++i) {
    escape -= s[i].freq;
    s[i].freq = static_cast<uint8_t>((s[i].freq + adder) >> 1);
    sum += s[i].freq;
    if (i > 0 && s[i].freq > s[i - 1].freq) {
      // Keep the list ordered by falling frequency (stable).
      const Symbol moving = s[i];
      int j = i;
      do {
        s[j] = s[j - 1];
        --j;
      } while (j > 0 && moving.freq > s[j - 1].freq);
      s[j] = moving;
    }
  }

  int count = oldCount;
  // The table is sorted by falling frequency, so all zeros are at its end.
  if (s[count - 1].freq == 0) {
    int zeros = 1;
    while (zeros < count && s[count - 1 - zeros].freq == 0) ++zeros;
    escape += zeros;
    count -= zeros;
    // One survivor: the context becomes binary, its table is freed and the symbol moves inline
    // with its count halved as often as the escape weight.
    if (count == 1) {
      Symbol only = s[0];
      do {
        only.freq = static_cast<uint8_t>((only.freq + 1) >> 1);
        escape >>= 1;
      } while (escape > 1);
      m_arena.FreeUnits(c->stats, (oldCount + 1) >> 1);
      c->lastIndex = 0;
      m_found = Inline(c);
      *m_found = only;
      return;
    }
    c->lastIndex = static_cast<uint8_t>(count - 1);
    const uint32_t oldUnits = (oldCount + 1) >> 1;
    const uint32_t newUnits = (count + 1) >> 1;
    if (oldUnits != newUnits) c->stats = m_arena.ShrinkUnits(c->stats, oldUnits, newUnits);
  }
  c->summFreq = static_cast<uint16_t>(sum + ((escape + 1) >> 1));
  m_found = Syms(c->stats);
}

// At orderFall 0 a real successor is entered without changing the model; a missing or pending one
// needs UpdateModel.
QB_PPMD_INLINE void TPpmdModel::Advance() {
  const uint32_t next = m_found->Next();
  if (m_orderFall == 0) {
    if (next != 0 && Ctx(next)->pending == 0) {
      m_minContext = m_medContext = Ctx(next);
      return;
    }
  } else if (next != 0) {
    // The successor is where the next byte is coded; its memory is fetched
    // while the model is updated.
    __builtin_prefetch(Ctx(next));
  }
  UpdateModel();
}

void TPpmdModel::UpdateModel() {
  const Symbol fs = *m_found;
  Symbol* suffixSymbol = nullptr;

  // The coded symbol also gains weight in the next shorter context.
  if (fs.freq < kMaxFreq / 4 && m_minContext->suffix != 0) {
    Context* shorter = Ctx(m_minContext->suffix);
    if (shorter->lastIndex != 0) {
      Symbol* s = SymbolOf(shorter, fs.symbol);
      if (s == nullptr) goto restart;
      // Keeps the suffix table sorted when the bumped symbol catches up with its predecessor.
      if (s != Syms(shorter->stats) && s[0].freq >= s[-1].freq) {
        std::swap(s[0], s[-1]);
        --s;
      }
      if (s->freq < 7 * kMaxFreq / 8) {
        s->freq += 2;
        shorter->summFreq += 2;
      }
      suffixSymbol = s;
    } else {
      Symbol* s = Inline(shorter);
      // Inline counts of binary suffixes grow by 1 up to 32.
      if (s->freq < 32) ++s->freq;
      suffixSymbol = s;
    }
  }

  {
    uint32_t successor;
    int skip = 0;
    // Advance sends orderFall 0 here only for a missing or pending successor; BuildSuccessors with
    // skip 2 builds the pending one.
    if (m_orderFall == 0) {
      if (fs.Next() == 0 || !BuildSuccessors(2, nullptr)) goto restart;
      m_minContext = m_medContext = Ctx(fs.Next());
      return;
    }
    // The pending successor is reused once orderFall reaches 0; otherwise a new pending context
    // records what follows.
    if (--m_orderFall == 0) {
      successor = fs.Next();
      skip = 1;
      if (successor == 0) goto restart;
    } else {
      successor = NewContext(0);
      if (successor == 0) goto restart;
      Ctx(successor)->pending = 1;
    }

    // A pending max context holds the coded byte and its successor inline.
    if (m_maxContext->pending) {
      Symbol* s = Inline(m_maxContext);
      s->symbol = fs.symbol;
      s->SetNext(successor);
    }

    // Add the symbol to every context that escaped on the way down.
    const int minCount = m_minContext->lastIndex + 1;
    // The min context's weight outside the coded symbol, less one per symbol, used to size the new
    // entries below.
    const int s0 = m_minContext->summFreq - minCount - (fs.freq - 1);
    // Each context from m_medContext down to, not including, m_minContext escaped this byte; a
    // missing suffix means the chain is broken.
    for (Context* c = m_medContext; c != m_minContext; c = SuffixOf(c)) {
      if (c == nullptr) goto restart;
      const int count = c->lastIndex + 1;
      if (count != 1) {
        // Two symbols per unit: an even count fills its units, so a fifth symbol needs a third
        // unit.
        if ((count & 1) == 0) {
          const uint32_t moved = m_arena.ExpandUnits(c->stats, count >> 1);
          if (moved == 0) goto restart;
          c->stats = moved;
        }
        if (4 * count <= minCount && c->summFreq <= 8 * count) c->summFreq += 2;
        if (2 * count < minCount) c->summFreq++;
      } else {
        // A binary context gets a one-unit table holding its inline symbol (doubled, or 120 when
        // large) and the new one; its escape weight comes from m_initEsc of the last binary
        // escape.
        const uint32_t table = m_arena.AllocUnits(1);
        if (table == 0) goto restart;
        Symbol* first = Syms(table);
        *first = *Inline(c);
        c->stats = table;
        if (first->freq < kMaxFreq / 4 - 1) {
          first->freq = static_cast<uint8_t>(first->freq * 2);
        } else {
          first->freq = kMaxFreq - 4;
        }
        c->summFreq = static_cast<uint16_t>(first->freq + m_initEsc + (minCount > 3 ? 1 : 0));
      }

      // The new symbol's freq follows cf/sf: fs.freq 2, summFreq 10, s0 20 gives cf 64, sf 30; 64
      // < 180, so freq 1 + 1 + 0 = 2 and summFreq becomes 13.
      const uint32_t cf = 2u * fs.freq * (c->summFreq + 6u);
      const uint32_t sf = static_cast<uint32_t>(s0) + c->summFreq;
      uint32_t freq;
      if (cf < 6 * sf) {
        freq = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
        c->summFreq += 3;
      } else {
        freq = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
        c->summFreq = static_cast<uint16_t>(c->summFreq + freq);
      }
      Symbol* added = Syms(c->stats) + count;
      added->symbol = fs.symbol;
      added->freq = static_cast<uint8_t>(freq);
      added->SetNext(successor);
      c->lastIndex = static_cast<uint8_t>(count);
    }

    // A pending successor is built first; one with no successor is linked to `successor` and
    // orderFall grows.
    if (fs.Next() != 0) {
      if (Ctx(fs.Next())->pending && !BuildSuccessors(skip, suffixSymbol)) goto restart;
      m_minContext = Ctx(m_found->Next());
    } else {
      m_found->SetNext(successor);
      ++m_orderFall;
    }
    m_medContext = m_minContext;
    m_maxContext = Ctx(successor);
    return;
  }

restart:
  // Memory is exhausted (or the model is inconsistent): start over from the
  // initial model. The byte just coded is not added to the new model.
  Restart();
  // Counts restarts since Start for RestartCount.
  ++m_restarts;
}

// Walks suffix contexts while their symbol for the coded byte still leads to the pending upBranch,
// then builds real contexts for those symbols below the first real successor found. skip 0
// includes m_found itself, 1 starts with suffixSymbol, 2 starts past the min context.
bool TPpmdModel::BuildSuccessors(int skip, Symbol* suffixSymbol) {
  Context* c = m_minContext;
  const uint32_t upBranch = m_found->Next();
  Symbol* chain[kMaxOrder + 2];
  int n = 0;
  Symbol* s = suffixSymbol;

  if (skip == 0) {
    chain[n++] = m_found;
    if (c->suffix == 0) goto build;
  } else if (skip == 2) {
    c = SuffixOf(c);
    if (c == nullptr) return false;
  }

  if (s != nullptr) {
    c = SuffixOf(c);
    if (c == nullptr) return false;
    if (s->Next() != upBranch) {
      if (s->Next() == 0) return false;
      c = Ctx(s->Next());
      goto build;
    }
    chain[n++] = s;
    if (c->suffix == 0) goto build;
  }

  do {
    c = SuffixOf(c);
    if (c == nullptr) return false;
    if (c->lastIndex != 0) {
      s = SymbolOf(c, m_found->symbol);
      if (s == nullptr) return false;
    } else {
      s = Inline(c);
    }
    if (s->Next() != upBranch) {
      if (s->Next() == 0) return false;
      c = Ctx(s->Next());
      break;
    }
    // chain holds at most kMaxOrder + 2 entries; a longer walk counts as inconsistent.
    if (n == kMaxOrder + 2) return false;
    chain[n++] = s;
  } while (c->suffix != 0);

build:
  // up is the byte stored in the pending context; each new context starts with it, its count
  // estimated from c. Example: cf 3, s0 10 gives 6 <= 10 and 15 > 10, so 2; cf 10, s0 5 gives 1 +
  // 34 / 10 = 4.
  Symbol* up = Inline(Ctx(upBranch));
  if (c->lastIndex != 0) {
    s = SymbolOf(c, up->symbol);
    if (s == nullptr) return false;
    const int cf = s->freq - 1;
    const int s0 = c->summFreq - c->lastIndex - 1 - cf;
    if (2 * cf <= s0) {
      up->freq = 5 * cf > s0 ? 2 : 1;
    } else {
      // A non-positive remainder would divide by zero; the caller restarts instead.
      if (s0 <= 0) return false;
      up->freq = static_cast<uint8_t>(1 + (2 * cf + 3 * s0 - 1) / (2 * s0));
    }
  } else {
    up->freq = Inline(c)->freq;
  }

  // Built from shortest to longest, so each new context's suffix is the one made just before.
  for (int i = n - 1; i >= 0; --i) {
    const uint32_t child = NewChild(OffsetOf(c), chain[i], up);
    if (child == 0) return false;
    c = Ctx(child);
  }
  // At orderFall 0 the pending branch itself becomes a real binary context keeping up as its
  // inline symbol.
  if (m_orderFall == 0) {
    Context* branch = Ctx(upBranch);
    branch->lastIndex = 0;
    branch->pending = 0;
    branch->suffix = OffsetOf(c);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Encoding

void TPpmdModel::EncodeBinary(TPpmdRangeEncoder& coder, Context* c, int sym) {
  // sym -1 (end mark) never matches, so it always escapes.
  Symbol* only = Inline(c);
  uint16_t& prob = BinaryProbability(c);
  if (only->symbol == sym) {
    coder.Encode(0, prob, kBinScale);
    m_found = only;
    if (only->freq < kBinaryFreqLimit) ++only->freq;
    prob = static_cast<uint16_t>(prob + kProbStep - ProbMean(prob));
    m_prevSuccess = 1;
  } else {
    coder.Encode(prob, kBinScale - prob, kBinScale);
    prob = static_cast<uint16_t>(prob - ProbMean(prob));
    // prob < 16384, so prob >> 10 is 0..15.
    m_initEsc = kEscapeByProbability[prob >> 10];
    m_numMasked = 1;
    m_masked.Add(only->symbol);
    m_prevSuccess = 0;
    m_found = nullptr;
  }
}

// The first entry needs no search; m_prevSuccess is set when it holds more than half of summFreq.
void TPpmdModel::EncodeFirst(TPpmdRangeEncoder& coder, Context* c, int sym) {
  Symbol* s = Syms(c->stats);
  const uint32_t total = c->summFreq;
  if (s->symbol == sym) {
    coder.Encode(0, s->freq, total);
    m_prevSuccess = 2u * s->freq > total ? 1 : 0;
    m_found = s;
    s->freq += 4;
    c->summFreq += 4;
    if (s->freq > kMaxFreq) Rescale(c);
    return;
  }
  m_prevSuccess = 0;
  // The rest of the table; the end mark (-1) is in no table.
  const uint8_t* rest = Table(c) + sizeof(Symbol);
  const TScanSum r = sym >= 0 ? SumUntil(rest, c->lastIndex, static_cast<uint8_t>(sym))
                              : TScanSum{0, ScanSymbols(rest, c->lastIndex, nullptr, -1).total, -1};
  const uint32_t low = s->freq + r.low;
  if (r.index >= 0) {
    s += 1 + r.index;
    coder.Encode(low, s->freq, total);
    FoundAfterSearch(c, s);
    return;
  }
  // The escape takes everything after the last symbol: [low, summFreq).
  coder.Encode(low, total - low, total);
  EscapedAll(c);
}

void TPpmdModel::EncodeMasked(TPpmdRangeEncoder& coder, Context* c, int sym) {
  uint32_t escape;
  SeeContext* see = PickSee(c, escape);
  // Only unmasked symbols count in `total`; the escape weight comes from SEE.
  const TScanSum r = ScanSymbols(Table(c), c->lastIndex + 1, &m_masked, sym);
  const uint32_t total = r.total;
  const uint32_t low = r.low;
  Symbol* hit = r.index >= 0 ? Syms(c->stats) + r.index : nullptr;
  if (hit != nullptr) {
    coder.Encode(low, hit->freq, total + escape);
    SeeUpdate(see);
    FoundInMasked(c, hit);
  } else {
    coder.Encode(total, escape, total + escape);
    // An escape raises the SEE estimate by the whole scale; a hit keeps the mean removed by
    // SeeMean.
    see->summ = static_cast<uint16_t>(see->summ + total + escape);
    EscapedAll(c);
  }
}

// Order 0 holds every byte, so the descent always ends with m_found set; a missing suffix means
// the model is broken.
void TPpmdModel::EncodeByte(TPpmdRangeEncoder& coder, uint8_t byte) {
  Context* c = m_minContext;
  if (c->lastIndex != 0) {
    EncodeFirst(coder, c, byte);
  } else {
    EncodeBinary(coder, c, byte);
  }
  while (m_found == nullptr) {
    do {
      ++m_orderFall;
      c = SuffixOf(c);
      if (c == nullptr) throw std::logic_error("PPM model lost a symbol of order 0");
    } while (c->lastIndex + 1 <= m_numMasked);
    m_minContext = c;
    EncodeMasked(coder, c, byte);
  }
  Advance();
}

// Escapes through every context down to order 0 and returns without advancing the model;
// DecodeByte returns -1 at the same point.
void TPpmdModel::EncodeEnd(TPpmdRangeEncoder& coder) {
  Context* c = m_minContext;
  if (c->lastIndex != 0) {
    EncodeFirst(coder, c, -1);
  } else {
    EncodeBinary(coder, c, -1);
  }
  for (;;) {
    do {
      ++m_orderFall;
      c = SuffixOf(c);
      if (c == nullptr) return;
    } while (c->lastIndex + 1 <= m_numMasked);
    m_minContext = c;
    EncodeMasked(coder, c, -1);
  }
}

// ---------------------------------------------------------------------------
// Decoding

void TPpmdModel::DecodeBinary(TPpmdRangeDecoder& coder, Context* c) {
  Symbol* only = Inline(c);
  uint16_t& prob = BinaryProbability(c);
  // Count below prob is the symbol's interval, as EncodeBinary coded it.
  if (coder.Count(kBinScale) < prob) {
    coder.Decode(0, prob);
    m_found = only;
    if (only->freq < kBinaryFreqLimit) ++only->freq;
    prob = static_cast<uint16_t>(prob + kProbStep - ProbMean(prob));
    m_prevSuccess = 1;
  } else {
    coder.Decode(prob, kBinScale - prob);
    prob = static_cast<uint16_t>(prob - ProbMean(prob));
    m_initEsc = kEscapeByProbability[prob >> 10];
    m_numMasked = 1;
    m_masked.Add(only->symbol);
    m_prevSuccess = 0;
    m_found = nullptr;
  }
}

void TPpmdModel::DecodeFirst(TPpmdRangeDecoder& coder, Context* c) {
  Symbol* s = Syms(c->stats);
  const uint32_t total = c->summFreq;
  const uint32_t target = coder.Count(total);
  uint32_t high = s->freq;
  if (target < high) {
    coder.Decode(0, high);
    m_prevSuccess = 2u * high > total ? 1 : 0;
    m_found = s;
    s->freq += 4;
    c->summFreq += 4;
    if (s->freq > kMaxFreq) Rescale(c);
    return;
  }
  m_prevSuccess = 0;
  // Finds the entry whose cumulative range holds target - high among the entries after the first.
  const TScanSum r = LocateSymbol(Table(c) + sizeof(Symbol), c->lastIndex, nullptr, target - high);
  if (r.index >= 0) {
    s += 1 + r.index;
    coder.Decode(high + r.low, s->freq);
    FoundAfterSearch(c, s);
    return;
  }
  high += r.low;
  // On damage target can lie past summFreq; a size of 0 makes Decode mark the stream damaged.
  coder.Decode(high, high < total ? total - high : 0);
  EscapedAll(c);
}

void TPpmdModel::DecodeMasked(TPpmdRangeDecoder& coder, Context* c) {
  uint32_t escape;
  SeeContext* see = PickSee(c, escape);
  uint16_t groups[kMaxGroups];
  // Group sums of unmasked frequencies let LocateInGroups skip whole groups while searching.
  const uint32_t total = SumGroups(Table(c), c->lastIndex + 1, &m_masked, groups);
  const uint32_t scale = total + escape;
  const uint32_t target = coder.Count(scale);
  // Frequencies are at least 1, so a target below the total always names a symbol.
  const TScanSum r =
      target < total ? LocateInGroups(Table(c), c->lastIndex + 1, &m_masked, groups, target) : TScanSum{0, 0, -1};
  if (r.index >= 0) {
    Symbol* s = Syms(c->stats) + r.index;
    coder.Decode(r.low, s->freq);
    SeeUpdate(see);
    FoundInMasked(c, s);
  } else {
    coder.Decode(total, escape);
    // scale equals the encoder's total + escape, keeping both SEE states equal.
    see->summ = static_cast<uint16_t>(see->summ + scale);
    EscapedAll(c);
  }
}

int TPpmdModel::DecodeByte(TPpmdRangeDecoder& coder) {
  Context* c = m_minContext;
  if (c->lastIndex != 0) {
    DecodeFirst(coder, c);
  } else {
    DecodeBinary(coder, c);
  }
  while (m_found == nullptr) {
    do {
      ++m_orderFall;
      c = SuffixOf(c);
      // No suffix left: the end mark, or a damaged stream reported by the coder.
      if (c == nullptr) return -1;
    } while (c->lastIndex + 1 <= m_numMasked);
    m_minContext = c;
    DecodeMasked(coder, c);
  }
  const int byte = m_found->symbol;
  Advance();
  return byte;
}

}  // namespace qb::ppmd
