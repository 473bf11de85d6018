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
  None,      // plain SMTP, never STARTTLS; a login only where AllowPlainLogin says so
  StartTls,  // STARTTLS, required: a server that does not offer it gets nothing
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
  // With Security None a login goes out in clear text; it is refused unless this
  // says the user chose that (for a server that offers no TLS).
  bool AllowPlainLogin = false;
  long TimeoutSeconds = 60;  // whole exchange, connecting included
};

// Sends one message, blocking the calling thread for at most the timeout.
// Thread-safe: each call uses its own connection. The result's reason starts with
// "Confirmation e-mail not sent: " and never contains the password. The login
// never travels unencrypted unless the settings allow it: a refusal connects to
// nothing, and a server without STARTTLS is left before the login.
TransferResult SendMail(const SmtpSettings& server, const MailContent& content);

}  // namespace qb
