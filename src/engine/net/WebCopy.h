#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "engine/net/TransferResult.h"
#include "model/FtpSettings.h"

namespace qb {

// The one file a TWebCopy uploads and where it goes.
struct TWebCopyItem {
  // Host name or address; a plain name or "ftp://host" means FTP, and
  // "ftps://host" FTP with explicit TLS: the connection starts as FTP
  // (port 21 unless given) and is switched to TLS before the login; commands and
  // data then travel only encrypted, to a server whose certificate is verified.
  std::string FTPHost;
  std::string FTPUserID;
  std::string FTPPassword;
  long FTPPort = 21;  // 0: the protocol's standard port
  // Folder on the server: relative to the login folder, or absolute when it
  // starts with "/". It must exist; it is never created.
  std::string TargetDir;
  std::filesystem::path URL;  // the local file to upload; its name is kept
  // Kept for the settings' sake: the media file was written just before the upload,
  // so the file is always sent.
  bool CopyNewerOnly = true;
};

// Uploads one local file into a folder on a server through libcurl.
//
// The file is stored under a temporary name ("<name>.part") in the target folder
// and renamed over "<name>" only once all of it arrived; a server that refuses to
// rename over an existing file gets the old file deleted first, right before the
// rename. A failed or aborted upload therefore leaves an earlier copy untouched
// (a stale ".part" file may stay behind and is overwritten next time).
class TWebCopy {
 public:
  // Called on the thread that runs the transfer, often (at least about once a
  // second while the transfer waits); `total` is the size of the local file.
  using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

  TWebCopyItem Item;
  bool FTPPassive = true;
  std::string Proxy;  // proxy host[:port], a scheme such as "socks5://" allowed; empty: none
  std::string ProxyUserID;
  std::string ProxyPassword;
  // FTPS: a PEM file of certificates to trust besides the system's (a server with
  // a self-signed certificate); empty: the system's alone.
  std::string CaFile;
  long ConnectTimeoutSeconds = 30;
  // A transfer that moves no byte, or a server that does not answer, for this long
  // fails as timed out.
  long StallTimeoutSeconds = 60;
  // Bytes per second the upload may use; 0: no limit.
  int64_t LimitBytesPerSecond = 0;

  // Runs the upload on the calling thread until it ends. Setting `cancel` (from
  // any thread) aborts it within about a second; the result's reason then ends in
  // "aborted". Reasons start with "FTP upload of \"<name>\" to <host> failed: " and
  // never contain a password.
  TransferResult Run(const std::atomic<bool>& cancel, const ProgressFn& progress = {}) const;
};

// The port text read as a decimal number between 1 and 65535 (blanks around it
// allowed); 21 for an empty text or anything else.
long FtpPortFromText(std::string_view text);

// Connection type 1 is active mode; 0 and every other value mean passive mode.
bool FtpPassiveFromConnectionType(int32_t connectionType);

// A TWebCopy set up from a job's settings to upload `mediaFile`. The proxy server,
// proxy user and proxy password are each taken only when the proxy is enabled and
// that value is not empty. Without a valid port text the port is 21 (FTPS with
// explicit TLS shares FTP's). Servers of other schemes get an off-site copy
// instead (engine/net/RemoteJob.h); this upload refuses them.
TWebCopy MakeWebCopy(const TFtpSettings& job, const std::filesystem::path& mediaFile);

}  // namespace qb
