#pragma once

#include <filesystem>
#include <string>

namespace qb::test {

// A fresh folder below the system temporary folder, removed with everything in it
// when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

// Whole content of a file as bytes in a string; throws when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& file);
// Replaces a file with the given bytes; throws on failure.
void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes);

}  // namespace qb::test
