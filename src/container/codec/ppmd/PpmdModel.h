#pragma once

#include <array>
#include <cstdint>

#include "container/codec/ppmd/PpmdRangeCoder.h"
#include "container/codec/ppmd/PpmdSymbolScan.h"
#include "container/codec/ppmd/PpmdUnitArena.h"

namespace qb::ppmd {

// The PPM model of variant G: contexts of order 0..MaxOrder kept in a unit
// arena, binary contexts coded through an adaptive probability table,
// contexts with masked symbols through secondary escape estimation (SEE), and
// a full restart of the model whenever the arena runs out.
//
// One model belongs to one coder object; nothing is shared between models.
class TPpmdModel {
 public:
  static constexpr int kMinOrder = 2;
  static constexpr int kMaxOrder = 16;

  TPpmdModel();
  TPpmdModel(const TPpmdModel&) = delete;
  TPpmdModel& operator=(const TPpmdModel&) = delete;

  // Prepares a fresh model of `order` (kMinOrder..kMaxOrder) over `memoryBytes`
  // of arena, reusing the arena when its size is unchanged.
  // Throws std::bad_alloc when the memory cannot be had.
  void Start(int order, uint32_t memoryBytes);
  // Frees the arena (Start allocates it again).
  void ReleaseMemory() { m_arena.Release(); }

  // Codes one byte. REQUIRES: Start.
  void EncodeByte(TPpmdRangeEncoder& coder, uint8_t byte);
  // Codes the end-of-data mark: an escape out of every context, order 0 included.
  void EncodeEnd(TPpmdRangeEncoder& coder);
  // Decodes one byte; -1 at the end-of-data mark. A damaged stream makes the
  // coder report Damaged() and may yield any value, never a crash.
  int DecodeByte(TPpmdRangeDecoder& coder);

  // How often the model filled its memory and was rebuilt since Start.
  uint32_t RestartCount() const { return m_restarts; }

 private:
  // One symbol of a context: 6 bytes, two per unit.
  struct Symbol {
    uint8_t symbol;
    uint8_t freq;
    uint16_t nextLow;
    uint16_t nextHigh;
    uint32_t Next() const { return nextLow | (uint32_t(nextHigh) << 16); }
    void SetNext(uint32_t offset) {
      nextLow = static_cast<uint16_t>(offset);
      nextHigh = static_cast<uint16_t>(offset >> 16);
    }
  };
  static_assert(sizeof(Symbol) == 6);

  // One context, one unit. A context with one symbol keeps it inline in the
  // bytes of summFreq and stats. `pending` marks a context that only records
  // the text continuation (its inline symbol and successor) and is turned into
  // a real context when the model reaches it.
  struct Context {
    uint8_t lastIndex;  // symbol count - 1
    uint8_t pending;
    uint16_t summFreq;
    uint32_t stats;
    uint32_t suffix;
  };
  static_assert(sizeof(Context) == 12);

  struct SeeContext {
    uint16_t summ;
    uint8_t shift;
    uint8_t count;
  };

  Context* Ctx(uint32_t offset) { return reinterpret_cast<Context*>(m_arena.Base() + offset); }
  Symbol* Syms(uint32_t offset) { return reinterpret_cast<Symbol*>(m_arena.Base() + offset); }
  const uint8_t* Table(const Context* c) { return m_arena.Base() + c->stats; }
  uint32_t OffsetOf(const void* p) { return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - m_arena.Base()); }
  static Symbol* Inline(Context* c) { return reinterpret_cast<Symbol*>(reinterpret_cast<uint8_t*>(c) + 2); }
  Context* SuffixOf(Context* c) { return c->suffix ? Ctx(c->suffix) : nullptr; }
  // The entry of `symbol` in the table of `c`, nullptr when absent.
  // REQUIRES: c has a table (lastIndex != 0).
  Symbol* SymbolOf(Context* c, uint8_t symbol);

  void Restart();
  uint32_t NewContext(uint32_t suffix);
  uint32_t NewChild(uint32_t suffix, Symbol* parentSymbol, const Symbol* first);

  uint16_t& BinaryProbability(Context* c);
  SeeContext* PickSee(Context* c, uint32_t& escapeFreq);
  static uint32_t SeeMean(SeeContext* see);
  static void SeeUpdate(SeeContext* see);

  void EncodeBinary(TPpmdRangeEncoder& coder, Context* c, int sym);
  void EncodeFirst(TPpmdRangeEncoder& coder, Context* c, int sym);
  void EncodeMasked(TPpmdRangeEncoder& coder, Context* c, int sym);
  void DecodeBinary(TPpmdRangeDecoder& coder, Context* c);
  void DecodeFirst(TPpmdRangeDecoder& coder, Context* c);
  void DecodeMasked(TPpmdRangeDecoder& coder, Context* c);

  // Shared by both directions after a symbol was found or escaped.
  void FoundAfterSearch(Context* c, Symbol* s);
  void FoundInMasked(Context* c, Symbol* s);
  void EscapedAll(Context* c);
  void Rescale(Context* c);
  // Moves to the next context after `m_found` was coded.
  void Advance();
  void UpdateModel();
  bool BuildSuccessors(int skip, Symbol* suffixSymbol);

  TPpmdUnitArena m_arena;
  int m_maxOrder = 0;
  uint32_t m_restarts = 0;

  Context* m_minContext = nullptr;
  Context* m_medContext = nullptr;
  Context* m_maxContext = nullptr;
  Symbol* m_found = nullptr;
  int m_orderFall = 0;
  int m_initEsc = 0;
  int m_numMasked = 0;
  uint8_t m_prevSuccess = 0;
  // Symbols of the contexts escaped from while the current byte is coded.
  TSymbolSet m_masked{};

  std::array<std::array<uint16_t, 16>, 128> m_binProb{};
  std::array<std::array<SeeContext, 8>, 43> m_see{};
  SeeContext m_dummySee{};
  std::array<uint8_t, 256> m_ns2BinIndex{};
  std::array<uint8_t, 256> m_ns2SeeIndex{};
};

}  // namespace qb::ppmd
