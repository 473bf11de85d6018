/*
 * Converts TMailOn to its stored text and back by index into one table; an out-of-range value
 * gives "default", and an unknown text gives nullopt.
 */
#include "model/MailOn.h"

#include <array>

namespace qb {

namespace {

// In the order of TMailOn.
constexpr std::array<std::string_view, 4> kTexts{"default", "always", "failure", "never"};

}  // namespace

std::string_view MailOnText(TMailOn mode) {
  const auto i = static_cast<size_t>(mode);
  return i < kTexts.size() ? kTexts[i] : kTexts[0];
}

std::optional<TMailOn> MailOnFromText(std::string_view text) {
  for (size_t i = 0; i < kTexts.size(); ++i)
    if (kTexts[i] == text) return static_cast<TMailOn>(i);
  return std::nullopt;
}

}  // namespace qb
