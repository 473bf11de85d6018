/*
 * Reads and writes a session's ID, Date, MediaFileName and BackupType as attributes of one XML
 * element, under the same names in both directions, so a saved session loads back.
 */
#include "model/BackupSession.h"

namespace qb {

void TBackupSession::LoadFromXML(TXmlElement element) {
  ID = ReadString(GetAttribute(element, "ID"), "");
  Date = RequireDateTime(element, "Date");
  MediaFileName = ReadString(GetAttribute(element, "MediaFileName"), "");
  // BackupType is stored by its ordinal, and an absent attribute gives 0, which is bstNormal.
  BackupType = static_cast<TBackupType>(ReadInteger(GetAttribute(element, "BackupType"), 0, "BackupType"));
}

void TBackupSession::SaveToXML(TXmlElement element) const {
  SetAttribute(element, "ID", ID);
  SetDateTimeAttribute(element, "Date", Date);
  SetAttribute(element, "MediaFileName", MediaFileName);
  SetAttribute(element, "BackupType", static_cast<int>(BackupType));
}

}  // namespace qb
