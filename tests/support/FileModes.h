#pragma once

// Permission bits as the tests see them, and a process umask set for a scope.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace qb::test {

// The 0777 bits of `file`; throws when it does not exist.
inline mode_t ModeOf(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) throw std::runtime_error("no such file: " + file.string());
  return st.st_mode & 0777;
}

// Sets the process umask (inherited by the processes the test starts) and puts
// the old one back when it goes out of scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
  ~ScopedUmask() { ::umask(m_old); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t m_old;
};

}  // namespace qb::test
