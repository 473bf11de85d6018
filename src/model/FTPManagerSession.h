#pragma once

#include <string>

#include "model/BackupBase.h"

namespace qb {

// A stored FTP connection profile.
class TFTPManagerSession : public TCustomBackupBase {
 public:
  using TCustomBackupBase::SaveToXML;
  void LoadFromXML(TXmlElement element) override;
  void SaveToXML(TXmlElement element) const override;

  std::string FTPSessionName;
  std::string FTPServerName;
  std::string FTPUserName;
  std::string FTPPassword;
  std::string FTPPort = "21";
  std::string FTPDirectory;
  int32_t FTPConnectionType = 0;
  bool ProxyEnabled = false;
  std::string ProxyServerName;
  std::string ProxyUserName;
  std::string ProxyPassword;
};

}  // namespace qb
