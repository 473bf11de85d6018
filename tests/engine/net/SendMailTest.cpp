#include "engine/net/SendMail.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "ServerProcess.h"
#include "support/TempDir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using qb::test::ReadFileBytes;
using qb::test::ServerProcess;
using qb::test::TempDir;

constexpr const char* kUser = "mailer";
constexpr const char* kPassword = "c0rrect-H0rse-battery";

// One message as the sink saved it and Python's email package read it back.
struct Received {
  std::map<std::string, std::string> fields;  // envelope-from, from, subject, ...
  std::string body;                           // decoded, LF line ends
  std::string raw;
};

class SendMailToSink : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(Inbox()); }

  void StartSink(bool withLogin = false, bool loginOptional = false) {
    std::vector<std::string> args = {"--dir", Inbox().string(), "--auth-log", AuthLog().string()};
    if (withLogin) args.insert(args.end(), {"--user", kUser, "--password", kPassword});
    if (loginOptional) args.push_back("--auth-optional");
    m_sink.Start("smtp_sink.py", args, m_dir / "smtp.log");
  }

  fs::path Inbox() const { return m_dir / "inbox"; }
  fs::path AuthLog() const { return m_dir / "auth.log"; }
  // The AUTH attempts the sink saw, one "<mechanism> <login>" line each.
  std::string AuthAttempts() const { return fs::exists(AuthLog()) ? ReadFileBytes(AuthLog()) : ""; }

  // Plain SMTP: the sink offers no STARTTLS.
  SmtpSettings Server() const {
    SmtpSettings server;
    server.Security = SmtpSecurity::None;
    server.Server = "127.0.0.1";
    server.Port = static_cast<uint16_t>(m_sink.Port());
    server.TimeoutSeconds = 10;
    return server;
  }

  size_t MessageCount() const {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(Inbox())) count += entry.path().extension() == ".txt";
    return count;
  }

  Received Message(int number) const {
    Received message;
    const std::string base = (Inbox() / std::to_string(number)).string();
    message.raw = ReadFileBytes(base + ".eml");
    const std::string summary = ReadFileBytes(base + ".txt");
    size_t start = 0;
    while (start < summary.size()) {
      const size_t end = summary.find('\n', start);
      const std::string line = summary.substr(start, end - start);
      start = end + 1;
      if (line == "body:") {
        message.body = summary.substr(start);
        break;
      }
      const size_t colon = line.find(": ");
      message.fields[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return message;
  }

  TempDir m_dir;
  ServerProcess m_sink;
};

TEST_F(SendMailToSink, DeliversSenderRecipientsSubjectAndBody) {
  StartSink();
  std::string longLine;
  for (int i = 0; i < 120; ++i)
    longLine +=
        "Gr\xC3\xBC\xC3\x9F"
        "e ";
  const struct {
    MailContent content;
    const char* envelopeTo;
    const char* from;
    const char* to;
    std::string body;
  } cases[] = {
      {{"backup@example.org", "admin@example.org", "Backup done", "Line one\r\nLine two\r\n\r\nLast"},
       "admin@example.org",
       "backup@example.org",
       "admin@example.org",
       "Line one\nLine two\n\nLast\n"},
      // Non-ASCII names and subject, several recipients, lines SMTP treats specially.
      {{"J\xC3\xB6rg B\xC3\xA4"
        "cker <joerg@example.org>",
        "a@example.org; \"Doe, Jane\" <jane@example.org>",
        "Sicherung fertig \xE2\x80\x93 \xE2\x9C\x93 " + std::string(80, 'x'),
        ".hidden\n.\n..two\n" + longLine + "\nend  \rlast"},
       "a@example.org, jane@example.org",
       "J\xC3\xB6rg B\xC3\xA4"
       "cker <joerg@example.org>",
       "a@example.org, \"Doe, Jane\" <jane@example.org>",
       ".hidden\n.\n..two\n" + longLine + "\nend  \nlast\n"},
  };
  int number = 0;
  for (const auto& c : cases) {
    const TransferResult result = SendMail(Server(), c.content);
    ASSERT_TRUE(result.Ok) << result.Reason;
    const Received got = Message(++number);
    EXPECT_EQ(got.fields.at("envelope-from"), MailAddressOf(c.content.From));
    EXPECT_EQ(got.fields.at("envelope-to"), c.envelopeTo);
    EXPECT_EQ(got.fields.at("from"), c.from);
    EXPECT_EQ(got.fields.at("to"), c.to);
    EXPECT_EQ(got.fields.at("subject"), c.content.Subject);
    EXPECT_EQ(got.fields.at("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(got.fields.at("defects"), "0");
    EXPECT_EQ(got.body, c.body);
    const std::string head = "\r\n" + got.raw.substr(0, got.raw.find("\r\n\r\n") + 2);
    for (const char* header : {"\r\nDate: ", "\r\nMessage-ID: <", "\r\nMIME-Version: 1.0\r\n"}) {
      EXPECT_NE(head.find(header), std::string::npos) << header;
    }
    for (size_t at = got.raw.find('\n'); at != std::string::npos; at = got.raw.find('\n', at + 1)) {
      ASSERT_TRUE(at > 0 && got.raw[at - 1] == '\r') << "bare LF at " << at;
    }
  }
}

TEST_F(SendMailToSink, LogsInWithUserAndPasswordAndNeverShowsThePassword) {
  StartSink(true);
  const MailContent content{"backup@example.org", "admin@example.org", "Backup done", "ok"};
  SmtpSettings server = Server();
  server.User = kUser;
  server.Password = kPassword;
  server.AllowPlainLogin = true;
  const TransferResult sent = SendMail(server, content);
  ASSERT_TRUE(sent.Ok) << sent.Reason;
  EXPECT_EQ(MessageCount(), 1u);

  server.Password = "wr0ng-Passw0rd-here";
  const TransferResult refused = SendMail(server, content);
  EXPECT_FALSE(refused.Ok);
  EXPECT_NE(refused.Reason.find("login"), std::string::npos) << refused.Reason;
  EXPECT_EQ(refused.Reason.find(server.Password), std::string::npos) << refused.Reason;
  EXPECT_EQ(MessageCount(), 1u);
}

// A server without STARTTLS that would take a login on the plain connection (and
// mail without one): the login reaches it only with security "none" and the
// user's explicit allowance.
TEST_F(SendMailToSink, TheLoginNeverTravelsUnencryptedUnlessAllowed) {
  StartSink(true, true);
  const MailContent content{"backup@example.org", "admin@example.org", "Backup done", "ok"};
  const struct {
    const char* name;
    SmtpSecurity security;
    bool login;
    bool allowPlain;
    bool sent;
    const char* reasonHas;  // when not sent
  } cases[] = {
      {"starttls", SmtpSecurity::StartTls, true, false, false,
       "does not offer STARTTLS; the login was not sent. Choose \"tls\", or \"none\" with plain login allowed."},
      {"starttls ignores the allowance", SmtpSecurity::StartTls, true, true, false, "does not offer STARTTLS"},
      {"starttls without a login", SmtpSecurity::StartTls, false, false, false, "does not offer STARTTLS"},
      {"none, not allowed", SmtpSecurity::None, true, false, false,
       "would be sent without encryption, so nothing was sent. Choose security \"starttls\" or \"tls\", or "
       "allow sending the login without encryption"},
      {"none without a login", SmtpSecurity::None, false, false, true, ""},
      {"none, allowed", SmtpSecurity::None, true, true, true, ""},
  };
  size_t delivered = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(AuthLog());
    SmtpSettings server = Server();
    server.Security = c.security;
    server.AllowPlainLogin = c.allowPlain;
    if (c.login) {
      server.User = kUser;
      server.Password = kPassword;
    }
    const TransferResult result = SendMail(server, content);
    EXPECT_EQ(result.Ok, c.sent) << result.Reason;
    delivered += c.sent;
    EXPECT_EQ(MessageCount(), delivered);
    EXPECT_EQ(AuthAttempts().find(kUser) != std::string::npos, c.sent && c.login) << AuthAttempts();
    if (!c.sent) {
      EXPECT_NE(result.Reason.find(c.reasonHas), std::string::npos) << result.Reason;
      EXPECT_NE(result.Reason.find("127.0.0.1:" + std::to_string(m_sink.Port())), std::string::npos) << result.Reason;
      EXPECT_EQ(result.Reason.find(kPassword), std::string::npos) << result.Reason;
    }
  }
}

TEST(SendMailFailures, EachFailureHasAReasonWithoutThePassword) {
  const int closedPort = qb::test::UnusedLocalPort();
  qb::test::SilentListener silent;
  const struct {
    const char* name;
    const char* server;
    int port;
    MailContent content;
    const char* reasonHas;
  } cases[] = {
      {"nothing listens", "127.0.0.1", closedPort, {"a@x.org", "b@x.org", "s", "b"}, "cannot connect"},
      {"server never answers", "127.0.0.1", silent.Port(), {"a@x.org", "b@x.org", "s", "b"}, "did not answer"},
      {"credentials in the server name",
       "mailer:c0rrect-H0rse-battery@127.0.0.1",
       closedPort,
       {"a@x.org", "b@x.org", "s", "b"},
       "invalid mail server name"},
      {"no recipient", "127.0.0.1", closedPort, {"a@x.org", "", "s", "b"}, "no recipient"},
  };
  for (const auto& c : cases) {
    SmtpSettings server;
    server.Server = c.server;
    server.Port = static_cast<uint16_t>(c.port);
    server.User = kUser;
    server.Password = kPassword;
    server.TimeoutSeconds = 2;
    const auto start = std::chrono::steady_clock::now();
    const TransferResult result = SendMail(server, c.content);
    EXPECT_FALSE(result.Ok) << c.name;
    EXPECT_EQ(result.Reason.rfind("Confirmation e-mail not sent: ", 0), 0u) << result.Reason;
    EXPECT_NE(result.Reason.find(c.reasonHas), std::string::npos) << c.name << ": " << result.Reason;
    EXPECT_EQ(result.Reason.find(kPassword), std::string::npos) << result.Reason;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
  }
}

TEST(SendMailSettings, SecurityTexts) {
  for (SmtpSecurity s : {SmtpSecurity::None, SmtpSecurity::StartTls, SmtpSecurity::Tls}) {
    EXPECT_EQ(ParseSmtpSecurity(SmtpSecurityText(s)), s);
  }
  EXPECT_EQ(ParseSmtpSecurity("STARTTLS"), SmtpSecurity::StartTls);
  EXPECT_FALSE(ParseSmtpSecurity("ssl").has_value());
  EXPECT_EQ(SmtpSettings().Security, SmtpSecurity::StartTls);
  EXPECT_EQ(SmtpSettings().Port, 25);
  EXPECT_EQ(SmtpSettings().Server, "localhost");
}

}  // namespace
}  // namespace qb
