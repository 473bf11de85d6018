#pragma once

#include <string>

namespace qb {

// Outcome of one network transfer. `Reason` is empty on success; on failure it is
// one line for a report ("Confirmation e-mail not sent: login refused for user
// \"bob\""). It never contains a password.
struct TransferResult {
  bool Ok = false;
  std::string Reason;

  explicit operator bool() const { return Ok; }
};

}  // namespace qb
