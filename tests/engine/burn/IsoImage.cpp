/*
 * Helpers for reading back images in the burn tests and setting up the burner program.
 * ExtractImage and InspectImage run xorriso through burn::RunChild and collect its output lines,
 * while ReadVolumeDescriptors parses the image bytes directly. PatternBytes produces repeatable
 * content, and WriteFakeProgram writes an executable shell script. Xorriso throws
 * std::runtime_error when the program cannot be found, so every helper that runs it fails loudly
 * instead of returning empty output.
 */
#include "IsoImage.h"

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <stdexcept>

#include "engine/burn/ChildProcess.h"
#include "support/TempDir.h"

namespace qb::test {

namespace {

std::string Xorriso() {
  std::string path = burn::FindProgram("xorriso");
  if (path.empty()) throw std::runtime_error("xorriso is missing: install the Debian package xorriso");
  return path;
}

}  // namespace

int ExtractImage(const std::filesystem::path& image, const std::filesystem::path& dir, std::string* output) {
  std::string text;
  auto r = burn::RunChild({Xorriso(), "-osirrox", "on", "-indev", image.string(), "-extract", "/", dir.string()},
                          [&](const std::string& line) { text += line + "\n"; });
  // output is optional; with null the collected text is dropped.
  if (output) *output = text;
  return r.exitCode;
}

std::string InspectImage(const std::filesystem::path& image, const std::vector<std::string>& args) {
  std::vector<std::string> argv{Xorriso(), "-indev", image.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string text;
  // The exit code is not returned; callers search the text.
  burn::RunChild(argv, [&](const std::string& line) { text += line + "\n"; });
  return text;
}

VolumeDescriptors ReadVolumeDescriptors(const std::filesystem::path& image) {
  std::string bytes = ReadFileBytes(image);
  VolumeDescriptors result;
  // Descriptors start at sector 16 and end with type 255.
  for (size_t sector = 16; (sector + 1) * 2048 <= bytes.size(); ++sector) {
    // One descriptor per 2048-byte sector. The loop condition stops before a sector that would run
    // past the end of the file.
    const char* d = bytes.data() + sector * 2048;
    // Bytes 1 to 5 must be the standard identifier; anything else ends the scan.
    if (std::string(d + 1, 5) != "CD001") break;
    auto type = static_cast<unsigned char>(d[0]);
    if (type == 255) break;
    if (type == 1) {
      // The volume id is bytes 40 to 71 of the primary descriptor, padded with spaces.
      result.volumeId.assign(d + 40, 32);
      // For an all-blank id, find_last_not_of gives npos and npos + 1 wraps to 0, so the whole
      // string is erased.
      result.volumeId.erase(result.volumeId.find_last_not_of(' ') + 1);
    }
    // Joliet: a supplementary descriptor with the UCS-2 escape "%/@", "%/C" or "%/E".
    if (type == 2 && d[88] == '%' && d[89] == '/') result.joliet = true;
  }
  return result;
}

std::string PatternBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  // Keeps only the low byte of each 32-bit draw; the same size and seed always give the same
  // bytes.
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

std::filesystem::path WriteFakeProgram(const std::filesystem::path& dir, const std::string& body) {
  auto path = dir / "fake-xorriso";
  WriteFileBytes(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace qb::test
