#include "model/MediaKey.h"

#include <sodium.h>

#include <charconv>
#include <stdexcept>
#include <vector>

namespace qb {

namespace {

constexpr std::string_view kPrefix = "qb-kdf:argon2id:v=19:";
constexpr uint32_t kMemoryKiB = 64 * 1024;
constexpr uint32_t kPasses = 3;
constexpr size_t kDerivedBytes = 24;  // 32 characters of base64url
constexpr int kBase64 = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

void Init() {
  if (sodium_init() < 0) throw std::runtime_error("the cryptography library could not start");
}

std::string Base64(const uint8_t* data, size_t size) {
  std::string out(sodium_base64_encoded_len(size, kBase64), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, kBase64);
  out.resize(out.find('\0'));
  return out;
}

// "name=value:" at the front of `text`, the value a decimal within [low, high].
bool TakeNumber(std::string_view& text, std::string_view name, uint64_t low, uint64_t high, uint32_t& value) {
  if (text.substr(0, name.size()) != name) return false;
  text.remove_prefix(name.size());
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end == text.data() || end == text.data() + text.size() || *end != ':') return false;
  if (v < low || v > high) return false;
  value = static_cast<uint32_t>(v);
  text.remove_prefix(static_cast<size_t>(end - text.data()) + 1);
  return true;
}

}  // namespace

TMediaKdf NewMediaKdf() {
  Init();
  TMediaKdf kdf;
  kdf.MemoryKiB = kMemoryKiB;
  kdf.Passes = kPasses;
  randombytes_buf(kdf.Salt.data(), kdf.Salt.size());
  return kdf;
}

std::string KdfQuestion(const TMediaKdf& kdf) {
  Init();
  return std::string(kPrefix) + "m=" + std::to_string(kdf.MemoryKiB) + ":t=" + std::to_string(kdf.Passes) +
         ":p=1:" + Base64(kdf.Salt.data(), kdf.Salt.size());
}

std::optional<TMediaKdf> ParseKdfQuestion(std::string_view question) {
  if (question.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  question.remove_prefix(kPrefix.size());
  TMediaKdf kdf;
  uint32_t lanes = 0;
  // The bounds keep a crafted question from asking for more than 4 GiB or for
  // hours of work before the password is even checked.
  if (!TakeNumber(question, "m=", 8, 4u * 1024 * 1024, kdf.MemoryKiB) ||
      !TakeNumber(question, "t=", 1, 64, kdf.Passes) || !TakeNumber(question, "p=", 1, 1, lanes))
    return std::nullopt;
  Init();
  size_t got = 0;
  if (sodium_base642bin(kdf.Salt.data(), kdf.Salt.size(), question.data(), question.size(), nullptr, &got, nullptr,
                        kBase64) != 0 ||
      got != kdf.Salt.size())
    return std::nullopt;
  return kdf;
}

std::string DeriveMediaPassword(std::string_view jobPassword, const TMediaKdf& kdf) {
  Init();
  std::array<uint8_t, kDerivedBytes> key{};
  if (crypto_pwhash(key.data(), key.size(), jobPassword.data(), jobPassword.size(), kdf.Salt.data(), kdf.Passes,
                    static_cast<size_t>(kdf.MemoryKiB) * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("the media key could not be derived (not enough memory?)");
  std::string password = Base64(key.data(), key.size());
  sodium_memzero(key.data(), key.size());
  return password;
}

std::string MakePasswordVerifier(std::string_view password) {
  Init();
  std::vector<char> out(crypto_pwhash_STRBYTES, '\0');
  if (crypto_pwhash_str_alg(out.data(), password.data(), password.size(), kPasses,
                            static_cast<size_t>(kMemoryKiB) * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("the password verifier could not be made (not enough memory?)");
  return std::string(out.data());
}

bool CheckPasswordVerifier(const std::string& verifier, std::string_view password) {
  if (!IsPasswordVerifier(verifier)) return false;
  Init();
  return crypto_pwhash_str_verify(verifier.c_str(), password.data(), password.size()) == 0;
}

bool IsPasswordVerifier(std::string_view text) { return text.substr(0, 10) == "$argon2id$"; }

std::string RandomSecret() {
  Init();
  std::array<uint8_t, kDerivedBytes> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string out = Base64(bytes.data(), bytes.size());
  sodium_memzero(bytes.data(), bytes.size());
  return out;
}

void WipeSecret(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace qb
