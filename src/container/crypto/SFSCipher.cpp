/*
 * Implements a block-chained AES-256 cipher keyed by the RIPEMD-256 digest of a key string. It
 * uses Crypto++ schedules and, on x86-64 with AES instructions, its own AES-NI round keys. Each
 * full block is enciphered as E(P ^ F), where F is the IV XORed with every earlier ciphertext
 * block, and a partial tail is XORed with E(F). The IV is the encryption of an all-0xFF block
 * under the same key. Encipher runs one buffer in sequence, EncipherMany interleaves up to eight
 * independent buffers per batch, and Decipher handles all blocks at once because every F comes
 * from ciphertext.
 */
#include "container/crypto/SFSCipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/ripemd.h>
#if defined(__x86_64__)
#include <immintrin.h>
#define QB_HAVE_AESNI 1
#endif

#include <algorithm>
#include <cstring>
#include <vector>

#include "container/SFSError.h"

namespace qb {

namespace {

constexpr size_t kBlock = 16;

void XorInto(uint8_t* dst, const uint8_t* src, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] ^= src[i];
}

#ifdef QB_HAVE_AESNI
// AES-256 with the processor's AES instructions, for the many-buffer path.
// The round keys come from the standard key expansion, done with the key
// generation assist instruction.
#define QB_AESNI __attribute__((target("aes,sse4.1")))

// x ^ (x << 32) ^ (x << 64) ^ (x << 96): every key word folded into the ones after it.
QB_AESNI __m128i FoldWords(__m128i x) {
  __m128i t = _mm_slli_si128(x, 4);
  x = _mm_xor_si128(x, t);
  t = _mm_slli_si128(t, 4);
  x = _mm_xor_si128(x, t);
  t = _mm_slli_si128(t, 4);
  return _mm_xor_si128(x, t);
}

// Even round keys are the folded key from two steps back XORed with word 3 of the assist, which
// holds the rotated, substituted last word and the round constant.
QB_AESNI __m128i ExpandEven(__m128i prev, __m128i assist) {
  return _mm_xor_si128(FoldWords(prev), _mm_shuffle_epi32(assist, 0xFF));
}

// Odd round keys use word 2 of an assist with round constant 0, which substitutes without
// rotating, as AES-256 does for every second key.
QB_AESNI __m128i ExpandOdd(__m128i even, __m128i prev) {
  return _mm_xor_si128(FoldWords(prev), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(even, 0x00), 0xAA));
}

QB_AESNI void ExpandKey256(const uint8_t* key, __m128i (&rk)[15]) {
  rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  rk[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
#define QB_EXPAND(i, rcon)                                                   \
  rk[i] = ExpandEven(rk[i - 2], _mm_aeskeygenassist_si128(rk[i - 1], rcon)); \
  if (i + 1 < 15) rk[i + 1] = ExpandOdd(rk[i], rk[i - 1]);
  // Round constants 0x01..0x40 are those of the AES-256 key schedule; i + 1 < 15 holds at every
  // use here.
  QB_EXPAND(2, 0x01)
  QB_EXPAND(4, 0x02)
  QB_EXPAND(6, 0x04)
  QB_EXPAND(8, 0x08)
  QB_EXPAND(10, 0x10)
  QB_EXPAND(12, 0x20)
  rk[14] = ExpandEven(rk[12], _mm_aeskeygenassist_si128(rk[13], 0x40));
#undef QB_EXPAND
}

// AES-256: initial key XOR, 13 full rounds and a final round.
QB_AESNI __m128i EncryptOne(const __m128i (&rk)[15], __m128i x) {
  x = _mm_xor_si128(x, rk[0]);
  for (int r = 1; r < 14; ++r) x = _mm_aesenc_si128(x, rk[r]);
  return _mm_aesenclast_si128(x, rk[14]);
}

// The chaining of TSFSCipher::Encipher over up to eight buffers at once: the
// rounds of the lanes interleave, which keeps the AES unit busy.
QB_AESNI void EncipherLanes(const __m128i (&rk)[15], const uint8_t* iv, std::span<const std::span<uint8_t>> buffers) {
  // Lanes past buffers.size(), and lanes whose buffer has run out of blocks, get zero input; their
  // rounds are computed but never stored.
  constexpr size_t kLanes = 8;
  const __m128i start = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  __m128i feedback[kLanes];
  size_t blocks[kLanes] = {};
  size_t maxBlocks = 0;
  const size_t lanes = buffers.size();
  for (size_t j = 0; j < kLanes; ++j) {
    feedback[j] = start;
    if (j < lanes) blocks[j] = buffers[j].size() / kBlock;
    maxBlocks = std::max(maxBlocks, blocks[j]);
  }
  for (size_t b = 0; b < maxBlocks; ++b) {
    __m128i x[kLanes];
    for (size_t j = 0; j < kLanes; ++j) {
      const __m128i in = b < blocks[j]
                             ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffers[j].data() + b * kBlock))
                             : _mm_setzero_si128();
      x[j] = _mm_xor_si128(_mm_xor_si128(in, feedback[j]), rk[0]);
    }
    for (int r = 1; r < 14; ++r)
      for (size_t j = 0; j < kLanes; ++j) x[j] = _mm_aesenc_si128(x[j], rk[r]);
    for (size_t j = 0; j < kLanes; ++j) {
      if (b >= blocks[j]) continue;
      const __m128i out = _mm_aesenclast_si128(x[j], rk[14]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(buffers[j].data() + b * kBlock), out);
      feedback[j] = _mm_xor_si128(feedback[j], out);
    }
  }
  // A tail is XORed with E(final feedback) of its lane, as in Encipher.
  for (size_t j = 0; j < lanes; ++j) {
    const size_t tail = buffers[j].size() % kBlock;
    if (tail == 0) continue;
    alignas(16) uint8_t stream[kBlock];
    _mm_store_si128(reinterpret_cast<__m128i*>(stream), EncryptOne(rk, feedback[j]));
    XorInto(buffers[j].data() + buffers[j].size() - tail, stream, tail);
  }
}

