#pragma once

// Media files encrypted with a job's password. The container's password is not
// the job password itself but a key derived from it: Argon2id of the password
// with the job's salt gives the job key, and a keyed hash of the job key and the
// media file's own random salt gives the media file's container password. The
// salts and the cost parameters travel in the container's control question,
// which the format keeps readable beside the password record:
//
//   qb-kdf:argon2id:v=19:m=<memory KiB>:t=<passes>:p=1:<job salt>:<media salt>
//
// (salts in base64url). The container password is 32 characters of base64url (24
// bytes), as long as the format allows; any reader of the format opens the media
// given it. A job with encrypted media keeps a verifier of its password instead of
// its MD5 text: the job salt, the costs and a keyed hash of the job key,
//
//   $qb-argon2id$v=19$m=<memory KiB>,t=<passes>,p=1$<job salt>$<check>
//
// so that checking the password at the start of a run also yields the job key,
// and the run's media files need no second Argon2id computation.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

struct TMediaKdf {
  uint32_t MemoryKiB = 0;
  uint32_t Passes = 0;
  std::array<uint8_t, 16> Salt{};       // the job key's salt
  std::array<uint8_t, 16> MediaSalt{};  // the media file's own
};

// Costs of new job keys: 64 MiB and 3 passes, between the interactive and the
// moderate costs of the library (about a tenth of a second on the build machine).
// A new media file of a job whose check text is `passwordText` takes the job
// salt and costs of its verifier when it is one (else new ones) and a new media
// salt.
TMediaKdf NewMediaKdf(std::string_view passwordText = {});

// The control question that carries `kdf`, and the reverse; nullopt for any
// other question (a media file without a derived key).
std::string KdfQuestion(const TMediaKdf& kdf);
std::optional<TMediaKdf> ParseKdfQuestion(std::string_view question);

// The container password of a media file. The job key of a password, salt and
// costs is computed once per process and kept in memory. Throws
// std::runtime_error when the derivation cannot run (out of memory).
std::string DeriveMediaPassword(std::string_view jobPassword, const TMediaKdf& kdf);

// The verifier of `password` with a new job salt, and its check (which keeps the
// job key for the media files that follow). IsPasswordVerifier tells such a
// verifier from the MD5 text other jobs keep.
std::string MakePasswordVerifier(std::string_view password);
bool CheckPasswordVerifier(std::string_view verifier, std::string_view password);
bool IsPasswordVerifier(std::string_view text);

// 32 characters of base64url from 24 random bytes.
std::string RandomSecret();

// Wipes a secret's bytes before it goes.
void WipeSecret(std::string& secret);

}  // namespace qb
