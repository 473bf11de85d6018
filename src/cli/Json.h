#pragma once

#include <string>
#include <string_view>

namespace qb::cli {

// A JSON string literal for `text` (UTF-8 passed through, controls escaped).
std::string JsonString(std::string_view text);

}  // namespace qb::cli
