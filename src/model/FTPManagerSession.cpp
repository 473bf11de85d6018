/*
 * Reads and writes a stored FTP connection profile as attributes of one XML element: its
 * FTPSessionName, then the shared FTP settings through ReadFtpSettings and WriteFtpSettings.
 */
#include "model/FTPManagerSession.h"

namespace qb {

void TFTPManagerSession::LoadFromXML(TXmlElement e) {
  FTPSessionName = ReadString(GetAttribute(e, "FTPSessionName"), "");
  ReadFtpSettings(e, *this);
}

void TFTPManagerSession::SaveToXML(TXmlElement e) const {
  SetAttribute(e, "FTPSessionName", FTPSessionName);
  WriteFtpSettings(e, *this);
}

}  // namespace qb
