#pragma once

// Small helpers shared across the program.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/DateTime.h"

namespace qb {

// "0 B", "999.00 B", "0.98 KB", "1.50 KB", "1.00 MB": divides by 1024 while the value
// is at least 1000, two decimals with a point, then the unit (none beyond TB).
std::string FormatSize(uint64_t bytes);

// CR -> "#13", then LF -> "#10"; and the reverse ("#13" -> CR, then "#10" -> LF).
std::string EncodeLineBreaks(std::string_view text);
std::string DecodeLineBreaks(std::string_view text);

// Container paths use "\": appends one unless the path is empty or ends with it.
std::string AddBackslash(std::string_view path);
// Disk paths: appends "/" unless the path is empty or ends with it.
std::string AddPathSeparator(std::string_view path);

// Names (without folder) of the plain files in `folder` matching `mask` ("*" and
// "?" wildcards, "*.*" matches every name), in file-system order. Errors end the
// listing quietly.
std::vector<std::string> ListFiles(const std::filesystem::path& folder, std::string_view mask);
// Case-sensitive wildcard match of a whole name; "*.*" also matches names without a dot.
bool MatchesMask(std::string_view name, std::string_view mask);

bool DirExists(const std::filesystem::path& path);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, a random (version 4) GUID
// from the OS's secure source; empty when none can be made.
std::string NewGUIDString();

// A Windows file time (UTC, 100 ns units since 1601) to a local model date-time,
// rounded down to the even second as DOS file times store it.
TDateTime FileTimeToDateTime(uint64_t fileTime);

// Keyboard filter of number edits: digits and Backspace (8) pass, others become 0.
char16_t DigitKeyFilter(char16_t key);

using TMD5Digest = std::array<uint8_t, 16>;
TMD5Digest MD5String(std::string_view text);
// 32 upper-case hex digits, first byte first.
std::string MD5Print(const TMD5Digest& digest);

// Leading and trailing blanks and control characters removed.
std::string Trim(std::string_view text);
// Equality that folds ASCII letters only.
bool SameTextAscii(std::string_view a, std::string_view b);

}  // namespace qb
