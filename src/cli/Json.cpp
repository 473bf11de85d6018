/*
 * Turns JSON values into one line of text by walking objects and arrays itself, with ", " between
 * items and ": " after each key, and leaves scalars to the library's dump with bad UTF-8 replaced.
 * It also formats a date-time as ISO text.
 */
#include "cli/Json.h"

namespace qb::cli {

namespace {

void Write(std::string& out, const Json& value) {
  if (value.is_object()) {
    out += '{';
    const char* sep = "";
    for (auto it = value.begin(); it != value.end(); ++it) {
      out += sep;
      Write(out, Json(it.key()));
      out += ": ";
      Write(out, it.value());
      sep = ", ";
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    const char* sep = "";
    for (const Json& item : value) {
      out += sep;
      Write(out, item);
      sep = ", ";
    }
    out += ']';
  } else {
    // Strings, numbers, booleans and null: the library's own text.
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

std::string JsonText(const Json& value) {
  std::string out;
  Write(out, value);
  return out;
}

std::string IsoDateTime(TDateTime value) {
  std::string text = DateTimeToText(value);
  if (text.size() == 10) text += " 00:00:00";
  // A 10-character date-only text first gets a midnight time, so index 10 then holds the separator
  // space that becomes 'T'.
  text[10] = 'T';
  return text;
}

}  // namespace qb::cli