bool HaveAesInstructions() {
  // Checked once; QB_AESNI code needs both features.
  static const bool have = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  return have;
}
#endif

}  // namespace

struct TSFSCipher::Schedules {
  CryptoPP::AES::Encryption encryption;
  CryptoPP::AES::Decryption decryption;
#ifdef QB_HAVE_AESNI
  bool aesni = false;
  __m128i roundKeys[15];
  // Volatile writes keep the zeroing of the round keys from being dropped as dead stores.
  ~Schedules() {
    volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(roundKeys);
    for (size_t i = 0; i < sizeof roundKeys; ++i) p[i] = 0;
  }
#endif
};

std::array<uint8_t, 32> Ripemd256(std::span<const uint8_t> data) {
  std::array<uint8_t, 32> digest{};
  CryptoPP::RIPEMD256 hash;
  hash.CalculateDigest(digest.data(), data.data(), data.size());
  return digest;
}

TSFSCipher::TSFSCipher(std::string_view keyString) {
  if (keyString.empty()) throw ESFSError("TSFSCipher.Create - cipher is not initialized: empty key string.");
  // The 32-byte digest is the AES-256 key for both schedules.
  auto key = Ripemd256({reinterpret_cast<const uint8_t*>(keyString.data()), keyString.size()});
  try {
    m_schedules = std::make_unique<Schedules>();
    m_schedules->encryption.SetKey(key.data(), key.size());
    m_schedules->decryption.SetKey(key.data(), key.size());
#ifdef QB_HAVE_AESNI
    if (HaveAesInstructions()) {
      ExpandKey256(key.data(), m_schedules->roundKeys);
      m_schedules->aesni = true;
    }
#endif
  } catch (const CryptoPP::Exception& e) {
    // Crypto++ failures surface as ESFSError carrying its message.
    throw ESFSError(std::string("TSFSCipher.Create - ") + e.what());
  }
  std::array<uint8_t, kBlock> ones;
  ones.fill(0xFF);
  // IV = E(sixteen 0xFF bytes) under this key, so it changes with the key string.
  m_schedules->encryption.ProcessBlock(ones.data(), m_iv.data());
  std::memset(key.data(), 0, key.size());
}

TSFSCipher::~TSFSCipher() = default;

void TSFSCipher::Encipher(std::span<uint8_t> buffer) const {
  uint8_t feedback[kBlock];
  std::memcpy(feedback, m_iv.data(), kBlock);
  uint8_t* p = buffer.data();
  size_t left = buffer.size();
  uint8_t tmp[kBlock];
  // C = E(P ^ F); F = C ^ F. Each block needs the previous one: sequential.
  for (; left >= kBlock; p += kBlock, left -= kBlock) {
    for (size_t i = 0; i < kBlock; ++i) tmp[i] = p[i] ^ feedback[i];
    m_schedules->encryption.ProcessBlock(tmp, p);
    XorInto(feedback, p, kBlock);
  }
  // Tail bytes, for example 4 of a 20-byte buffer, are XORed with E(F) after the last full block;
  // a buffer shorter than 16 bytes uses E(IV).
  if (left > 0) {
    m_schedules->encryption.ProcessBlock(feedback, tmp);
    XorInto(p, tmp, left);
  }
}

