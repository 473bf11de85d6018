#pragma once

// Root of the classes kept as one XML element of config.dat or of a session
// document (jobs, sessions, schedules, FTP profiles): each reads and writes its
// own element.

#include "model/Xml.h"

namespace qb {

class TCustomBackupBase {
 public:
  virtual ~TCustomBackupBase() = default;

  virtual void LoadFromXML(TXmlElement element) = 0;
  virtual void SaveToXML(TXmlElement element) const = 0;
};

}  // namespace qb
