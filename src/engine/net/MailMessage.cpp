/*
 * Builds a plain-text e-mail ready for SMTP from sender, recipients, subject and body. Every
 * header value passes through OneLine, so that a CR or LF inside a value cannot start a new header
 * line. Non-ASCII subjects and display names become RFC 2047 "B" words through Base64. The body is
 * split by BodyLines into lines that are sent as 7bit, or as quoted-printable when any line is
 * non-ASCII or too long. MailAddressOf and SplitMailboxList pull out the bare addresses that
 * ComposeMail returns as the SMTP envelope, next to the text.
 */
#include "engine/net/MailMessage.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "platform/Platform.h"
#include "platform/Utf8.h"

namespace qb {

namespace {

constexpr std::string_view kCrLf = "\r\n";
// This limit is used both for header lines and for deciding whether a body line must be encoded.
constexpr size_t kMaxLine = 998;  // RFC 5322 line limit without CR LF

std::string_view Trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Header values never carry a line break of their own.
std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

bool IsPlainAscii(std::string_view text) {
  for (unsigned char c : text) {
    // A tab is the only control character allowed. Any byte of 0x80 or above, any other control
    // byte or DEL makes the text need encoding.
    if (c >= 0x80 || (c < ' ' && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::string Base64(std::string_view bytes) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Takes whole groups of three bytes first. The one or two bytes that are left over are padded
  // with "=" below. Worked example: "Ma" skips this loop and becomes 0x4D6100, which encodes as
  // "TWE=".
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const uint32_t v = uint8_t(bytes[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// RFC 2047 "B" encoded words of at most 75 characters, joined by folding white
// space. Words end on UTF-8 character boundaries, as the standard asks.
std::string EncodedWords(std::string_view text) {
  // 45 raw bytes make 60 base64 characters. With the 10 characters of "=?UTF-8?B?" and the 2 of
  // "?=", each word is 72 characters, within the limit of 75.
  constexpr size_t kMaxRaw = 45;  // 60 base64 characters + 12 of framing
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = std::min(text.size(), start + kMaxRaw);
    if (end < text.size()) {
      const size_t cut = platform::Utf8CutPoint(text, end);
      // If no character boundary lies after `start`, the word keeps all 45 bytes, so the loop
      // still advances and cannot stall.
      if (cut > start) end = cut;
    }
    // Each further word goes on a continuation line, because a line beginning with a space folds
    // into the header above it.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(text.substr(start, end - start)) + "?=";
    start = end;
  }
  return out;
}

// Text for an unstructured header (Subject) after "Name: ".
std::string UnstructuredValue(std::string_view text, size_t nameLength) {
  const std::string value = OneLine(text);
  // Plain text that contains "=?" is encoded too, or a mail reader could take it for an encoded
  // word. The +2 counts ": ", so for "Subject" a value of up to 989 characters stays as written.
  if (IsPlainAscii(value) && value.find("=?") == std::string::npos && value.size() + nameLength + 2 <= kMaxLine) {
    return value;
  }
  return EncodedWords(value);
}

// One mailbox for a From/To header: ASCII stays as written, a non-ASCII display
// name becomes encoded words in front of the bare address.
std::string MailboxValue(std::string_view mailbox) {
  const std::string value = OneLine(Trim(mailbox));
  if (IsPlainAscii(value)) return value;
  // The last "<" marks the address, so a "<" inside the display name does not confuse the split.
  // Only the name is encoded, because encoded words are not allowed inside an address.
  const size_t open = value.rfind('<');
  if (open == std::string::npos) return value;  // a bare (internationalised) address
  std::string_view name = Trim(std::string_view(value).substr(0, open));
  // Quotes around the name are dropped before encoding, because encoded words cannot sit inside a
  // quoted string.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  return EncodedWords(name) + " <" + MailAddressOf(value) + ">";
}

std::string MailboxListValue(const std::vector<std::string>& mailboxes) {
  std::string out;
  for (const std::string& mailbox : mailboxes) {
    // Each mailbox after the first starts a folded continuation line, so that a long recipient
    // list does not exceed the line limit.
    if (!out.empty()) out += ",\r\n ";
    out += MailboxValue(mailbox);
  }
  return out;
}

std::string DateValue(std::time_t now) {
  static const std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  localtime_r(&now, &local);
  // tm_gmtoff is the offset from UTC in seconds east. An offset of -270 minutes gives 270/60 = 4
  // and 270%60 = 30, printed as "-0430".
  const long offsetMinutes = local.tm_gmtoff / 60;
  const long absMinutes = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday],
                local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                offsetMinutes < 0 ? '-' : '+', absMinutes / 60, absMinutes % 60);
  return buffer;
}

std::string MessageIdValue(std::string_view fromAddress, std::time_t now) {
  std::array<uint8_t, 16> random{};
  if (!platform::SecureRandom(random)) {
    // Unique enough without a random source: time and address of a local.
    const uint64_t seed = static_cast<uint64_t>(now) ^ reinterpret_cast<uintptr_t>(&random);
    // The index term makes bytes differ that would otherwise repeat every 8 bytes of the 64-bit
    // seed.
    for (size_t i = 0; i < random.size(); ++i) random[i] = uint8_t(seed >> ((i % 8) * 8)) ^ uint8_t(i * 37);
  }
  static const char* const kHex = "0123456789abcdef";
  std::string id;
  for (uint8_t b : random) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  std::string domain;
  const size_t at = fromAddress.rfind('@');
  if (at != std::string_view::npos) {
    for (char c : fromAddress.substr(at + 1)) {
      // Only letters, digits, dots and hyphens of the sender's domain are kept, so the ID cannot
      // carry spaces, brackets or line breaks.
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
        domain += c;
      }
    }
  }
  if (domain.empty()) domain = "localhost";
  return "<" + id + "." + std::to_string(static_cast<long long>(now)) + "@" + domain + ">";
}

std::vector<std::string> BodyLines(std::string_view body) {
  // Starts with one empty line, so an empty body gives a single empty line instead of none.
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\r' || c == '\n') {
      // A CR followed directly by LF counts as one line break, while a CR or LF on its own also
      // ends a line.
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  // Worked example: "a\nb\n" splits into "a", "b" and "", and the trailing empty entry is dropped.
  // "\n" alone gives one empty line.
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();  // the final line break
  return lines;
}

bool Needs7BitSafeEncoding(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line.size() > kMaxLine || !IsPlainAscii(line)) return true;
  }
  return false;
}

// Quoted-printable (RFC 2045 6.7) of one line, with soft breaks keeping every
// encoded line at most 76 characters.
void AppendQuotedPrintable(std::string& out, std::string_view line) {
  static const char* const kHex = "0123456789ABCDEF";
  size_t column = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    const bool last = i + 1 == line.size();
    std::string token;
    // Spaces and tabs stay literal except at the end of a line, where transport may strip them, so
    // a trailing space is written as "=20".
    if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
      token = static_cast<char>(c);
    } else {
      token = {'=', kHex[c >> 4], kHex[c & 15]};
    }
    // Keep room for the "=" of a soft break unless this is the line's last token.
    const size_t limit = last ? 76 : 75;
    // A line break here is soft: the "=" tells the reader to join the two lines again when
    // decoding.
    if (column + token.size() > limit) {
      out += "=\r\n";
      column = 0;
    }
    out += token;
    column += token.size();
  }
  out += kCrLf;
}

}  // namespace

