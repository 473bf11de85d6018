#include "cli/JobText.h"

#include <array>

namespace qb::cli {

namespace {

constexpr std::array<std::string_view, 10> kLevelNames{"clNone",       "clZLIBFastest", "clZLIBNormal", "clZLIBMax",
                                                       "clPPMFastest", "clPPMNormal",   "clPPMMax",     "clBZIPFastest",
                                                       "clBZIPNormal", "clBZIPMax"};

constexpr std::array<std::string_view, 5> kMediaHandles{"scan", "open", "append", "overwrite", "ask"};

constexpr std::array<std::string_view, 3> kBackupTypes{"normal", "incremental", "differential"};

// In TRestoreType order.
constexpr std::array<std::string_view, 3> kRestoreTypes{"never", "older", "always"};

}  // namespace

std::string_view CompressionLevelName(TCustomCompressionLevel level) {
  auto i = static_cast<size_t>(level);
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
  return std::to_string(static_cast<int>(type));
}

std::string MediaHandleText(TMediaHandle handle) {
  auto i = static_cast<size_t>(handle);
  if (i >= 2 && i < kMediaHandles.size()) return std::string(kMediaHandles[i]);
  return std::to_string(i);
}

std::optional<TMediaHandle> MediaHandleFromText(std::string_view text) {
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

}  // namespace qb::cli
