#pragma once

// The FTP upload settings of a job and of a stored FTP profile: one set of fields,
// stored as the same attributes of the job's or the profile's element. The server
// name's scheme picks the protocol: FTP (none, "ftp://"), FTPS ("ftps://", explicit
// TLS) upload the media file whole; "sftp://", "https://", "s3://" and "file://"
// keep an off-site copy that is sent piece by piece (engine/net/OffsiteCopy.h).

#include <cstdint>
#include <string>

#include "model/Xml.h"

namespace qb {

struct TFtpSettings {
  // Host name or address, or an address with a scheme ("ftps://host" for FTP with
  // explicit TLS, "sftp://host/folder", "s3://bucket/prefix", ...).
  std::string FTPServerName;
  // S3: the access key ID.
  std::string FTPUserName;
  std::string FTPPassword;  // S3: the secret access key
  std::string FTPPort;      // text, as typed; the upload reads it (engine/net/WebCopy.h)
  std::string FTPDirectory;
  int32_t FTPConnectionType = 0;  // 0 passive, 1 active
  bool ProxyEnabled = false;
  std::string ProxyServerName;
  std::string ProxyUserName;
  std::string ProxyPassword;
  // Off-site copies. Stored only when set, so settings without them read as before.
  std::string RemoteEndpoint;    // S3: "https://host[:port]" of a self-hosted store; empty: AWS
  std::string RemoteRegion;      // S3; empty: us-east-1
  std::string RemoteKeyFile;     // SFTP: private key file; empty: password login
  std::string RemoteKnownHosts;  // SFTP: known_hosts file; empty: ~/.ssh/known_hosts
  std::string RemoteCaFile;      // TLS: PEM file of extra trusted certificates
  int32_t UploadLimitKiB = 0;    // KiB/s each way for every protocol; 0: no limit
};

// Reads the attributes of `element` (absent: empty, port "21", passive, no
// proxy, no limit). Raises EConvertError for a connection type or proxy flag that is not
// a number or a boolean.
void ReadFtpSettings(TXmlElement element, TFtpSettings& settings);
// Writes the attributes (the off-site ones only when set); without `withPasswords` the two passwords are
// written empty (a session document keeps no password).
void WriteFtpSettings(TXmlElement element, const TFtpSettings& settings, bool withPasswords = true);

}  // namespace qb
