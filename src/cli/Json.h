#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "model/DateTime.h"

namespace qb::cli {

// The JSON values the commands print: objects keep their keys in the order they
// were set (the field order the commands always printed).
using Json = nlohmann::ordered_json;

// `value` as one line of JSON text, laid out as the commands always printed it:
// ", " between items, ": " after a key, no line breaks. Strings go out as UTF-8
// with the JSON escapes for '"', '\' and the control characters. A string that
// is not valid UTF-8 (a file name written in a code page, a damaged name) has
// each ill-formed byte sequence replaced by U+FFFD, one per maximal ill-formed
// subpart as Unicode recommends: the same text Python's
// bytes.decode("utf-8", "replace") gives. Never throws for a string's bytes.
std::string JsonText(const Json& value);

// "YYYY-MM-DDTHH:MM:SS" (local time) of a model date-time.
std::string IsoDateTime(TDateTime value);

}  // namespace qb::cli
