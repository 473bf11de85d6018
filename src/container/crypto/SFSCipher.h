#pragma once

// The page cipher of a media file (docs/media-format.md, "Page encipherment"):
// AES-256 keyed with RIPEMD-256 of a key string, in the container's own feedback
// chaining mode, with no padding (a final partial block is XORed with a key stream).

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace qb {

// RIPEMD-256 of `data`.
std::array<uint8_t, 32> Ripemd256(std::span<const uint8_t> data);

// A cipher made from one key string. The AES schedules and the initial vector are
// derived once in the constructor; every Encipher/Decipher call starts again from
// the initial vector, so one object serves any number of buffers.
// Thread-safety: const operations may run concurrently on one object.
class TSFSCipher {
 public:
  // Throws ESFSError("TSFSCipher.Create - ...") when `keyString` is empty (such a
  // cipher is never initialised).
  explicit TSFSCipher(std::string_view keyString);
  ~TSFSCipher();
  TSFSCipher(const TSFSCipher&) = delete;
  TSFSCipher& operator=(const TSFSCipher&) = delete;

  // Enciphers `buffer` in place from the initial vector. Any length; no padding.
  void Encipher(std::span<uint8_t> buffer) const;
  // Enciphers several independent buffers in place, each from the initial vector:
  // the same bytes as Encipher on each one. The chaining makes one buffer's blocks
  // wait for each other, so the blocks of different buffers go through AES
  // together instead. Buffers may differ in length.
  void EncipherMany(std::span<const std::span<uint8_t>> buffers) const;
  // Deciphers `buffer` in place from the initial vector. Full blocks go through
  // one multi-block AES call.
  void Decipher(std::span<uint8_t> buffer) const;

 private:
  struct Schedules;
  std::unique_ptr<Schedules> m_schedules;
  std::array<uint8_t, 16> m_iv{};
};

}  // namespace qb
