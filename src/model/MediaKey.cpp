/*
 * Derives container passwords and password verifiers from a job password with libsodium. JobKey
 * runs Argon2id over the password, job salt and costs, and keeps recent results in a mutex-guarded
 * cache. KeyedHash keys a generic hash with that job key under one of two contexts: one, with the
 * media salt, gives a media file's password and the other gives a verifier's check. The verifier
 * and control-question texts are built and parsed here, and the costs are bounded before any
 * derivation runs.
 */
#include "model/MediaKey.h"

#include <sodium.h>

#include <charconv>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace qb {

namespace {

constexpr std::string_view kQuestionPrefix = "qb-kdf:argon2id:v=19:";
constexpr std::string_view kVerifierPrefix = "$qb-argon2id$v=19$";
constexpr uint32_t kMemoryKiB = 64 * 1024;
constexpr uint32_t kPasses = 3;
constexpr size_t kDerivedBytes = 24;  // 32 characters of base64url
constexpr int kBase64 = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
// What the two keyed hashes of the job key are for, so that neither tells the other.
constexpr std::string_view kMediaContext = "quillbay media key";
constexpr std::string_view kCheckContext = "quillbay password check";

using TJobKey = std::array<uint8_t, crypto_generichash_KEYBYTES>;
using TSalt = std::array<uint8_t, 16>;

// sodium_init may be called more than once; a negative result means the library cannot be used, so
// every base64, random or hash path calls this first.
void Init() {
  if (sodium_init() < 0) throw std::runtime_error("the cryptography library could not start");
}

std::string Base64(const uint8_t* data, size_t size) {
  std::string out(sodium_base64_encoded_len(size, kBase64), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, kBase64);
  // The encoded length counts the terminating NUL, so the string is cut at the first NUL; e.g. 24
  // bytes give 32 characters.
  out.resize(out.find('\0'));
  return out;
}

bool FromBase64(std::string_view text, uint8_t* out, size_t size) {
  size_t got = 0;
  // The whole text must decode to exactly `size` bytes: with no end pointer, trailing text fails,
  // and so does a shorter or longer result.
  return sodium_base642bin(out, size, text.data(), text.size(), nullptr, &got, nullptr, kBase64) == 0 && got == size;
}

// "name=value" then `end` at the front of `text`, the value a decimal within
// [low, high]; the bounds keep crafted parameters from asking for more than 4 GiB
// or hours of work before the password is even checked.
bool TakeNumber(std::string_view& text, std::string_view name, char end, uint64_t low, uint64_t high, uint32_t& value) {
  if (text.substr(0, name.size()) != name) return false;
  text.remove_prefix(name.size());
  uint64_t v = 0;
  const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The digits must be followed by `end`, and `end` may not be missing; e.g. "m=65536,t=3" with
  // name "m=" and end ',' sets 65536 and leaves "t=3".
  if (ec != std::errc() || stop == text.data() || stop == text.data() + text.size() || *stop != end) return false;
  if (v < low || v > high) return false;
  value = static_cast<uint32_t>(v);
  text.remove_prefix(static_cast<size_t>(stop - text.data()) + 1);
  return true;
}

// Reads "m=", "t=" and "p=" in that order: memory 8 KiB to 4·1024·1024 KiB, passes 1 to 64, lanes
// exactly 1. The lanes value is only checked, not kept.
bool TakeCosts(std::string_view& text, char between, char last, TMediaKdf& kdf) {
  uint32_t lanes = 0;
  return TakeNumber(text, "m=", between, 8, 4u * 1024 * 1024, kdf.MemoryKiB) &&
         TakeNumber(text, "t=", between, 1, 64, kdf.Passes) && TakeNumber(text, "p=", last, 1, 1, lanes);
}

// Job keys computed in this process, newest last: a run checks the password and
// then opens or makes its media files with the same key.
struct TKeyCacheEntry {
  TSalt Salt;
  uint32_t MemoryKiB, Passes;
  std::string Password;
  TJobKey Key;
};
std::mutex g_keysMutex;
std::deque<TKeyCacheEntry> g_keys;
constexpr size_t kKeysKept = 8;

// The lock is held only for the lookup and the insertion, not during Argon2id, so concurrent
// misses each compute the key themselves.
TJobKey JobKey(std::string_view password, const TMediaKdf& kdf) {
  {
    std::lock_guard lock(g_keysMutex);
    for (const TKeyCacheEntry& e : g_keys)
      if (e.Salt == kdf.Salt && e.MemoryKiB == kdf.MemoryKiB && e.Passes == kdf.Passes && e.Password == password)
        return e.Key;
  }
  Init();
  TJobKey key{};
  if (crypto_pwhash(key.data(), key.size(), password.data(), password.size(), kdf.Salt.data(), kdf.Passes,
                    static_cast<size_t>(kdf.MemoryKiB) * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("the media key could not be derived (not enough memory?)");
  std::lock_guard lock(g_keysMutex);
  // At eight entries the oldest one's password and key bytes are zeroed before it is dropped.
  if (g_keys.size() == kKeysKept) {
    WipeSecret(g_keys.front().Password);
    sodium_memzero(g_keys.front().Key.data(), g_keys.front().Key.size());
    g_keys.pop_front();
  }
  g_keys.push_back({kdf.Salt, kdf.MemoryKiB, kdf.Passes, std::string(password), key});
  return key;
}

// A keyed hash of `context` (and `extra`) under the job key.
template <size_t N>
std::array<uint8_t, N> KeyedHash(const TJobKey& key, std::string_view context, const uint8_t* extra, size_t size) {
  std::array<uint8_t, N> out{};
  crypto_generichash_state state;
  // The output length given to init must match the one given to final; N sets both (24 for media
  // passwords, 32 for checks).
  crypto_generichash_init(&state, key.data(), key.size(), out.size());
  crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(context.data()), context.size());
  // Only the media hash passes extra data, the media salt, so each media file gets its own
  // password from one job key.
  if (size > 0) crypto_generichash_update(&state, extra, size);
  crypto_generichash_final(&state, out.data(), out.size());
  return out;
}

std::string CheckText(const TMediaKdf& kdf, const TJobKey& key) {
  const auto check = KeyedHash<32>(key, kCheckContext, nullptr, 0);
  return std::string(kVerifierPrefix) + "m=" + std::to_string(kdf.MemoryKiB) + ",t=" + std::to_string(kdf.Passes) +
         ",p=1$" + Base64(kdf.Salt.data(), kdf.Salt.size()) + "$" + Base64(check.data(), check.size());
}

// The job salt and costs of a verifier, with its check.
std::optional<std::pair<TMediaKdf, std::array<uint8_t, 32>>> ParseVerifier(std::string_view text) {
  if (text.substr(0, kVerifierPrefix.size()) != kVerifierPrefix) return std::nullopt;
  text.remove_prefix(kVerifierPrefix.size());
  TMediaKdf kdf;
  if (!TakeCosts(text, ',', '$', kdf)) return std::nullopt;
  // What remains is "<job salt>$<check>"; they must decode to exactly 16 and 32 bytes.
  const size_t dollar = text.find('$');
  if (dollar == std::string_view::npos) return std::nullopt;
  Init();
  std::array<uint8_t, 32> check{};
  if (!FromBase64(text.substr(0, dollar), kdf.Salt.data(), kdf.Salt.size()) ||
      !FromBase64(text.substr(dollar + 1), check.data(), check.size()))
    return std::nullopt;
  return std::make_pair(kdf, check);
}

}  // namespace

TMediaKdf NewMediaKdf(std::string_view passwordText) {
  Init();
  TMediaKdf kdf;
  // A verifier lends its job salt and costs, so the media file and the verifier share one job key
  // and one cache entry; any other text gets the default costs and a random salt.
  if (auto verifier = ParseVerifier(passwordText)) {
    kdf = verifier->first;
  } else {
    kdf.MemoryKiB = kMemoryKiB;
    kdf.Passes = kPasses;
    randombytes_buf(kdf.Salt.data(), kdf.Salt.size());
  }
  // The media salt is new for every call, so two media files under one job key get different
  // container passwords.
  randombytes_buf(kdf.MediaSalt.data(), kdf.MediaSalt.size());
  return kdf;
}

std::string KdfQuestion(const TMediaKdf& kdf) {
  Init();
  return std::string(kQuestionPrefix) + "m=" + std::to_string(kdf.MemoryKiB) + ":t=" + std::to_string(kdf.Passes) +
         ":p=1:" + Base64(kdf.Salt.data(), kdf.Salt.size()) + ":" + Base64(kdf.MediaSalt.data(), kdf.MediaSalt.size());
}

std::optional<TMediaKdf> ParseKdfQuestion(std::string_view question) {
  if (question.substr(0, kQuestionPrefix.size()) != kQuestionPrefix) return std::nullopt;
  question.remove_prefix(kQuestionPrefix.size());
  TMediaKdf kdf;
  // Same bounds as a verifier's costs, with ':' in place of ',' and '$'.
  if (!TakeCosts(question, ':', ':', kdf)) return std::nullopt;
  const size_t colon = question.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  Init();
  if (!FromBase64(question.substr(0, colon), kdf.Salt.data(), kdf.Salt.size()) ||
      !FromBase64(question.substr(colon + 1), kdf.MediaSalt.data(), kdf.MediaSalt.size()))
    return std::nullopt;
  return kdf;
}

std::string DeriveMediaPassword(std::string_view jobPassword, const TMediaKdf& kdf) {
  // The job key and the hash bytes are zeroed before returning; only the base64 text is handed
  // back.
  TJobKey key = JobKey(jobPassword, kdf);
  auto bytes = KeyedHash<kDerivedBytes>(key, kMediaContext, kdf.MediaSalt.data(), kdf.MediaSalt.size());
  std::string password = Base64(bytes.data(), bytes.size());
  sodium_memzero(key.data(), key.size());
  sodium_memzero(bytes.data(), bytes.size());
  return password;
}

std::string MakePasswordVerifier(std::string_view password) {
  // No passwordText is passed, so each verifier gets a new random job salt, and two verifiers of
  // one password differ.
  const TMediaKdf kdf = NewMediaKdf();
  TJobKey key = JobKey(password, kdf);
  std::string text = CheckText(kdf, key);
  sodium_memzero(key.data(), key.size());
  return text;
}

bool CheckPasswordVerifier(std::string_view verifier, std::string_view password) {
  const auto parsed = ParseVerifier(verifier);
  if (!parsed) return false;
  TJobKey key = JobKey(password, parsed->first);
  const auto check = KeyedHash<32>(key, kCheckContext, nullptr, 0);
  sodium_memzero(key.data(), key.size());
  // Constant-time comparison of the recomputed check with the stored one. A wrong password also
  // costs one Argon2id run, and its key is cached like any other.
  return sodium_memcmp(check.data(), parsed->second.data(), check.size()) == 0;
}

// Only the prefix is checked; a text that passes can still fail ParseVerifier.
bool IsPasswordVerifier(std::string_view text) { return text.substr(0, kVerifierPrefix.size()) == kVerifierPrefix; }

std::string RandomSecret() {
  Init();
  std::array<uint8_t, kDerivedBytes> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string out = Base64(bytes.data(), bytes.size());
  sodium_memzero(bytes.data(), bytes.size());
  return out;
}

void WipeSecret(std::string& secret) {
  // Zeroes the characters in place first; clear() then only sets the length to zero.
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace qb
