#pragma once

// The FTP upload settings of a job and of a stored FTP profile: one set of fields,
// stored as the same ten attributes of the job's or the profile's element.

#include <cstdint>
#include <string>

#include "model/Xml.h"

namespace qb {

struct TFtpSettings {
  // Host name or address; "ftps://host" (FTP with explicit TLS) or "sftp://host"
  // select those protocols.
  std::string FTPServerName;
  std::string FTPUserName;
  std::string FTPPassword;
  std::string FTPPort;  // text, as typed; the upload reads it (engine/net/WebCopy.h)
  std::string FTPDirectory;
  int32_t FTPConnectionType = 0;  // 0 passive, 1 active
  bool ProxyEnabled = false;
  std::string ProxyServerName;
  std::string ProxyUserName;
  std::string ProxyPassword;
};

// Reads the ten attributes of `element` (absent: empty, port "21", passive, no
// proxy). Raises EConvertError for a connection type or proxy flag that is not
// a number or a boolean.
void ReadFtpSettings(TXmlElement element, TFtpSettings& settings);
// Writes the ten attributes; without `withPasswords` the two passwords are
// written empty (a session document keeps no password).
void WriteFtpSettings(TXmlElement element, const TFtpSettings& settings, bool withPasswords = true);

}  // namespace qb
