/*
 * Turns raw lines of the burner program's packet output into typed values. ParseOutputLine strips
 * the "R:1:" style prefix and grades "xorriso : LEVEL :" messages. The other readers pick
 * progress, drive, speed, image size and compare details out of the remaining text with regular
 * expressions. Those returning optional give nullopt when their pattern is absent, so a caller can
 * try several on one line. The patterns are function-local statics, built once on first use.
 */
#include "engine/burn/XorrisoOutput.h"

#include <cctype>
#include <algorithm>
#include <cstdlib>
#include <regex>

namespace qb::burn {

namespace {

// Drops leading and trailing whitespace; a string of only spaces gives "".
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

}  // namespace

OutputLine ParseOutputLine(const std::string& line) {
  OutputLine out;
  out.text = line;
  // The prefix is taken only when all four characters fit, so "R:1: Write speed" gives channel 'R'
  // and text "Write speed", while "X:1: a" keeps channel 0 and its whole text; a single space
  // after the prefix is dropped.
  if (line.size() >= 4 && (line[0] == 'R' || line[0] == 'I' || line[0] == 'M') && line[1] == ':' &&
      (line[2] == '0' || line[2] == '1') && line[3] == ':') {
    out.channel = line[0];
    out.text = line.substr(line.size() > 4 && line[4] == ' ' ? 5 : 4);
  }
  out.message = out.text;
  static const std::regex kMessage(R"(^\s*xorriso\s*:\s*([A-Z]+)\s*:\s?(.*)$)");
  std::smatch m;
  // A severity not listed below leaves level Info, but message still loses the "xorriso : X :"
  // part.
  if (std::regex_match(out.text, m, kMessage)) {
    std::string severity = m[1];
    out.message = m[2];
    if (severity == "FATAL" || severity == "ABORT" || severity == "FAILURE" || severity == "MISHAP" ||
        severity == "SORRY")
      out.level = MessageLevel::Error;
    else if (severity == "WARNING" || severity == "HINT")
      out.level = MessageLevel::Warning;
    else if (severity == "NOTE")
      out.level = MessageLevel::Note;
    else if (severity == "UPDATE")
      out.level = MessageLevel::Update;
  }
  return out;
}

std::optional<ProgressLine> ParseProgress(const std::string& message) {
  // The lazy gap stops at the first number followed by '%', so "Writing: 24576s 25.1% fifo 100%"
  // gives percent 25.1, not the fifo value.
  static const std::regex kWriting(R"(^\s*(Writing|Blanking|Formatting)\b.*?(\d+(?:\.\d+)?)\s*%)");
  std::smatch m;
  if (!std::regex_search(message, m, kWriting)) return std::nullopt;
  ProgressLine p;
  p.percent = std::strtod(m[2].str().c_str(), nullptr);
  // Only a number directly followed by 's' counts, e.g. "24576s" gives 24576 sectors.
  static const std::regex kSectors(R"(\b(\d+)s\b)");
  if (std::regex_search(message, m, kSectors)) p.sectors = std::strtoll(m[1].str().c_str(), nullptr, 10);
  static const std::regex kFifo(R"(fifo\s+(\d+(?:\.\d+)?)\s*%)");
  if (std::regex_search(message, m, kFifo)) p.fifoPercent = std::strtod(m[1].str().c_str(), nullptr);
  static const std::regex kBuf(R"(buf\s+(\d+(?:\.\d+)?)\s*%)");
  if (std::regex_search(message, m, kBuf)) p.bufferPercent = std::strtod(m[1].str().c_str(), nullptr);
  return p;
}

std::optional<DeviceLine> ParseDeviceLine(const std::string& text) {
  static const std::regex kDevice(R"(^\s*\d+\s+-dev\s+'([^']*)'\s+(\S+)\s*:\s*'([^']*)'\s*'([^']*)')");
  std::smatch m;
  if (!std::regex_search(text, m, kDevice)) return std::nullopt;
  // Vendor and product are trimmed of spaces inside their quotes; address and permissions stay as
  // matched.
  return DeviceLine{m[1], m[2], Trim(m[3]), Trim(m[4])};
}

std::optional<SpeedLine> ParseWriteSpeed(const std::string& text) {
  // "Write speed" must be followed by whitespace and ':', so the "Write speed L" and "H" summary
  // lines fail; "4234k , 3.0xD" gives 4234 and "3.0xD".
  static const std::regex kSpeed(R"(^\s*Write speed\s+:\s*(\d+)k\s*,\s*(\S+))");
  std::smatch m;
  if (!std::regex_search(text, m, kSpeed)) return std::nullopt;
  return SpeedLine{std::atoi(m[1].str().c_str()), m[2]};
}

std::optional<int64_t> ParseImageSectors(const std::string& text) {
  static const std::regex kProduced(R"(^\s*ISO image produced:\s*(\d+)\s+sectors)");
  std::smatch m;
  if (!std::regex_search(text, m, kProduced)) return std::nullopt;
  return std::strtoll(m[1].str().c_str(), nullptr, 10);
}

bool IsContentDifference(const std::string& text) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  static const char* kHarmless[] = {"st_mtime", "st_atime", "st_ctime", "st_uid",  "st_gid",
                                    "st_mode",  "ACL",      "xattr",    "st_nlink"};
  // The program writes a key in capitals when that difference is serious.
  for (const char* key : kHarmless) {
    size_t n = std::char_traits<char>::length(key);
    // A prefix test ignoring letter case, so "st_mtime : differs" returns false and "content :
    // differs" returns true.
    if (t.size() >= n && std::equal(key, key + n, t.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return false;
  }
  return true;
}

}  // namespace qb::burn
