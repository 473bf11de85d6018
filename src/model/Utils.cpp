/*
 * Small text, path, time and hashing helpers used across the model; each function stands alone,
 * sharing only the private ReplaceAll and IsBlankOrControl.
 */
#include "model/Utils.h"

// Crypto++ keeps MD5 in its Weak1 namespace, which this define must enable before md5.h is
// included.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include <cstdio>

#include "platform/Platform.h"

namespace qb {

std::string FormatSize(uint64_t bytes) {
  static const char* const units[] = {" B", " KB", " MB", " GB", " TB"};
  if (bytes == 0) return "0 B";
  double v = static_cast<double>(bytes);
  int n = 0;
  // Dividing by 1024 while the value is at least 1000 keeps the printed number below 1000: 1536
  // gives 1.5 with n = 1, "1.50 KB", and 1000 gives "0.98 KB". Past TB the unit is left off.
  while (v >= 1000) {
    v /= 1024;
    ++n;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", v);
  return std::string(text) + (n < 5 ? units[n] : "");
}

static std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    // Scans left to right without rescanning inserted text, so `to` may itself contain `from`.
    size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos)).append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// CR is encoded before LF and decoded in the same order, so "a\r\nb" becomes "a#13#10b" and comes
// back unchanged.
std::string EncodeLineBreaks(std::string_view text) { return ReplaceAll(ReplaceAll(text, "\r", "#13"), "\n", "#10"); }

std::string DecodeLineBreaks(std::string_view text) { return ReplaceAll(ReplaceAll(text, "#13", "\r"), "#10", "\n"); }

std::string AddBackslash(std::string_view path) {
  std::string out(path);
  if (!out.empty() && out.back() != '\\') out += '\\';
  return out;
}

std::string AddPathSeparator(std::string_view path) {
  std::string out(path);
  if (!out.empty() && out.back() != '/') out += '/';
  return out;
}

bool MatchesMask(std::string_view name, std::string_view mask) {
  // Both whole-name masks return true at once, so "*.*" matches "README" too.
  if (mask == "*.*" || mask == "*") return true;
  // Iterative wildcard match with backtracking on the last "*".
  size_t n = 0, m = 0, starM = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (starM != std::string_view::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

std::vector<std::string> ListFiles(const std::filesystem::path& folder, std::string_view mask) {
  std::vector<std::string> names;
  for (auto& entry : platform::ListDirectory(folder))
    if (!entry.isDirectory && MatchesMask(entry.name, mask)) names.push_back(entry.name);
  return names;
}

bool DirExists(const std::filesystem::path& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

std::string NewGUIDString() {
  std::array<uint8_t, 16> b{};
  if (!platform::SecureRandom(b)) return {};
  // Sets the version nibble to 4 and the top two bits of byte 8 to binary 10; the 38 characters
  // plus the terminator fill text[39].
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  char text[39];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

TDateTime FileTimeToDateTime(uint64_t fileTime) {
  // 100 ns ticks between 1601-01-01 and 1970-01-01.
  constexpr int64_t kEpochDelta = 116444736000000000LL;
  int64_t unixSeconds = (static_cast<int64_t>(fileTime) - kEpochDelta) / 10000000;
  // Integer division truncates toward zero, so before 1970 a partial second is moved one further
  // back: one tick before the epoch gives -1, not 0.
  if (static_cast<int64_t>(fileTime) < kEpochDelta && (static_cast<int64_t>(fileTime) - kEpochDelta) % 10000000)
    --unixSeconds;  // round toward the past
  TDateTime local = UnixToDateTime(unixSeconds);
  int h, m, s, ms;
  DecodeTime(local, h, m, s, ms);
  // Milliseconds are not passed on and odd seconds are lowered, so 10:15:37.8 becomes 10:15:36.
  return DateOf(local) + EncodeTime(h, m, s - s % 2);
}

char16_t DigitKeyFilter(char16_t key) { return ((key >= u'0' && key <= u'9') || key == 8) ? key : 0; }

TMD5Digest MD5String(std::string_view text) {
  TMD5Digest digest{};
  CryptoPP::Weak1::MD5 md5;
  md5.CalculateDigest(digest.data(), reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
  return digest;
}

std::string MD5Print(const TMD5Digest& digest) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : digest) {
    // High nibble first, so byte 0xA5 prints "A5".
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Every byte up to space counts, including tab and NUL; UTF-8 bytes above 0x7F are never trimmed.
static bool IsBlankOrControl(unsigned char c) { return c <= ' '; }

std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlankOrControl(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && IsBlankOrControl(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Only a to z fold, so every other byte must match exactly.
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

}  // namespace qb
