#include "cli/Json.h"

#include <cstdio>

namespace qb::cli {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string IsoDateTime(TDateTime value) {
  std::string text = DateTimeToText(value);
  if (text.size() == 10) text += " 00:00:00";
  text[10] = 'T';
  return text;
}

}  // namespace qb::cli
