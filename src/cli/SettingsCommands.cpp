// settings: where the settings and the passwords are kept.
// settings email: the confirmation e-mail a successful backup sends.
//
// Only the given settings change; config.dat is read, checked and saved once, so a
// rejected value leaves it as it was. Without options the command prints the
// settings (never the password).

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "cli/Commands.h"
#include "model/BackupManager.h"

namespace qb::cli {

namespace {

// Values and switches of settings email. The Option pointers let SetEmail tell a typed option from
// one left at its default, since an empty string or port 25 alone cannot show whether it was
// given.
struct EmailOptions {
  std::string server, security, from, to, subject, bodyFile, user;
  int port = 25;
  bool on = false, off = false, passwordStdin = false;
  bool allowPlainLogin = false, noAllowPlainLogin = false;

  CLI::Option *serverOpt = nullptr, *portOpt = nullptr, *securityOpt = nullptr, *fromOpt = nullptr;
  CLI::Option *toOpt = nullptr, *subjectOpt = nullptr, *bodyFileOpt = nullptr, *userOpt = nullptr;
};

// True when at least one option or flag was given; with none, SetEmail only prints the settings.
// AddSettingsCommands sets all eight pointers before any callback can run, so none is null here.
bool AnyGiven(const EmailOptions& o) {
  for (const CLI::Option* opt :
       {o.serverOpt, o.portOpt, o.securityOpt, o.fromOpt, o.toOpt, o.subjectOpt, o.bodyFileOpt, o.userOpt})
    if (opt->count()) return true;
  return o.on || o.off || o.passwordStdin || o.allowPlainLogin || o.noAllowPlainLogin;
}

// The body as the file holds it, without the one line break that ends the file.
std::string ReadBodyFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CommandError("Cannot read the body file " + path + ".");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Strips exactly one ending, CRLF checked first: "Hi\r\n" becomes "Hi", while "Hi\n\n" becomes
  // "Hi\n".
  if (text.ends_with("\r\n"))
    text.resize(text.size() - 2);
  else if (text.ends_with('\n'))
    text.pop_back();
  return text;
}

std::string ReadPassword() {
  std::string line;
  // Fails only when nothing at all was read. A last line without a line break still counts, and an
  // empty line gives an empty password.
  if (!std::getline(std::cin, line) && line.empty())
    throw CommandError("--password-stdin: no password on standard input.");
  // Drops the carriage return that CRLF input leaves.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A header value may not carry a line break: it would end the header line.
void CheckOneLine(const CLI::Option* opt, const std::string& value) {
  // Only a given option is checked; the stored values are not looked at. A bad value ends with
  // kUsage.
  if (opt->count() && value.find_first_of("\r\n") != std::string::npos)
    throw CommandError(opt->get_name() + " must be one line.", kUsage);
}

void PrintSettings(const TBackupManager& m) {
  // The password is shown only as stored or not stored.
  std::cout << "confirmation: " << (m.EmailConfirm ? "on" : "off") << "\n"
            << "server:       " << m.EmailServer << "\n"
            << "port:         " << m.EmailPort << "\n"
            << "security:     " << m.EmailSecurity << "\n"
            << "user:         " << m.EmailUser << "\n"
            << "password:     " << (m.EmailPassword.empty() ? "not stored" : "stored") << "\n"
            << "plain login:  " << (m.EmailAllowPlainLogin ? "allowed" : "not allowed") << "\n"
            << "from:         " << m.EmailFrom << "\n"
            << "to:           " << m.EmailTo << "\n"
            << "subject:      " << m.EmailSubject << "\n"
            << "body:\n"
            << m.EmailBody << "\n";
}

// Where config.dat is and where its passwords go; the keyring is looked for now.
int ShowSettings(const GlobalOptions& global) {
  auto manager = OpenManager(global);
  std::cout << "Settings: " << manager->ConfigFileName.string() << "\n"
            << "Secrets: " << DescribeSecretPlace(manager->Secrets().Store()) << "\n";
  return kOk;
}

int SetEmail(const GlobalOptions& global, const EmailOptions& o) {
  // The lock is taken before config.dat is read and lives until the function returns, after Save.
  ConfigFileLock lock(global);
  auto manager = OpenManager(global);
  if (!AnyGiven(o)) {
    PrintSettings(*manager);
    return kOk;
  }
  // All checks and all reads of the body file and standard input come before any field of the
  // manager changes, so a rejected value throws with nothing saved.
  CheckOneLine(o.serverOpt, o.server);
  CheckOneLine(o.fromOpt, o.from);
  CheckOneLine(o.toOpt, o.to);
  CheckOneLine(o.subjectOpt, o.subject);
  CheckOneLine(o.userOpt, o.user);
  std::string body, password;
  if (o.bodyFileOpt->count()) body = ReadBodyFile(o.bodyFile);
  if (o.passwordStdin) password = ReadPassword();
  // --on gives true, --off gives false, and neither keeps the stored setting; the two flags
  // exclude each other at parse time.
  const bool confirm = o.on || (!o.off && manager->EmailConfirm);
  const std::string server = o.serverOpt->count() ? o.server : manager->EmailServer;
  // Checked on every change. With no stored server, a lone --port fails here.
  if (server.empty()) throw CommandError("The mail server name is empty.", kUsage);
  // Sender and recipient are checked as they will be after the change, given values over stored
  // ones, and only when confirmation ends up on.
  if (confirm) {
    const std::string to = o.toOpt->count() ? o.to : manager->EmailTo;
    const std::string from = o.fromOpt->count() ? o.from : manager->EmailFrom;
    if (to.empty() || from.empty())
      throw CommandError("A confirmation e-mail needs a sender (--from) and a recipient (--to).", kUsage);
  }

  TBackupManager& m = *manager;
  m.EmailConfirm = confirm;
  m.EmailServer = server;
  if (o.portOpt->count()) m.EmailPort = o.port;
  if (o.securityOpt->count()) m.EmailSecurity = o.security;
  if (o.fromOpt->count()) m.EmailFrom = o.from;
  if (o.toOpt->count()) m.EmailTo = o.to;
  if (o.subjectOpt->count()) m.EmailSubject = o.subject;
  if (o.bodyFileOpt->count()) m.EmailBody = body;
  if (o.userOpt->count()) {
    m.EmailUser = o.user;
    // A new account never keeps the old account's password.
    if (!o.passwordStdin) m.EmailPassword.clear();
  }
  if (o.passwordStdin) m.EmailPassword = password;
  if (o.allowPlainLogin) m.EmailAllowPlainLogin = true;
  if (o.noAllowPlainLogin) m.EmailAllowPlainLogin = false;
  // Without a login name no password is kept, whichever way the name became empty: --user "" with
  // --password-stdin still stores none.
  if (m.EmailUser.empty()) m.EmailPassword.clear();
  m.Save();
  return kOk;
}

}  // namespace

void AddSettingsCommands(CLI::App& app, const GlobalOptions& global, int& exitCode) {
  auto* settings = app.add_subcommand(
      "settings", "Program settings (without a subcommand: where the settings and passwords are kept)");
  settings->require_subcommand(0, 1);
  // This callback also runs when email is given. get_subcommands() lists the parsed subcommands,
  // so the settings view prints only when none was given.
  settings->callback([settings, &global, &exitCode] {
    if (settings->get_subcommands().empty()) exitCode = RunCommand([&] { return ShowSettings(global); });
  });

  auto* email = settings->add_subcommand(
      "email", "Set the confirmation e-mail a successful backup sends (without options: show it)");
  // Shared so that the parsed values and Option pointers outlive this function for the callback.
  auto o = std::make_shared<EmailOptions>();
  o->serverOpt = email->add_option("--server", o->server, "Mail server (host name or address)");
  // A port outside 1 to 65535 is rejected at parse time.
  o->portOpt = email->add_option("--port", o->port, "Mail server port (default 25)")->check(CLI::Range(1, 65535));
  o->securityOpt = email
                       ->add_option("--security", o->security,
                                    "none, starttls (required of the server; the default) or tls (from the start)")
                       ->check(CLI::IsMember({"none", "starttls", "tls"}, CLI::ignore_case));
  o->fromOpt = email->add_option("--from", o->from, "Sender address");
  o->toOpt = email->add_option("--to", o->to, "Recipient addresses (separated by , or ;)");
  o->subjectOpt = email->add_option("--subject", o->subject, "Subject line");
  o->bodyFileOpt = email->add_option("--body-file", o->bodyFile, "Text file holding the message body");
  auto* on = email->add_flag("--on", o->on, "Send the e-mail after every successful backup");
  email->add_flag("--off", o->off, "Send no e-mail")->excludes(on);
  // An empty name means no login and drops the stored password.
  o->userOpt = email->add_option("--user", o->user, "Login name on the mail server (\"\": no login)");
  email->add_flag("--password-stdin", o->passwordStdin,
                  "Read the mail server password as one line from standard input");
  auto* allow = email->add_flag("--allow-plain-login", o->allowPlainLogin,
                                "With --security none, send the login without encryption (for a server "
                                "that offers no TLS)");
  email->add_flag("--no-allow-plain-login", o->noAllowPlainLogin, "Never send the login without encryption")
      ->excludes(allow);
  email->callback([&global, &exitCode, o] { exitCode = RunCommand([&] { return SetEmail(global, *o); }); });
}

}  // namespace qb::cli
