#pragma once

// Enumerations of the backup model. Stored in files by ordinal: the order of the
// values is part of config.dat and of session documents.

#include <cstdint>
#include <functional>
#include <string>

namespace qb {

enum class TBackupTo : uint8_t { btFile, btCD, btDVD, btFTP };
enum class TBackupType : uint8_t { bstNormal, bstIncremental, bstDifferential };
enum class TRestoreType : uint8_t { rtDoNotReplace, rtReplaceIfOlder, rtAlwaysReplace };
enum class TCompressionType : uint8_t { ctNoCompress, ctFastCompress, ctMaximizeCompression, ctCustom };
enum class TCustomCompressionLevel : uint8_t {
  clNone,
  clZLIBFastest,
  clZLIBNormal,
  clZLIBMax,
  clPPMFastest,
  clPPMNormal,
  clPPMMax,
  clBZIPFastest,
  clBZIPNormal,
  clBZIPMax,
};
enum class TMediaHandle : uint8_t { mhOpenForScan, mhJustOpen, mhAppend, mhOverwrite, mhAsk };
enum class TMediaStatus : uint8_t { msOpened, msClosed, msInvalidPassword, msNoMediaFileSpecified };

// Run kinds of an engine.
inline constexpr uint8_t kRunBackup = 0;
inline constexpr uint8_t kRunRestore = 1;
// A backup that only tells what it would store and writes nothing.
inline constexpr uint8_t kRunDryBackup = 2;

class TCustomBackupMedia;

// Event types of the media.
using TOnChooseAnotherMedia = std::function<void(TCustomBackupMedia* sender, std::string& newFileName, bool& cancel)>;
using TOnPasswordPrompt =
    std::function<void(TCustomBackupMedia* sender, std::string& newFileName, std::string& password, bool& cancel)>;
using TOnBackupFileProgress = std::function<void(void* sender, uint32_t position, uint32_t size)>;

}  // namespace qb
