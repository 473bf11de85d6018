#pragma once

#include <string>

#include "model/BackupBase.h"
#include "model/FtpSettings.h"

namespace qb {

// A stored FTP connection profile: a name and the settings a job takes over.
class TFTPManagerSession : public TCustomBackupBase, public TFtpSettings {
 public:
  TFTPManagerSession() { FTPPort = "21"; }

  using TCustomBackupBase::SaveToXML;
  void LoadFromXML(TXmlElement element) override;
  void SaveToXML(TXmlElement element) const override;

  std::string FTPSessionName;
};

}  // namespace qb
