/*
 * Converts job settings between their enum values and the words the command line prints and
 * accepts. Each enum has a table of names indexed by its integer value. Printing is a
 * bounds-checked lookup that falls back to the number, and parsing is a linear search that casts
 * the matching index back to the enum. Pack sizes take a K or M suffix when read and use the
 * largest unit that divides evenly when printed.
 */
#include "cli/JobText.h"

#include <array>
#include <charconv>
#include <limits>

namespace qb::cli {

namespace {

// Position equals the TCustomCompressionLevel value; both the name lookup and the parse below
// depend on this order.
constexpr std::array<std::string_view, 10> kLevelNames{"clNone",       "clZLIBFastest", "clZLIBNormal", "clZLIBMax",
                                                       "clPPMFastest", "clPPMNormal",   "clPPMMax",     "clBZIPFastest",
                                                       "clBZIPNormal", "clBZIPMax"};

// Indexed by TMediaHandle value; both media-handle functions below skip entries 0 and 1.
constexpr std::array<std::string_view, 5> kMediaHandles{"scan", "open", "append", "overwrite", "ask"};

constexpr std::array<std::string_view, 3> kBackupTypes{"normal", "incremental", "differential"};

// In TRestoreType order.
constexpr std::array<std::string_view, 3> kRestoreTypes{"never", "older", "always"};

}  // namespace

std::string_view CompressionLevelName(TCustomCompressionLevel level) {
  auto i = static_cast<size_t>(level);
  // An out-of-range level yields an empty view, which CompressionText turns into the number.
  return i < kLevelNames.size() ? kLevelNames[i] : std::string_view{};
}

std::optional<TCustomCompressionLevel> CompressionLevelFromName(std::string_view name) {
  for (size_t i = 0; i < kLevelNames.size(); ++i)
    if (kLevelNames[i] == name) return static_cast<TCustomCompressionLevel>(i);
  return std::nullopt;
}

std::string CompressionText(TCompressionType type, TCustomCompressionLevel custom) {
  switch (type) {
    case TCompressionType::ctNoCompress: return "none";
    case TCompressionType::ctFastCompress: return "fast";
    case TCompressionType::ctMaximizeCompression: return "max";
    case TCompressionType::ctCustom: {
      std::string_view name = CompressionLevelName(custom);
      return name.empty() ? std::to_string(static_cast<int>(custom)) : std::string(name);
    }
  }
  // Reached only for a type value outside the four cases, which prints as its number.
  return std::to_string(static_cast<int>(type));
}

std::string MediaHandleText(TMediaHandle handle) {
  auto i = static_cast<size_t>(handle);
  // Handles 0 and 1 print as digits, so handle 1 gives "1" rather than "open".
  if (i >= 2 && i < kMediaHandles.size()) return std::string(kMediaHandles[i]);
  return std::to_string(i);
}

std::optional<TMediaHandle> MediaHandleFromText(std::string_view text) {
  // Starting at 2 means only append, overwrite and ask are accepted.
  for (size_t i = 2; i < kMediaHandles.size(); ++i)
    if (kMediaHandles[i] == text) return static_cast<TMediaHandle>(i);
  return std::nullopt;
}

std::string BackupTypeText(TBackupType type) {
  auto i = static_cast<size_t>(type);
  return i < kBackupTypes.size() ? std::string(kBackupTypes[i]) : std::to_string(i);
}

std::optional<TBackupType> BackupTypeFromText(std::string_view text) {
  for (size_t i = 0; i < kBackupTypes.size(); ++i)
    if (kBackupTypes[i] == text) return static_cast<TBackupType>(i);
  return std::nullopt;
}

std::string RestoreTypeText(TRestoreType type) {
  auto i = static_cast<size_t>(type);
  return i < kRestoreTypes.size() ? std::string(kRestoreTypes[i]) : std::to_string(i);
}

std::optional<TRestoreType> RestoreTypeFromText(std::string_view text) {
  for (size_t i = 0; i < kRestoreTypes.size(); ++i)
    if (kRestoreTypes[i] == text) return static_cast<TRestoreType>(i);
  return std::nullopt;
}

std::optional<uint64_t> PackSizeFromText(std::string_view text) {
  if (text == "off") return 0;
  uint64_t unit = 1;
  if (!text.empty()) {
    const char last = text.back();
    if (last == 'K' || last == 'k') unit = uint64_t{1} << 10;
    if (last == 'M' || last == 'm') unit = uint64_t{1} << 20;
    // "4K" sets unit to 1024 and leaves "4", which parses to 4096; a bare "K" leaves nothing and
    // fails at the empty check.
    if (unit != 1) text.remove_suffix(1);
  }
  if (text.empty()) return std::nullopt;
  uint64_t count = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  // Rejects any character from_chars could not use, including a leading sign, because end then
  // stops short of the text's end.
  if (end != text.data() + text.size()) return std::nullopt;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Checked before the general error so an overlong digit string clamps to the maximum instead of
  // failing; count > kMax / unit catches a count that would overflow once multiplied by 1024 or
  // 1048576.
  if (ec == std::errc::result_out_of_range || count > kMax / unit) return kMax;
  if (ec != std::errc()) return std::nullopt;
  return count * unit;
}

std::string PackSizeText(int64_t bytes) {
  if (bytes <= 0) return "off";
  // MiB is tested first because every multiple of 1 MiB is also a multiple of 1 KiB: 3145728 gives
  // "3 MiB", 2048 gives "2 KiB", 1500 gives "1500 bytes".
  if (bytes % (int64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % (int64_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace qb::cli
