#pragma once

// When a job's confirmation e-mail goes out. Stored in config.dat as the job's
// "MailOn" attribute, by its text; a job without the attribute follows the
// program-wide EmailConfirm setting, as jobs did before the choice existed.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qb {

enum class TMailOn : uint8_t {
  moSetting,  // as EmailConfirm says: after every run that was neither cancelled nor aborted
  moAlways,   // after every run that was not cancelled, a failed one included
  moFailure,  // only after a run that ended with errors or failed
  moNever,
};

// "default", "always", "failure", "never".
std::string_view MailOnText(TMailOn mode);
// The value of a text MailOnText gives; nullopt for any other text.
std::optional<TMailOn> MailOnFromText(std::string_view text);

}  // namespace qb