void TSFSCipher::EncipherMany(std::span<const std::span<uint8_t>> buffers) const {
  constexpr size_t kLanes = 8;  // enough independent blocks to fill the AES pipeline
#ifdef QB_HAVE_AESNI
  // Every lane starts from the IV, so each buffer in a batch of up to eight gets the bytes
  // Encipher would give it alone.
  if (m_schedules->aesni) {
    for (size_t base = 0; base < buffers.size(); base += kLanes)
      EncipherLanes(m_schedules->roundKeys, m_iv.data(),
                    buffers.subspan(base, std::min(kLanes, buffers.size() - base)));
    return;
  }
#endif
  for (size_t base = 0; base < buffers.size(); base += kLanes) {
    const size_t lanes = std::min(kLanes, buffers.size() - base);
    uint8_t feedback[kLanes][kBlock];
    uint8_t in[kLanes * kBlock], chain[kLanes * kBlock], out[kLanes * kBlock];
    size_t lane[kLanes];
    size_t maxBlocks = 0;
    for (size_t j = 0; j < lanes; ++j) {
      std::memcpy(feedback[j], m_iv.data(), kBlock);
      maxBlocks = std::max(maxBlocks, buffers[base + j].size() / kBlock);
    }
    for (size_t b = 0; b < maxBlocks; ++b) {
      size_t n = 0;
      for (size_t j = 0; j < lanes; ++j) {
        // Only lanes that still have a full block b take part; n counts them, and lane maps batch
        // positions back to buffers.
        if ((b + 1) * kBlock > buffers[base + j].size()) continue;
        std::memcpy(in + n * kBlock, buffers[base + j].data() + b * kBlock, kBlock);
        std::memcpy(chain + n * kBlock, feedback[j], kBlock);
        lane[n++] = j;
      }
      // out = E(in ^ chain) for every lane at once.
      m_schedules->encryption.AdvancedProcessBlocks(in, chain, out, n * kBlock,
                                                    CryptoPP::BlockTransformation::BT_XorInput);
      // Scatters the results back and folds each ciphertext block into its lane's feedback.
      for (size_t k = 0; k < n; ++k) {
        const size_t j = lane[k];
        std::memcpy(buffers[base + j].data() + b * kBlock, out + k * kBlock, kBlock);
        XorInto(feedback[j], out + k * kBlock, kBlock);
      }
    }
    for (size_t j = 0; j < lanes; ++j) {
      std::span<uint8_t> buf = buffers[base + j];
      const size_t tail = buf.size() % kBlock;
      if (tail == 0) continue;
      uint8_t stream[kBlock];
      m_schedules->encryption.ProcessBlock(feedback[j], stream);
      XorInto(buf.data() + buf.size() - tail, stream, tail);
    }
  }
}

void TSFSCipher::Decipher(std::span<uint8_t> buffer) const {
  const size_t full = buffer.size() / kBlock * kBlock;
  const size_t tail = buffer.size() - full;
  uint8_t feedback[kBlock];
  std::memcpy(feedback, m_iv.data(), kBlock);
  if (full > 0) {
    // F(i) = IV ^ C(0) ^ ... ^ C(i-1) is known from the ciphertext, so every block
    // goes through AES at once: P(i) = D(C(i)) ^ F(i).
    thread_local std::vector<uint8_t> chain;
    // The thread_local buffer is reused across calls, is not shared between threads, and keeps the
    // size of the largest buffer seen.
    chain.resize(full);
    // chain must be built before the in-place call overwrites the ciphertext it comes from.
    for (size_t off = 0; off < full; off += kBlock) {
      std::memcpy(chain.data() + off, feedback, kBlock);
      XorInto(feedback, buffer.data() + off, kBlock);
    }
    // Passing chain as the XOR blocks makes Crypto++ output D(C) ^ F for every block.
    m_schedules->decryption.AdvancedProcessBlocks(buffer.data(), chain.data(), buffer.data(), full, 0);
  }
  if (tail > 0) {
    uint8_t stream[kBlock];
    // The tail uses the encryption schedule, matching the E(F) keystream of Encipher.
    m_schedules->encryption.ProcessBlock(feedback, stream);
    XorInto(buffer.data() + full, stream, tail);
  }
}

}  // namespace qb
