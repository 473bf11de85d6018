#include "container/crypto/SFSCipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/ripemd.h>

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

}  // namespace

struct TSFSCipher::Schedules {
  CryptoPP::AES::Encryption encryption;
  CryptoPP::AES::Decryption decryption;
};

std::array<uint8_t, 32> Ripemd256(std::span<const uint8_t> data) {
  std::array<uint8_t, 32> digest{};
  CryptoPP::RIPEMD256 hash;
  hash.CalculateDigest(digest.data(), data.data(), data.size());
  return digest;
}

TSFSCipher::TSFSCipher(std::string_view keyString) {
  if (keyString.empty())
    throw ESFSError("TSFSCipher.Create - cipher is not initialized: empty key string.");
  auto key = Ripemd256({reinterpret_cast<const uint8_t*>(keyString.data()), keyString.size()});
  try {
    m_schedules = std::make_unique<Schedules>();
    m_schedules->encryption.SetKey(key.data(), key.size());
    m_schedules->decryption.SetKey(key.data(), key.size());
  } catch (const CryptoPP::Exception& e) {
    throw ESFSError(std::string("TSFSCipher.Create - ") + e.what());
  }
  std::array<uint8_t, kBlock> ones;
  ones.fill(0xFF);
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
  if (left > 0) {
    m_schedules->encryption.ProcessBlock(feedback, tmp);
    XorInto(p, tmp, left);
  }
}

void TSFSCipher::EncipherMany(std::span<const std::span<uint8_t>> buffers) const {
  constexpr size_t kLanes = 8;  // enough independent blocks to fill the AES pipeline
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
        if ((b + 1) * kBlock > buffers[base + j].size()) continue;
        std::memcpy(in + n * kBlock, buffers[base + j].data() + b * kBlock, kBlock);
        std::memcpy(chain + n * kBlock, feedback[j], kBlock);
        lane[n++] = j;
      }
      // out = E(in ^ chain) for every lane at once.
      m_schedules->encryption.AdvancedProcessBlocks(in, chain, out, n * kBlock,
                                                    CryptoPP::BlockTransformation::BT_XorInput);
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
    chain.resize(full);
    for (size_t off = 0; off < full; off += kBlock) {
      std::memcpy(chain.data() + off, feedback, kBlock);
      XorInto(feedback, buffer.data() + off, kBlock);
    }
    m_schedules->decryption.AdvancedProcessBlocks(buffer.data(), chain.data(), buffer.data(), full, 0);
  }
  if (tail > 0) {
    uint8_t stream[kBlock];
    m_schedules->encryption.ProcessBlock(feedback, stream);
    XorInto(buffer.data() + full, stream, tail);
  }
}

}  // namespace qb
