/*
 * Checks hashing, block cipher and checksum primitives against known answers, including continuing
 * a CRC across a split buffer and checksum types the code does not know. `TSFSCipher` is compared
 * with a block-by-block reference of its chaining mode, built from raw AES keyed by `Ripemd256` of
 * the key string. The cipher must also round-trip every length and give the same result batched as
 * one buffer at a time. Password records are checked through make, encode, decode and verify,
 * along with question storage, fresh key material and length limits.
 */
#include <cryptopp/aes.h>
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "StorageTestSupport.h"
#include "container/Checksum.h"
#include "container/SFSError.h"
#include "container/crypto/PasswordRecord.h"
#include "container/crypto/SFSCipher.h"

namespace qb {
namespace {

using test::Hex;

// Views the string's bytes without copying, so the span lives only as long as the string's storage
// does.
std::span<const uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(CryptoVectors, Ripemd256PublishedVectors) {
  auto empty = Ripemd256(Bytes(""));
  EXPECT_EQ(Hex(empty.data(), 32), "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d");
  auto abc = Ripemd256(Bytes("abc"));
  EXPECT_EQ(Hex(abc.data(), 32), "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65");
}

TEST(CryptoVectors, Aes256Fips197) {
  uint8_t key[32], plain[16], out[16];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 16; ++i) plain[i] = static_cast<uint8_t>(i * 0x11);
  CryptoPP::AES::Encryption aes(key, 32);
  aes.ProcessBlock(plain, out);
  EXPECT_EQ(Hex(out, 16), "8ea2b7ca516745bfeafc49904b496089");
}

TEST(CryptoVectors, Crc16Arc) {
  EXPECT_EQ(CRC16Arc(Bytes("123456789")), 0xBB3D);
  // An empty input leaves the initial value 0.
  EXPECT_EQ(CRC16Arc(Bytes("")), 0);
  // Continuing a CRC over a split buffer gives the same value.
  EXPECT_EQ(CRC16Arc(Bytes("6789"), CRC16Arc(Bytes("12345"))), 0xBB3D);
}

TEST(CryptoVectors, XorChecksumCoversWholeWordsOnly) {
  // The two trailing 0xFF bytes are short of a four-byte word and are left out, so the XOR is 1 ^
  // 2 = 3.
  std::vector<uint8_t> data = {1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF};
  EXPECT_EQ(XorChecksum(data), 3u);
  EXPECT_EQ(ComputeChecksum(kChecksumCrc16, data), CRC16Arc(data));
  // For an unknown type (7) the checksum is 0 and any stored value passes, while the XOR type
  // rejects 2 because the real value is 3.
  EXPECT_EQ(ComputeChecksum(7, data), 0u);
  EXPECT_TRUE(VerifyChecksum(7, data, 12345));
  EXPECT_FALSE(VerifyChecksum(kChecksumXor, data, 2));
}

// The chaining mode written out block by block with the library's raw AES, to
// check the cipher (whose deciphering batches every block) against it.
std::vector<uint8_t> ReferenceEncipher(std::string_view keyString, std::vector<uint8_t> buf) {
  // The 32-byte hash of the key string is the AES-256 key, and the first feedback block is the
  // encryption of sixteen 0xFF bytes.
  auto key = Ripemd256(Bytes(keyString));
  CryptoPP::AES::Encryption aes(key.data(), 32);
  uint8_t f[16], ff[16], tmp[16];
  std::memset(ff, 0xFF, 16);
  aes.ProcessBlock(ff, f);
  size_t i = 0;
  // Each full block is XORed with the feedback and encrypted in place. The feedback is then XORed
  // with the ciphertext, so the second block uses E(FF..FF) ^ C1, not C1 alone.
  for (; i + 16 <= buf.size(); i += 16) {
    for (int j = 0; j < 16; ++j) tmp[j] = buf[i + j] ^ f[j];
    aes.ProcessBlock(tmp, &buf[i]);
    for (int j = 0; j < 16; ++j) f[j] ^= buf[i + j];
  }
  // A tail under 16 bytes is XORed with the encryption of the current feedback, so the output
  // keeps the input's length. With 17 bytes, for example, there is one full block and then one
  // XORed byte.
  if (i < buf.size()) {
    aes.ProcessBlock(f, tmp);
    for (size_t j = 0; i + j < buf.size(); ++j) buf[i + j] ^= tmp[j];
  }
  return buf;
}

TEST(PageCipher, MatchesChainingModeAndRoundTripsEveryLength) {
  const std::string key = "page key string";
  TSFSCipher cipher(key);
  // The lengths cover empty, under one block, exactly one block, one byte over, and page-sized
  // buffers.
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 100u, 3584u, 4064u}) {
    std::vector<uint8_t> plain(n);
    std::iota(plain.begin(), plain.end(), 7);
    std::vector<uint8_t> buf = plain;
    cipher.Encipher(buf);
    EXPECT_EQ(buf, ReferenceEncipher(key, plain)) << n;
    // The same object enciphers a second buffer from the initial vector again.
    std::vector<uint8_t> again = plain;
    // A second call must give identical output, so the cipher carries no chaining state from one
    // call to the next.
    cipher.Encipher(again);
    EXPECT_EQ(again, buf) << n;
    cipher.Decipher(buf);
    EXPECT_EQ(buf, plain) << n;
  }
}

