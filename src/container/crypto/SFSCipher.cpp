#include "container/crypto/SFSCipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/ripemd.h>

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
