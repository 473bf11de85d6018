#pragma once

// The words the command line uses for a job's settings, both ways.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/BackupTypes.h"

namespace qb::cli {

// "clNone" ... "clBZIPMax".
std::string_view CompressionLevelName(TCustomCompressionLevel level);
std::optional<TCustomCompressionLevel> CompressionLevelFromName(std::string_view name);

// The job's compression choice as --compression takes it: "none", "fast", "max",
// or the custom level's name.
std::string CompressionText(TCompressionType type, TCustomCompressionLevel custom);

// "append", "overwrite", "ask" (the two scan modes print as numbers).
std::string MediaHandleText(TMediaHandle handle);
std::optional<TMediaHandle> MediaHandleFromText(std::string_view text);

// "normal", "incremental", "differential".
std::string BackupTypeText(TBackupType type);
std::optional<TBackupType> BackupTypeFromText(std::string_view text);

// How a restore treats files that exist already: "never", "older" (replace an older
// file), "always" (as restore --replace and job set --replace take it).
std::string RestoreTypeText(TRestoreType type);
std::optional<TRestoreType> RestoreTypeFromText(std::string_view text);

// A size as --pack-small takes it: a number of bytes, optionally followed by K or M
// (KiB, MiB; either case), or "off" for 0. nullopt when the text is no size; a
// size too large for 64 bits reads as UINT64_MAX, so the caller's range check
// refuses it.
std::optional<uint64_t> PackSizeFromText(std::string_view text);

// The size for people: "off" for 0, else "N MiB", "N KiB" or "N bytes", whichever
// unit divides it.
std::string PackSizeText(int64_t bytes);

}  // namespace qb::cli
