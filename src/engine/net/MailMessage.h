#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// What the confirmation e-mail says; texts are UTF-8. `From` and `To` may be bare
// addresses or "Name <address>"; `To` may list several recipients separated by ","
// or ";". Line breaks in `Body` may be CR LF, LF or CR.
struct MailContent {
  std::string From;
  std::string To;
  std::string Subject;
  std::string Body;
};

// An RFC 5322 message ready for SMTP (CR LF lines, no dot-stuffing yet) and its
// envelope addresses.
struct ComposedMail {
  std::string EnvelopeFrom;
  std::vector<std::string> EnvelopeTo;
  std::string Text;
};

// The bare address of "Name <a@b>" or "a@b" (surrounding spaces removed).
std::string MailAddressOf(std::string_view mailbox);

// Splits a recipient list at "," and ";" outside quoted names; empty items dropped.
std::vector<std::string> SplitMailboxList(std::string_view list);

// Builds the message: Date (local time of `now`), Message-ID, From, To, Subject,
// MIME-Version, a text/plain UTF-8 body sent 7bit when it is plain short-lined
// ASCII and quoted-printable otherwise. Non-ASCII subjects and display names become
// RFC 2047 encoded words; CR and LF inside header values become spaces, so a value
// can never add a header line.
// Throws std::invalid_argument with a plain reason when the sender or the
// recipients are missing.
ComposedMail ComposeMail(const MailContent& content, std::time_t now);

}  // namespace qb
