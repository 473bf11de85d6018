/*
 * Maps each TFtpSettings field to a same-named attribute of an XML element and back.
 * ReadFtpSettings sets every field, using a default for each absent attribute: empty strings, port
 * "21", zero numbers and a false proxy flag. WriteFtpSettings always writes the fixed FTP and
 * proxy attributes. It writes the five Remote* strings only when non-empty and UploadLimitKiB only
 * when non-zero, so an element without them reads back with the same defaults.
 */
#include "model/FtpSettings.h"

#include <utility>

namespace qb {

void ReadFtpSettings(TXmlElement e, TFtpSettings& s) {
  s.FTPServerName = ReadString(GetAttribute(e, "FTPServerName"), "");
  s.FTPUserName = ReadString(GetAttribute(e, "FTPUserName"), "");
  s.FTPPassword = ReadString(GetAttribute(e, "FTPPassword"), "");
  s.FTPPort = ReadString(GetAttribute(e, "FTPPort"), "21");
  s.FTPDirectory = ReadString(GetAttribute(e, "FTPDirectory"), "");
  s.FTPConnectionType = ReadInteger(GetAttribute(e, "FTPConnectionType"), 0, "FTPConnectionType");
  s.ProxyEnabled = ReadBoolean(GetAttribute(e, "ProxyEnabled"), false, "ProxyEnabled");
  s.ProxyServerName = ReadString(GetAttribute(e, "ProxyServerName"), "");
  s.ProxyUserName = ReadString(GetAttribute(e, "ProxyUserName"), "");
  s.ProxyPassword = ReadString(GetAttribute(e, "ProxyPassword"), "");
  s.RemoteEndpoint = ReadString(GetAttribute(e, "RemoteEndpoint"), "");
  s.RemoteRegion = ReadString(GetAttribute(e, "RemoteRegion"), "");
  s.RemoteKeyFile = ReadString(GetAttribute(e, "RemoteKeyFile"), "");
  s.RemoteKnownHosts = ReadString(GetAttribute(e, "RemoteKnownHosts"), "");
  s.RemoteCaFile = ReadString(GetAttribute(e, "RemoteCaFile"), "");
  s.UploadLimitKiB = ReadInteger(GetAttribute(e, "UploadLimitKiB"), 0, "UploadLimitKiB");
}

void WriteFtpSettings(TXmlElement e, const TFtpSettings& s, bool withPasswords) {
  SetAttribute(e, "FTPServerName", s.FTPServerName);
  SetAttribute(e, "FTPUserName", s.FTPUserName);
  // Without withPasswords the attribute is still written, as an empty string, so reading the
  // element back yields an empty password.
  SetAttribute(e, "FTPPassword", withPasswords ? s.FTPPassword : std::string());
  SetAttribute(e, "FTPPort", s.FTPPort);
  SetAttribute(e, "FTPDirectory", s.FTPDirectory);
  SetAttribute(e, "FTPConnectionType", s.FTPConnectionType);
  SetAttribute(e, "ProxyEnabled", s.ProxyEnabled);
  SetAttribute(e, "ProxyServerName", s.ProxyServerName);
  SetAttribute(e, "ProxyUserName", s.ProxyUserName);
  SetAttribute(e, "ProxyPassword", withPasswords ? s.ProxyPassword : std::string());
  // The array holds pointers into `s`, not copies, and lives only for this call, while `s` is
  // still referenced.
  const std::pair<const char*, const std::string*> remote[] = {
      {"RemoteEndpoint", &s.RemoteEndpoint},     {"RemoteRegion", &s.RemoteRegion}, {"RemoteKeyFile", &s.RemoteKeyFile},
      {"RemoteKnownHosts", &s.RemoteKnownHosts}, {"RemoteCaFile", &s.RemoteCaFile},
  };
  for (const auto& [name, value] : remote)
    if (!value->empty()) SetAttribute(e, name, *value);
  // Zero is also the read default (no limit), so leaving the attribute out reads back as the same
  // value.
  if (s.UploadLimitKiB != 0) SetAttribute(e, "UploadLimitKiB", s.UploadLimitKiB);
}

}  // namespace qb