// A "<" with a ">" after it selects the text between them. Anything else, such as a bare address,
// is returned as it is after trimming.
std::string MailAddressOf(std::string_view mailbox) {
  mailbox = Trim(mailbox);
  const size_t open = mailbox.rfind('<');
  const size_t close = mailbox.rfind('>');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    return std::string(Trim(mailbox.substr(open + 1, close - open - 1)));
  }
  return std::string(mailbox);
}

std::vector<std::string> SplitMailboxList(std::string_view list) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  const auto flush = [&] {
    const std::string_view item = Trim(current);
    if (!item.empty()) out.emplace_back(item);
    current.clear();
  };
  for (char c : list) {
    // Quotes toggle a flag, so a separator inside a quoted name is kept. Worked example: "\"Sales,
    // North\" <s@x>; t@y" gives two mailboxes.
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ',' || c == ';')) {
      flush();
    } else {
      current += c;
    }
  }
  flush();
  return out;
}

ComposedMail ComposeMail(const MailContent& content, std::time_t now) {
  ComposedMail mail;
  // The sender is flattened to one line before its address is taken, so the envelope sender and
  // the From header come from the same text.
  const std::string from = OneLine(Trim(content.From));
  mail.EnvelopeFrom = MailAddressOf(from);
  if (mail.EnvelopeFrom.empty()) throw std::invalid_argument("no sender address is set");
  const std::vector<std::string> recipients = SplitMailboxList(OneLine(content.To));
  for (const std::string& recipient : recipients) mail.EnvelopeTo.push_back(MailAddressOf(recipient));
  if (mail.EnvelopeTo.empty()) throw std::invalid_argument("no recipient address is set");

  const std::vector<std::string> lines = BodyLines(content.Body);
  // The choice covers the whole body: a single long or non-ASCII line makes every line
  // quoted-printable.
  const bool quotedPrintable = Needs7BitSafeEncoding(lines);

  std::string& text = mail.Text;
  text += "Date: " + DateValue(now) + "\r\n";
  text += "Message-ID: " + MessageIdValue(mail.EnvelopeFrom, now) + "\r\n";
  text += "From: " + MailboxValue(from) + "\r\n";
  text += "To: " + MailboxListValue(recipients) + "\r\n";
  // 7 is the length of "Subject", the header name that goes in front of this value.
  text += "Subject: " + UnstructuredValue(content.Subject, 7) + "\r\n";
  text += "MIME-Version: 1.0\r\n";
  text += "Content-Type: text/plain; charset=UTF-8\r\n";
  text += std::string("Content-Transfer-Encoding: ") + (quotedPrintable ? "quoted-printable" : "7bit") + "\r\n";
  // The empty line ends the header block; everything after it is the body.
  text += kCrLf;
  for (const std::string& line : lines) {
    if (quotedPrintable) {
      AppendQuotedPrintable(text, line);
    } else {
      text += line;
      text += kCrLf;
    }
  }
  return mail;
}

}  // namespace qb
