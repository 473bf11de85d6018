/*
 * Builds, checks, serialises and parses the password record. MakePasswordRecord takes fresh random
 * key material, stores its CRC and its encipherment under the password, and optionally hides the
 * control question and the password. VerifyPassword reverses the encipherment and compares the
 * CRC. Encode and Decode map the fields to fixed offsets, with little-endian CRC words.
 */
#include "container/crypto/PasswordRecord.h"

#include <algorithm>
#include <cstring>

#include "container/Checksum.h"
#include "container/Endian.h"
#include "container/SFSError.h"
#include "container/crypto/SFSCipher.h"
#include "platform/Platform.h"

namespace qb {

namespace {

template <size_t N>
void CopyPadded(std::array<uint8_t, N>& dst, std::string_view text) {
  // Zero-fills, then copies at most N bytes, so text of N bytes or more leaves no terminating
  // zero.
  dst.fill(0);
  std::memcpy(dst.data(), text.data(), std::min(N, text.size()));
}

}  // namespace

bool TPasswordRecord::IsZero() const {
  auto zero = [](const auto& a) { return std::all_of(a.begin(), a.end(), [](uint8_t b) { return b == 0; }); };
  return zero(EncryptedKey) && zero(StoredPassword) && KeyCRC == 0 && PasswordCRC == 0 && zero(Question);
}

void EncodePasswordRecord(const TPasswordRecord& rec, std::span<uint8_t, kPasswordRecordSize> out) {
  uint8_t* p = out.data();
  std::memcpy(p + 0, rec.EncryptedKey.data(), 32);
  std::memcpy(p + 32, rec.StoredPassword.data(), 32);
  le::Store32(p + 64, rec.KeyCRC);
  le::Store32(p + 68, rec.PasswordCRC);
  std::memcpy(p + 72, rec.Question.data(), 100);
}

TPasswordRecord DecodePasswordRecord(std::span<const uint8_t, kPasswordRecordSize> in) {
  const uint8_t* p = in.data();
  TPasswordRecord rec;
  std::memcpy(rec.EncryptedKey.data(), p + 0, 32);
  std::memcpy(rec.StoredPassword.data(), p + 32, 32);
  rec.KeyCRC = le::Load32(p + 64);
  rec.PasswordCRC = le::Load32(p + 68);
  std::memcpy(rec.Question.data(), p + 72, 100);
  return rec;
}

void MakePasswordRecord(TPasswordRecord& record, std::string_view password, std::string_view controlQuestion,
                        std::string_view controlAnswer) {
  if (password.size() > kMaxPasswordLength)
    throw ESFSError("Password length should be shorter then " + std::to_string(kMaxPasswordLength));
  if (controlQuestion.size() > kMaxQuestionLength)
    throw ESFSError("Question length should be shorter then " + std::to_string(kMaxQuestionLength));

  std::array<uint8_t, kKeyMaterialSize> material{};
  if (!platform::SecureRandom(material)) throw ESFSError("MakePasswordRecord - no secure random source");
  record = TPasswordRecord{};
  // The CRC is taken over the plain material, so VerifyPassword can check a deciphered copy
  // against it.
  record.KeyCRC = CRC16Arc(material);
  record.EncryptedKey = material;
  // An empty password reaches TSFSCipher, whose constructor throws ESFSError.
  TSFSCipher(password).Encipher(record.EncryptedKey);
  std::fill(material.begin(), material.end(), 0);

  if (!controlQuestion.empty() && !controlAnswer.empty()) {
    CopyPadded(record.Question, controlQuestion);
    CopyPadded(record.StoredPassword, password);
    TSFSCipher(kQuestionKey).Encipher(record.Question);
    // PasswordCRC covers the zero-padded plain password, taken before it is enciphered under the
    // answer.
    record.PasswordCRC = CRC16Arc(record.StoredPassword);
    TSFSCipher(controlAnswer).Encipher(record.StoredPassword);
  }
}

bool VerifyPassword(const TPasswordRecord& record, std::string_view password, std::string& key) {
  // Checked first because TSFSCipher throws on an empty key string.
  if (password.empty()) return false;
  std::array<uint8_t, kKeyMaterialSize> material = record.EncryptedKey;
  TSFSCipher(password).Decipher(material);
  key.assign(reinterpret_cast<const char*>(material.data()), material.size());
  // The trailing zero makes the page key string kPageKeySize bytes long.
  key.push_back('\0');
  const bool ok = CRC16Arc(material) == record.KeyCRC;
  std::fill(material.begin(), material.end(), 0);
  return ok;
}

std::string ReadQuestion(const TPasswordRecord& record) {
  std::array<uint8_t, 100> question = record.Question;
  TSFSCipher(kQuestionKey).Decipher(question);
  // A question filling all 100 bytes has no zero and is returned whole.
  auto end = std::find(question.begin(), question.end(), 0);
  return std::string(question.begin(), end);
}

}  // namespace qb
