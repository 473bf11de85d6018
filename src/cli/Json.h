#pragma once

#include <string>
#include <string_view>

#include "model/DateTime.h"

namespace qb::cli {

// A JSON string literal for `text` (UTF-8 passed through, controls escaped).
std::string JsonString(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS" (local time) of a model date-time.
std::string IsoDateTime(TDateTime value);

}  // namespace qb::cli