TEST(PageCipher, EncipherManyEqualsOneByOne) {
  TSFSCipher cipher("many");
  // More buffers than lanes, of mixed lengths (tails, empty, full pages).
  std::vector<std::vector<uint8_t>> bufs;
  // A linear congruential generator, of which bits 16 and up give each byte, so the inputs repeat
  // from run to run.
  uint32_t seed = 12345;
  for (size_t n : {4064u, 100u, 0u, 16u, 4064u, 33u, 3584u, 4064u, 1u, 4064u, 48u}) {
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    bufs.push_back(std::move(b));
  }
  std::vector<std::vector<uint8_t>> expected = bufs;
  // The expected values are enciphered one at a time on a copy before `EncipherMany` changes
  // `bufs` in place through the spans.
  for (auto& b : expected) cipher.Encipher(b);
  std::vector<std::span<uint8_t>> spans(bufs.begin(), bufs.end());
  cipher.EncipherMany(spans);
  EXPECT_EQ(bufs, expected);
}

// An empty key string throws at construction.
TEST(PageCipher, EmptyKeyIsRefused) { EXPECT_THROW(TSFSCipher(""), ESFSError); }

TEST(PasswordRecordTest, RoundTripWithAndWithoutQuestion) {
  struct Case {
    std::string password, question, answer;
    bool questionStored;
  } cases[] = {
      {"secret", "", "", false},
      {"secret", "Pet's name?", "Rex", true},
      {"secret", "Pet's name?", "", false},  // a question without an answer is not stored
      {std::string(32, 'p'), std::string(100, 'q'), "a", true},
  };
  // Each case is made, encoded to its fixed-size raw form, decoded, and then verified against the
  // decoded record.
  for (const auto& c : cases) {
    TPasswordRecord rec;
    MakePasswordRecord(rec, c.password, c.question, c.answer);
    std::array<uint8_t, kPasswordRecordSize> raw{};
    EncodePasswordRecord(rec, raw);
    TPasswordRecord back = DecodePasswordRecord(raw);
    std::string key;
    EXPECT_TRUE(VerifyPassword(back, c.password, key)) << c.password;
    // The derived page key is `kPageKeySize` characters long and ends with a NUL.
    EXPECT_EQ(key.size(), kPageKeySize);
    EXPECT_EQ(key.back(), '\0');
    // Both a longer password and an empty one must fail.
    EXPECT_FALSE(VerifyPassword(back, c.password + "x", key));
    EXPECT_FALSE(VerifyPassword(back, "", key));
    // When an answer is given, the question is readable, `PasswordCRC` is nonzero, and
    // `StoredPassword` deciphered under a cipher keyed by the answer yields the password up to its
    // first NUL within 32 bytes.
    if (c.questionStored) {
      EXPECT_EQ(ReadQuestion(back), c.question);
      EXPECT_NE(back.PasswordCRC, 0u);
      // The stored password deciphers under the answer.
      auto stored = back.StoredPassword;
      TSFSCipher(c.answer).Decipher(stored);
      EXPECT_EQ(
          std::string(reinterpret_cast<char*>(stored.data()), strnlen(reinterpret_cast<char*>(stored.data()), 32)),
          c.password);
    } else {
      // Without a stored question, the CRC is zero and both `Question` and `StoredPassword` are
      // all zero bytes.
      EXPECT_EQ(back.PasswordCRC, 0u);
      EXPECT_TRUE(std::all_of(back.Question.begin(), back.Question.end(), [](uint8_t b) { return b == 0; }));
      EXPECT_TRUE(
          std::all_of(back.StoredPassword.begin(), back.StoredPassword.end(), [](uint8_t b) { return b == 0; }));
    }
  }
}

// Two records for the same password differ in `EncryptedKey` and in the key they yield, so the key
// is not derived from the password alone.
TEST(PasswordRecordTest, FreshKeyMaterialEachTime) {
  TPasswordRecord a, b;
  MakePasswordRecord(a, "same", "", "");
  MakePasswordRecord(b, "same", "", "");
  EXPECT_NE(a.EncryptedKey, b.EncryptedKey);
  std::string ka, kb;
  EXPECT_TRUE(VerifyPassword(a, "same", ka));
  EXPECT_TRUE(VerifyPassword(b, "same", kb));
  EXPECT_NE(ka, kb);
}

// 33 characters are refused while 32 pass in the round-trip cases, and likewise 101 against 100
// for the question. Both message texts are compared exactly as written.
TEST(PasswordRecordTest, LengthLimits) {
  TPasswordRecord rec;
  try {
    MakePasswordRecord(rec, std::string(33, 'x'), "", "");
    FAIL() << "33 characters accepted";
  } catch (const ESFSError& e) {
    EXPECT_STREQ(e.what(), "Password length should be shorter then 32");
  }
  try {
    MakePasswordRecord(rec, "pw", std::string(101, 'q'), "a");
    FAIL() << "101-character question accepted";
  } catch (const ESFSError& e) {
    EXPECT_STREQ(e.what(), "Question length should be shorter then 100");
  }
}

}  // namespace
}  // namespace qb
