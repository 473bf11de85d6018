/*
 * Test helpers for the storage tests: a scoped cap on file size that makes growing a file fail
 * without killing the process, whole-file byte reads and writes, and lowercase hex text, which the
 * SHA-256 digest helper uses.
 */
#include "StorageTestSupport.h"

#include <cryptopp/sha.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qb::test {

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  // Ignoring SIGXFSZ makes a write past the cap fail with EFBIG instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  getrlimit(RLIMIT_FSIZE, &m_old);
  rlimit lim = m_old;
  // Only the soft limit is lowered and the hard limit stays, so the destructor can put back the
  // saved limit.
  lim.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &lim) != 0) throw std::runtime_error("cannot set the file size limit");
}

FileSizeLimit::~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_old); }

std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string Hex(const uint8_t* data, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < size; ++i) {
    // The high nibble goes first, so the byte 0xA5 gives "a5".
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}

std::string Sha256Hex(const std::vector<uint8_t>& data) {
  uint8_t digest[32];
  CryptoPP::SHA256().CalculateDigest(digest, data.data(), data.size());
  return Hex(digest, 32);
}

}  // namespace qb::test
