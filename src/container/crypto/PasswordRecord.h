#pragma once

// The 172-byte password record (docs/media-format.md, "Password record") and the
// operations that make and check it. A protected object (the container, or one
// file) has 32 random bytes of key material; the record stores them enciphered
// under the password, with a CRC-16 that tells whether a password is right.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qb {

inline constexpr size_t kPasswordRecordSize = 172;
inline constexpr size_t kKeyMaterialSize = 32;
inline constexpr size_t kMaxPasswordLength = 32;
inline constexpr size_t kMaxQuestionLength = 100;
// Length of a page key string: the 32 key-material bytes and one zero byte.
inline constexpr size_t kPageKeySize = kKeyMaterialSize + 1;
// The key that hides the control question. It only obscures the question text;
// it protects nothing and is part of the format.
inline constexpr std::string_view kQuestionKey = "Wq7!rT%m2Zx&9pLk$";

struct TPasswordRecord {
  std::array<uint8_t, 32> EncryptedKey{};    // offset 0
  std::array<uint8_t, 32> StoredPassword{};  // offset 32
  uint32_t KeyCRC = 0;                       // offset 64
  uint32_t PasswordCRC = 0;                  // offset 68
  std::array<uint8_t, 100> Question{};       // offset 72

  bool IsZero() const;
};

void EncodePasswordRecord(const TPasswordRecord& rec, std::span<uint8_t, kPasswordRecordSize> out);
TPasswordRecord DecodePasswordRecord(std::span<const uint8_t, kPasswordRecordSize> in);

// Fills `record` with fresh key material (from the OS secure random source)
// enciphered under `password`, and, when both `controlQuestion` and
// `controlAnswer` are non-empty, the hidden question and the password enciphered
// under the answer.
// Throws ESFSError "Password length should be shorter then 32" for a password of
// more than 32 bytes, "Question length should be shorter then 100" for a longer
// question, and "MakePasswordRecord - no secure random source" when the OS has none.
void MakePasswordRecord(TPasswordRecord& record, std::string_view password, std::string_view controlQuestion,
                        std::string_view controlAnswer);

// True when `password` opens `record`. `key` receives the 33-byte page key string
// (key material + one zero byte), also when the check fails (then meaningless).
// An empty password never verifies.
bool VerifyPassword(const TPasswordRecord& record, std::string_view password, std::string& key);

// The control question, up to its first zero byte.
std::string ReadQuestion(const TPasswordRecord& record);

}  // namespace qb
