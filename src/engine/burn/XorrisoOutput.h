#pragma once

// Readers for the lines the burner program (xorriso, run with -pkt_output on)
// writes. Pure text functions, so they are tested without a drive.

#include <cstdint>
#include <optional>
#include <string>

namespace qb::burn {

// Severity of a program message, lowest first.
enum class MessageLevel : uint8_t { Info, Update, Note, Warning, Error };

struct OutputLine {
  char channel = 0;  // 'R' result, 'I' info, 'M' mark, 0 without packet prefix
  std::string text;  // without the packet prefix
  MessageLevel level = MessageLevel::Info;
  std::string message;  // for "xorriso : LEVEL : text" lines the text, else `text`
};

// Splits "R:1: text" into channel and text and classifies "xorriso : SORRY : ..."
// style messages: FATAL, ABORT, FAILURE, MISHAP and SORRY are errors.
OutputLine ParseOutputLine(const std::string& line);

// "Writing:  24576s   25.1%   fifo 100%  buf  50%" (also "Blanking ... 12.5%").
struct ProgressLine {
  int64_t sectors = 0;  // 2048-byte sectors written so far (0 when absent)
  double percent = 0;
  double fifoPercent = -1;  // -1 when absent
  double bufferPercent = -1;
};
std::optional<ProgressLine> ParseProgress(const std::string& message);

// "0  -dev '/dev/sr0' rwrw-- :  'HL-DT-ST' 'DVDRAM GH24NSD1'"
struct DeviceLine {
  std::string address;
  std::string permissions;
  std::string vendor;
  std::string product;
};
std::optional<DeviceLine> ParseDeviceLine(const std::string& text);

// "Write speed  :  4234k ,  3.0xD" (the L/H summary lines give nullopt).
struct SpeedLine {
  int kilobytesPerSecond = 0;
  std::string factor;  // "3.0xD"
};
std::optional<SpeedLine> ParseWriteSpeed(const std::string& text);

// "ISO image produced: 97684 sectors" -> 97684.
std::optional<int64_t> ParseImageSectors(const std::string& text);

// One detail line of -compare (" content  :  differs ..."), true when it shows a
// real difference of the file data rather than of times, owner or permissions.
bool IsContentDifference(const std::string& text);

}  // namespace qb::burn
