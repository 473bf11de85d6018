#pragma once

// Reading back what a burn wrote to an ISO image file, for the burning tests.

#include <filesystem>
#include <string>
#include <vector>

namespace qb::test {

// Unpacks every file of the image below `dir` with the burner program (xorriso
// -osirrox). Returns the program's exit code; `output` gets its lines.
int ExtractImage(const std::filesystem::path& image, const std::filesystem::path& dir, std::string* output = nullptr);

// Output lines of `xorriso -indev IMAGE` followed by `args` (e.g. -toc).
std::string InspectImage(const std::filesystem::path& image, const std::vector<std::string>& args);

// Volume descriptors of the image: the primary volume id (trailing blanks
// removed) and whether a Joliet supplementary descriptor is present.
struct VolumeDescriptors {
  std::string volumeId;
  bool joliet = false;
};
VolumeDescriptors ReadVolumeDescriptors(const std::filesystem::path& image);

// Deterministic pseudo-random bytes (so a failing comparison can be repeated).
std::string PatternBytes(size_t size, unsigned seed);

// Writes an executable shell script that stands in for the burner program.
std::filesystem::path WriteFakeProgram(const std::filesystem::path& dir, const std::string& body);

}  // namespace qb::test
