#include "model/FTPManagerSession.h"

namespace qb {

void TFTPManagerSession::LoadFromXML(TXmlElement e) {
  FTPSessionName = ReadString(GetAttribute(e, "FTPSessionName"), "");
  FTPServerName = ReadString(GetAttribute(e, "FTPServerName"), "");
  FTPUserName = ReadString(GetAttribute(e, "FTPUserName"), "");
  FTPPassword = ReadString(GetAttribute(e, "FTPPassword"), "");
  FTPPort = ReadString(GetAttribute(e, "FTPPort"), "21");
  FTPDirectory = ReadString(GetAttribute(e, "FTPDirectory"), "");
  FTPConnectionType = ReadInteger(GetAttribute(e, "FTPConnectionType"), 0, "FTPConnectionType");
  ProxyEnabled = ReadBoolean(GetAttribute(e, "ProxyEnabled"), false, "ProxyEnabled");
  ProxyServerName = ReadString(GetAttribute(e, "ProxyServerName"), "");
  ProxyUserName = ReadString(GetAttribute(e, "ProxyUserName"), "");
  ProxyPassword = ReadString(GetAttribute(e, "ProxyPassword"), "");
}

void TFTPManagerSession::SaveToXML(TXmlElement e) const {
  SetAttribute(e, "FTPSessionName", FTPSessionName);
  SetAttribute(e, "FTPServerName", FTPServerName);
  SetAttribute(e, "FTPUserName", FTPUserName);
  SetAttribute(e, "FTPPassword", FTPPassword);
  SetAttribute(e, "FTPPort", FTPPort);
  SetAttribute(e, "FTPDirectory", FTPDirectory);
  SetAttribute(e, "FTPConnectionType", FTPConnectionType);
  SetAttribute(e, "ProxyEnabled", ProxyEnabled);
  SetAttribute(e, "ProxyServerName", ProxyServerName);
  SetAttribute(e, "ProxyUserName", ProxyUserName);
  SetAttribute(e, "ProxyPassword", ProxyPassword);
}

}  // namespace qb
