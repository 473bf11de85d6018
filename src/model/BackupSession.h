#pragma once

#include <set>
#include <string>

#include "model/BackupBase.h"
#include "model/BackupTypes.h"

namespace qb {

class TCustomBackupJob;

// One run stored in a media file.
class TCustomBackupSession : public TCustomBackupBase {
 public:
  TBackupType BackupType = TBackupType::bstNormal;
  TCustomBackupJob* ParentJob = nullptr;
  // GUID text: the session's top folder in the media, and with ".session" appended
  // the name of the session document stored there.
  std::string ID;
  std::string MediaFileName;
  TDateTime Date = 0;
  // Paths inside the media chosen for a restore; empty = the whole session.
  // Sorted, duplicates ignored.
  std::set<std::string> FilesToRestore;
};

class TBackupSession : public TCustomBackupSession {
 public:
  using TCustomBackupBase::SaveToXML;
  // Reads "ID", "Date" (required), "MediaFileName", "BackupType".
  void LoadFromXML(TXmlElement element) override;
  void SaveToXML(TXmlElement element) const override;
};

}  // namespace qb
