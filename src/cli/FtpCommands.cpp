// ftp profiles: the FTP connection profiles stored in config.dat.
//
// Passwords are never printed; a profile only says whether it has one.

#include <iostream>

#include "cli/Commands.h"
#include "cli/Json.h"
#include "model/BackupManager.h"

namespace qb::cli {

namespace {

// The stored connection type as the uploader uses it: 1 is active mode, every
// other value passive mode.
const char* ModeText(int32_t connectionType) { return connectionType == 1 ? "active" : "passive"; }

const char* YesNo(bool value) { return value ? "yes" : "no"; }

// The JSON form reports only whether each password is non-empty, never its text. An unknown stored
// connection type comes out as "passive" through ModeText.
Json ProfileJson(const TFTPManagerSession& p) {
  Json out;
  out["name"] = p.FTPSessionName;
  out["server"] = p.FTPServerName;
  out["port"] = p.FTPPort;
  out["user"] = p.FTPUserName;
  // The JSON form stores this boolean where the text form shows "password stored: yes/no".
  out["password"] = !p.FTPPassword.empty();
  out["directory"] = p.FTPDirectory;
  out["mode"] = ModeText(p.FTPConnectionType);
  Json proxy;
  proxy["enabled"] = p.ProxyEnabled;
  proxy["server"] = p.ProxyServerName;
  proxy["user"] = p.ProxyUserName;
  proxy["password"] = !p.ProxyPassword.empty();
  out["proxy"] = std::move(proxy);
  return out;
}

int ListProfiles(const GlobalOptions& global, bool json) {
  auto manager = OpenManager(global);
  // With --json an empty profile list still prints a JSON array, `[]`, instead of the text
  // message.
  if (json) {
    Json profiles = Json::array();
    for (const auto& p : manager->FTPSessions) profiles.push_back(ProfileJson(*p));
    std::cout << JsonText(profiles) << "\n";
    return kOk;
  }
  if (manager->FTPSessions.empty()) {
    std::cout << "No FTP profiles are stored.\n";
    return kOk;
  }
  for (const auto& p : manager->FTPSessions) {
    // An empty stored port is printed as 21, the FTP default. The JSON form, by contrast, keeps
    // the stored text as it is, empty included.
    std::cout << p->FTPSessionName << "\n"
              << "  server:    " << p->FTPServerName << "  port " << (p->FTPPort.empty() ? "21" : p->FTPPort) << "  "
              << ModeText(p->FTPConnectionType) << " mode\n"
              << "  user:      " << p->FTPUserName << "  (password stored: " << YesNo(!p->FTPPassword.empty()) << ")\n"
              << "  folder:    " << p->FTPDirectory << "\n";
    // The proxy line appears when the proxy is on or a server name is stored. A stored but
    // disabled proxy is marked "(off)".
    if (p->ProxyEnabled || !p->ProxyServerName.empty())
      std::cout << "  proxy:     " << p->ProxyServerName << (p->ProxyEnabled ? "" : " (off)") << "  user "
                << p->ProxyUserName << "  (password stored: " << YesNo(!p->ProxyPassword.empty()) << ")\n";
  }
  return kOk;
}

}  // namespace

void AddFtpCommands(CLI::App& app, const GlobalOptions& global, int& exitCode) {
  auto* ftp = app.add_subcommand("ftp", "FTP connection profiles");
  // Exactly one subcommand is required, so a bare `ftp` is a usage error instead of doing nothing.
  ftp->require_subcommand(1);
  auto* profiles = ftp->add_subcommand("profiles", "List the stored FTP profiles (passwords are not shown)");
  // The flag lives in a shared_ptr because the callback runs after AddFtpCommands has returned.
  auto json = std::make_shared<bool>(false);
  profiles->add_flag("--json", *json, "Print the profiles as a JSON array");
  profiles->callback(
      [&global, &exitCode, json] { exitCode = RunCommand([&] { return ListProfiles(global, *json); }); });
}

}  // namespace qb::cli
