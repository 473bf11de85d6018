#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/net/MailMessage.h"
#include "engine/net/TransferResult.h"

namespace qb {

// How the SMTP connection is protected.
enum class SmtpSecurity : uint8_t {
  None,      // plain SMTP, never STARTTLS
  StartTls,  // STARTTLS when the server offers it, plain otherwise
  Tls,       // implicit TLS from the first byte (SMTPS); the certificate must verify
};

// "none", "starttls", "tls" (any case) and back; nullopt for other texts.
std::optional<SmtpSecurity> ParseSmtpSecurity(std::string_view text);
const char* SmtpSecurityText(SmtpSecurity security);

// The mail server the confirmation e-mail goes through.
struct SmtpSettings {
  std::string Server = "localhost";  // host name or IP address, nothing else
  uint16_t Port = 25;
  SmtpSecurity Security = SmtpSecurity::StartTls;
  std::string User;  // empty: no login
  std::string Password;
  long TimeoutSeconds = 60;  // whole exchange, connecting included
};

// Sends one message, blocking the calling thread for at most the timeout.
// Thread-safe: each call uses its own connection. The result's reason starts with
// "Confirmation e-mail not sent: " and never contains the password.
TransferResult SendMail(const SmtpSettings& server, const MailContent& content);

}  // namespace qb
