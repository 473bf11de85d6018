#pragma once

// The confirmation e-mail as the program keeps it: whether it goes out, the
// message, and the mail server it goes through. Program-wide settings, stored as
// root attributes of config.dat (model/BackupManager.cpp reads and writes them).

#include <cstdint>
#include <string>

namespace qb {

inline constexpr const char* kEmailSecurityNone = "none";
inline constexpr const char* kEmailSecurityStartTls = "starttls";
inline constexpr const char* kEmailSecurityTls = "tls";

struct TEmailSettings {
  bool EmailConfirm = false;
  std::string EmailFrom;
  std::string EmailTo;
  std::string EmailSubject;
  std::string EmailBody;
  // The mail server (root attributes "EmailServer", "EmailPort", "EmailSecurity",
  // "EmailUser", "EmailPassword"; each written only when it differs from its
  // default). EmailSecurity is one of kEmailSecurityNone, kEmailSecurityStartTls,
  // kEmailSecurityTls.
  std::string EmailServer = "localhost";
  int32_t EmailPort = 25;
  std::string EmailSecurity = kEmailSecurityStartTls;
  std::string EmailUser;
  std::string EmailPassword;
  // With EmailSecurity "none", whether the login may be sent in clear text (root
  // attribute "EmailAllowPlainLogin", written only when true; absent = false).
  bool EmailAllowPlainLogin = false;
};

}  // namespace qb
