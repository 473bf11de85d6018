/*
 * Turns a job's upload settings into remote store settings and runs off-site transfers with them.
 * MakeRemoteSettings folds the separate port and folder settings into the URL, WithJobStore opens
 * the store for a single transfer with the caller's cancel flag, and the send and fetch entry
 * points hand that store to SendOffsiteCopy or FetchOffsiteCopy. AddressForDisplay and
 * RemoteAddressTag work on the address text alone.
 */
#include "engine/net/RemoteJob.h"

#include <cstdio>

#include "engine/net/RemoteStoreDetail.h"
#include "engine/net/WebCopy.h"

namespace qb {

namespace {

// The lower-cased text before "://", or empty for a server name with no scheme, which
// IsRemoteStoreScheme then rejects so the job stays on FTP.
std::string SchemeOf(const std::string& server) {
  const size_t sep = server.find("://");
  if (sep == std::string::npos) return {};
  return netdetail::Lower(server.substr(0, sep));
}

}  // namespace

bool UsesOffsiteCopy(const TFtpSettings& job) { return IsRemoteStoreScheme(SchemeOf(job.FTPServerName)); }

TRemoteSettings MakeRemoteSettings(const TFtpSettings& job) {
  TRemoteSettings s;
  s.Url = job.FTPServerName;
  const std::string scheme = SchemeOf(s.Url);
  netdetail::TRemoteUrl url;
  std::string error;
  // Only an SFTP or WebDAV address that parses is rebuilt; any other keeps the text as typed, so
  // OpenRemoteStore later reports the parse error itself.
  if ((scheme == "sftp" || scheme == "https" || scheme == "http") && netdetail::ParseRemoteUrl(s.Url, url, error)) {
    // End of the scheme and host part; with no "/" after the host, npos makes substr take the
    // whole address.
    const size_t hostEnd = s.Url.find('/', s.Url.find("://") + 3);
    std::string address = s.Url.substr(0, hostEnd);
    const long port = FtpPortFromText(job.FTPPort);
    if (url.Port == 0 && port != 21) {
      address += ':';
      address += std::to_string(port);
    }
    std::string path = url.Path;
    if (path.empty() && !job.FTPDirectory.empty()) {
      path = job.FTPDirectory;
      while (!path.empty() && path.front() == '/') path.erase(path.begin());
      if (scheme == "sftp" && job.FTPDirectory.front() != '/') path = "~/" + path;
    }
    s.Url = path.empty() ? address : address + "/" + path;
  }
  s.User = job.FTPUserName;
  s.Password = job.FTPPassword;
  s.KeyFile = job.RemoteKeyFile;
  s.KnownHostsFile = job.RemoteKnownHosts;
  s.CaFile = job.RemoteCaFile;
  s.Endpoint = job.RemoteEndpoint;
  s.Region = job.RemoteRegion;
  // Widened before multiplying so a large KiB setting cannot overflow.
  s.LimitBytesPerSecond = job.UploadLimitKiB > 0 ? static_cast<int64_t>(job.UploadLimitKiB) * 1024 : 0;
  return s;
}

namespace {

// Runs `transfer` on the store of the job's settings.
template <typename Transfer>
TOffsiteResult WithJobStore(const TFtpSettings& job, const std::atomic<bool>* cancel, Transfer transfer) {
  // Declared before the store so it is destroyed after it, as OpenRemoteStore requires of `io`.
  TRemoteIo io;
  io.Cancel = cancel;
  std::string error;
  std::unique_ptr<TRemoteStore> store = OpenRemoteStore(MakeRemoteSettings(job), io, error);
  if (!store) {
    TOffsiteResult result;
    result.Reason = error;
    return result;
  }
  return transfer(*store, io);
}

}  // namespace

TOffsiteResult SendJobOffsiteCopy(const TFtpSettings& job, const std::filesystem::path& mediaFile,
                                  const std::filesystem::path& stateFile, const std::atomic<bool>* cancel,
                                  const TOffsiteProgress& progress) {
  return WithJobStore(job, cancel, [&](TRemoteStore& store, TRemoteIo& io) {
    return SendOffsiteCopy(store, io, mediaFile, stateFile, progress);
  });
}

TOffsiteResult FetchJobOffsiteCopy(const TFtpSettings& job, const std::filesystem::path& mediaFile,
                                   const std::filesystem::path& target, bool replace, const std::atomic<bool>* cancel,
                                   const TOffsiteProgress& progress) {
  return WithJobStore(job, cancel, [&](TRemoteStore& store, TRemoteIo& io) {
    // Only the file name goes to the store, matching the manifest's name, which has no folder.
    return FetchOffsiteCopy(store, io, mediaFile.filename().string(), target, replace, progress);
  });
}

std::string AddressForDisplay(const std::string& address) {
  const size_t start = address.find("://");
  const size_t hostStart = start == std::string::npos ? 0 : start + 3;
  const size_t hostEnd = address.find('/', hostStart);
  const size_t at = address.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
  if (at == std::string::npos || at < hostStart) return address;
  return address.substr(0, hostStart) + address.substr(at + 1);
}

std::string RemoteAddressTag(const std::string& url) {
  // 64-bit FNV-1a: stable across builds and machines, which std::hash is not.
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : url) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  // Sixteen hex digits plus the terminating zero.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace qb
