#include "model/FtpSettings.h"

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
}

void WriteFtpSettings(TXmlElement e, const TFtpSettings& s, bool withPasswords) {
  SetAttribute(e, "FTPServerName", s.FTPServerName);
  SetAttribute(e, "FTPUserName", s.FTPUserName);
  SetAttribute(e, "FTPPassword", withPasswords ? s.FTPPassword : std::string());
  SetAttribute(e, "FTPPort", s.FTPPort);
  SetAttribute(e, "FTPDirectory", s.FTPDirectory);
  SetAttribute(e, "FTPConnectionType", s.FTPConnectionType);
  SetAttribute(e, "ProxyEnabled", s.ProxyEnabled);
  SetAttribute(e, "ProxyServerName", s.ProxyServerName);
  SetAttribute(e, "ProxyUserName", s.ProxyUserName);
  SetAttribute(e, "ProxyPassword", withPasswords ? s.ProxyPassword : std::string());
}

}  // namespace qb
