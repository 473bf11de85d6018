#pragma once

// Media files encrypted with a job's password. The container's password is not
// the job password itself but a key derived from it with Argon2id and a random
// salt; the salt and the cost parameters travel in the container's control
// question, which the format keeps readable beside the password record:
//
//   qb-kdf:argon2id:v=19:m=<memory KiB>:t=<passes>:p=1:<salt, base64url>
//
// The derived container password is 32 characters of base64url (24 bytes), as
// long as the format allows; any reader of the format opens the media given it.
// Jobs with encrypted media also keep a salted Argon2id verifier of their
// password (the libsodium "$argon2id$..." string) instead of its MD5 text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

struct TMediaKdf {
  uint32_t MemoryKiB = 0;
  uint32_t Passes = 0;
  std::array<uint8_t, 16> Salt{};
};

// The cost parameters of new media keys and verifiers: 64 MiB and 3 passes,
// between the interactive and the moderate costs of the library (about a sixth of
// a second on the build machine), and a new random salt.
TMediaKdf NewMediaKdf();

// The control question that carries `kdf`, and the reverse; nullopt for any
// other question (a media file without a derived key).
std::string KdfQuestion(const TMediaKdf& kdf);
std::optional<TMediaKdf> ParseKdfQuestion(std::string_view question);

// The container password of a media file: Argon2id of `jobPassword` with the
// parameters of `kdf`. Throws std::runtime_error when the derivation cannot run
// (out of memory, parameters out of range).
std::string DeriveMediaPassword(std::string_view jobPassword, const TMediaKdf& kdf);

// A salted Argon2id verifier of `password`, and its check. IsPasswordVerifier
// tells such a verifier from the MD5 text older jobs keep.
std::string MakePasswordVerifier(std::string_view password);
bool CheckPasswordVerifier(const std::string& verifier, std::string_view password);
bool IsPasswordVerifier(std::string_view text);

// 32 characters of base64url from 24 random bytes.
std::string RandomSecret();

// Wipes a secret's bytes before it goes.
void WipeSecret(std::string& secret);

}  // namespace qb
