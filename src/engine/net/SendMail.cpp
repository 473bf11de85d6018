/*
 * Sends one composed message over SMTP through libcurl, with a new easy handle for each call.
 * SendMail composes the text, then rejects a bad server name, port 0 or a clear-text login the
 * settings do not allow. It then hands curl the envelope sender, the recipients and a
 * MessageReader that ReadMessage drains piece by piece as the upload body. StartTls and Tls both
 * demand TLS for the whole session; Tls reaches it through the smtps scheme. Every failure reason
 * gets the fixed prefix and has the password redacted, and curl failures are first put into words
 * by DescribeFailure.
 */
#include "engine/net/SendMail.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "engine/net/CurlSupport.h"

namespace qb {

namespace {

using namespace netdetail;

// Position in the message text; offset never passes text->size(), so each call resumes where the
// last one stopped.
struct MessageReader {
  const std::string* text = nullptr;
  size_t offset = 0;
};

size_t ReadMessage(char* buffer, size_t size, size_t count, void* user) {
  auto* reader = static_cast<MessageReader*>(user);
  // Copies whatever of the rest fits: with 10 bytes, offset 8 and a 16-byte buffer it copies 2,
  // and the next call returns 0, which ends the upload.
  const size_t n = std::min(size * count, reader->text->size() - reader->offset);
  std::memcpy(buffer, reader->text->data() + reader->offset, n);
  reader->offset += n;
  return n;
}

std::string DescribeFailure(CURL* easy, CURLcode code, const char* errorBuffer, const SmtpSettings& server) {
  const std::string where = server.Server + ":" + std::to_string(server.Port);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return "unknown mail server \"" + server.Server + "\"";
    case CURLE_COULDNT_CONNECT:
      return "cannot connect to the mail server " + where + " (" + ConnectFailureText(easy) + ")";
    case CURLE_LOGIN_DENIED: return "the mail server refused the login of user \"" + server.User + "\"";
    case CURLE_OPERATION_TIMEDOUT: return "the mail server " + where + " did not answer in time";
    case CURLE_USE_SSL_FAILED:
      // Only asked for with STARTTLS: the server did not offer it or refused it.
      if (server.Security == SmtpSecurity::StartTls)
        return "the mail server " + where + " does not offer STARTTLS; " +
               (server.User.empty() ? "nothing was sent unencrypted." : "the login was not sent.") +
               " Choose \"tls\", or \"none\"" + (server.User.empty() ? "" : " with plain login allowed") + ".";
      // With any other security setting this code gets the same text as a failed TLS handshake.
      [[fallthrough]];
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return "secure connection to " + where + " failed (" + CurlErrorText(code, errorBuffer) + ")";
    default: return "the mail server " + where + " refused the message (" + CurlErrorText(code, errorBuffer) + ")";
  }
}

}  // namespace

// Only case is ignored; surrounding blanks are kept, so " tls" gives nullopt.
std::optional<SmtpSecurity> ParseSmtpSecurity(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "none") return SmtpSecurity::None;
  if (lower == "starttls") return SmtpSecurity::StartTls;
  if (lower == "tls") return SmtpSecurity::Tls;
  return std::nullopt;
}

// StartTls and any value outside the enum both reach the last return, so the text is never null.
const char* SmtpSecurityText(SmtpSecurity security) {
  switch (security) {
    case SmtpSecurity::None: return "none";
    case SmtpSecurity::Tls: return "tls";
    case SmtpSecurity::StartTls: break;
  }
  return "starttls";
}

TransferResult SendMail(const SmtpSettings& server, const MailContent& content) {
  const auto fail = [&](const std::string& why) {
    return TransferResult{false, RedactSecrets("Confirmation e-mail not sent: " + why, {server.Password})};
  };

  ComposedMail mail;
  try {
    // An invalid_argument from composing becomes a failed result before anything touches the
    // network.
    mail = ComposeMail(content, std::time(nullptr));
  } catch (const std::invalid_argument& e) {
    return fail(e.what());
  }
  const std::string host = UrlHost(server.Server);
  if (host.empty()) return fail("invalid mail server name \"" + server.Server + "\"");
  if (server.Port == 0) return fail("invalid mail server port 0");
  // Checked before a handle exists, so a refused login setting connects to nothing at all.
  if (server.Security == SmtpSecurity::None && !server.User.empty() && !server.AllowPlainLogin)
    return fail("the login to the mail server " + server.Server + ":" + std::to_string(server.Port) +
                " would be sent without encryption, so nothing was sent. Choose security \"starttls\" or "
                "\"tls\", or allow sending the login without encryption when the server offers no TLS.");

  char errorBuffer[CURL_ERROR_SIZE];
  EasyHandle easy = NewEasyHandle(errorBuffer);
  if (!easy) return fail("the network library cannot start");
  CURL* h = easy.get();

  std::vector<std::string> recipients;
  // Envelope addresses go to SMTP in angle brackets; the recipient list and the reader stay alive
  // until curl_easy_perform returns, since the handle keeps pointers to them.
  for (const std::string& address : mail.EnvelopeTo) recipients.push_back("<" + address + ">");
  const Slist recipientList = MakeSlist(recipients);
  const std::string envelopeFrom = "<" + mail.EnvelopeFrom + ">";
  const bool implicitTls = server.Security == SmtpSecurity::Tls;
  // The port goes in through CURLOPT_PORT, so the URL carries only the host.
  const std::string url = std::string(implicitTls ? "smtps://" : "smtp://") + host;
  MessageReader reader{&mail.Text, 0};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PORT, static_cast<long>(server.Port));
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, envelopeFrom.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipientList.get());
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadMessage);
  curl_easy_setopt(h, CURLOPT_READDATA, &reader);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(mail.Text.size()));
  // A timeout of 0 or below becomes 1 second, because 0 would mean no limit to curl.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, std::max(1L, server.TimeoutSeconds));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, std::max(1L, server.TimeoutSeconds));
  long useSsl = CURLUSESSL_NONE;
  if (server.Security != SmtpSecurity::None) useSsl = CURLUSESSL_ALL;
  curl_easy_setopt(h, CURLOPT_USE_SSL, useSsl);
  // Without a user no login is attempted, and the password is not handed to curl.
  if (!server.User.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, server.User.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, server.Password.c_str());
  }

  // Blocks the calling thread for the whole exchange.
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) return fail(DescribeFailure(h, code, errorBuffer, server));
  return TransferResult{true, {}};
}

}  // namespace qb
