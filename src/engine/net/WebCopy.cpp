/*
 * Uploads one local file to an FTP server, or to FTPS with explicit TLS, through libcurl.
 * MakeWebCopy fills a TWebCopy from job settings. Run checks the scheme, host, port, file and
 * folder names, builds the folder URL and uploads to "<name>.part", with RNFR/RNTO post-transfer
 * commands renaming it over the target on the same connection. ReadChunk, ReportProgress and
 * KeepResponse share one TransferState holding the open file, its size, the cancel flag, the
 * progress callback and the server's answer lines. When the rename is refused after a complete
 * upload, Run reruns the handle with only DELE, RNFR and RNTO.
 */
#include "engine/net/WebCopy.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "engine/net/CurlSupport.h"

namespace qb {

namespace {

using namespace netdetail;

// The target is replaced only by the rename after a complete upload, so a broken transfer leaves
// the old file untouched.
constexpr std::string_view kTempSuffix = ".part";

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// State shared with libcurl's callbacks during one transfer.
struct TransferState {
  std::FILE* file = nullptr;
  uint64_t total = 0;
  const std::atomic<bool>* cancel = nullptr;
  const TWebCopy::ProgressFn* progress = nullptr;
  std::vector<std::string> responses;  // FTP server answers, one line each
  // Set for the rename-only rerun, where no bytes move; progress then reports the whole size as
  // done.
  bool renaming = false;               // all bytes are on the server
};

// Returning 0 without a read error ends the upload at end of file; cancellation or a read error
// aborts it.
size_t ReadChunk(char* buffer, size_t size, size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  if (state->cancel->load()) return CURL_READFUNC_ABORT;
  const size_t n = std::fread(buffer, 1, size * count, state->file);
  if (n == 0 && std::ferror(state->file)) return CURL_READFUNC_ABORT;
  return n;
}

// A nonzero return makes curl abort the transfer with CURLE_ABORTED_BY_CALLBACK, which
// DescribeFailure reports as "aborted".
int ReportProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* state = static_cast<TransferState*>(user);
  if (state->cancel->load()) return 1;
  const uint64_t done = state->renaming ? state->total : static_cast<uint64_t>(uploaded);
  if (state->progress && *state->progress) (*state->progress)(done, state->total);
  return 0;
}

// For FTP this gets each server response line; trailing CR and LF are stripped so that answers can
// be tested by their code prefix and quoted in messages.
size_t KeepResponse(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  state->responses.push_back(std::move(line));
  return size * count;
}

// Splits "scheme://host" into its parts; a name without "://" is FTP.
void SplitServerName(std::string_view server, std::string& scheme, std::string& host) {
  const size_t sep = server.find("://");
  if (sep == std::string_view::npos) {
    scheme = "ftp";
    host = std::string(server);
  } else {
    scheme = Lower(server.substr(0, sep));
    host = std::string(server.substr(sep + 3));
  }
  while (!host.empty() && host.back() == '/') host.pop_back();
}

// Where the file goes, in the forms URLs and quote commands need.
struct RemotePlace {
  std::string folderUrl;  // ends with "/"
};

RemotePlace PlaceOf(const std::string& scheme, const std::string& host, const std::vector<std::string>& folders,
                    bool absolute) {
  RemotePlace place;
  place.folderUrl = scheme + "://" + host + "/";
  if (absolute) place.folderUrl += "%2F";
  for (const std::string& folder : folders) place.folderUrl += EscapePathSegment(folder) + "/";
  return place;
}

// The commands that move the finished temporary file over the target. With
// `deleteFirst`, for servers that refuse to rename over an existing file.
std::vector<std::string> RenameCommands(const std::string& tempName, const std::string& name, bool deleteFirst) {
  std::vector<std::string> commands;
  // DELE goes first so that the RNTO that follows finds no file in its way.
  if (deleteFirst) commands.push_back("DELE " + name);
  commands.push_back("RNFR " + tempName);
  commands.push_back("RNTO " + name);
  return commands;
}

// True when a failed rename after a complete upload is worth retrying with the old
// file deleted first: the file arrived and the server accepted the rename's source
// (FTP answers 350 to RNFR), so only the existing target stood in the way.
bool RenameOverRefused(const std::vector<std::string>& responses) {
  // Trace: answers [..., "226 Transfer complete", "350 ...", "553 ..."] set stored to the 226 line
  // and find 350 after it, so the result is true. With no 226 or 250 line, stored stays at size()
  // and the result is false.
  size_t stored = responses.size();
  for (size_t i = responses.size(); i-- > 0;) {
    if (responses[i].rfind("226", 0) == 0 || responses[i].rfind("250", 0) == 0) {
      stored = i;
      break;
    }
  }
  for (size_t i = stored; i < responses.size(); ++i) {
    if (responses[i].rfind("350", 0) == 0) return true;
  }
  return false;
}

std::string LastResponse(const std::vector<std::string>& responses) {
  return responses.empty() ? std::string() : responses.back();
}

// The proxy's CONNECT answer is looked at before the curl code, so a proxy refusal is named as
// such.
std::string DescribeFailure(CURL* easy, CURLcode code, const char* errorBuffer, const TWebCopy& copy,
                            const std::string& host, const std::vector<std::string>& responses) {
  long proxyAnswer = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &proxyAnswer);
  if (!copy.Proxy.empty() && proxyAnswer == 407) {
    return "the proxy " + copy.Proxy + " refused the login of user \"" + copy.ProxyUserID + "\"";
  }
  if (!copy.Proxy.empty() && proxyAnswer != 0 && proxyAnswer / 100 != 2) {
    return "the proxy " + copy.Proxy + " refused the connection (HTTP " + std::to_string(proxyAnswer) + ")";
  }
  switch (code) {
    case CURLE_ABORTED_BY_CALLBACK: return "aborted";
    case CURLE_COULDNT_RESOLVE_HOST: return "unknown server name \"" + host + "\"";
    case CURLE_COULDNT_RESOLVE_PROXY: return "unknown proxy server \"" + copy.Proxy + "\"";
    case CURLE_COULDNT_CONNECT: {
      std::string what = "cannot connect ";
      if (!copy.Proxy.empty()) {
        what += "through the proxy " + copy.Proxy;
      } else {
        what += "to the server " + host;
        // Port 0 leaves curl's default, so no port is printed.
        if (copy.Item.FTPPort != 0) {
          what += ':';
          what += std::to_string(copy.Item.FTPPort);
        }
      }
      return what + " (" + ConnectFailureText(easy) + ")";
    }
    case CURLE_LOGIN_DENIED: return "login refused for user \"" + copy.Item.FTPUserID + "\"";
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
      return "missing folder \"" + copy.Item.TargetDir + "\" on the server (or no access to it)";
    case CURLE_UPLOAD_FAILED: return "the server refused to store the file (" + LastResponse(responses) + ")";
    case CURLE_OPERATION_TIMEDOUT: return "the server stopped responding (" + CurlErrorText(code, errorBuffer) + ")";
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_PORT_FAILED:
      return "active mode failed, the server could not connect back (" + CurlErrorText(code, errorBuffer) + ")";
    case CURLE_USE_SSL_FAILED: return "the server does not offer TLS (FTPS with explicit TLS)";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "the certificate of " + host + " is not trusted (" + CurlErrorText(code, errorBuffer) +
             "); for a server with its own certificate, name that certificate in the CA file setting";
    case CURLE_SSL_CACERT_BADFILE:
      return "cannot use the CA file \"" + copy.CaFile + "\" (" + CurlErrorText(code, errorBuffer) + ")";
    case CURLE_UNSUPPORTED_PROTOCOL: return "this system cannot use the protocol of \"" + copy.Item.FTPHost + "\"";
    default: return CurlErrorText(code, errorBuffer);
  }
}

// Blanks at both ends are trimmed and at most 5 digits are allowed, so the value cannot overflow:
// " 2121 " gives 2121, while "0", "70000" and "+21" give nullopt.
std::optional<long> ParsePort(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty() || text.size() > 5) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

}  // namespace

long FtpPortFromText(std::string_view text) { return ParsePort(text).value_or(21); }

// Only 1 selects active mode; every other value means passive.
bool FtpPassiveFromConnectionType(int32_t connectionType) { return connectionType != 1; }

TWebCopy MakeWebCopy(const TFtpSettings& job, const std::filesystem::path& mediaFile) {
  TWebCopy copy;
  copy.Item.FTPHost = job.FTPServerName;
  copy.Item.FTPUserID = job.FTPUserName;
  copy.Item.FTPPassword = job.FTPPassword;
  copy.Item.TargetDir = job.FTPDirectory;
  copy.Item.CopyNewerOnly = true;
  copy.Item.URL = mediaFile;
  const std::optional<long> port = ParsePort(job.FTPPort);
  // Without a valid port text FTP and FTPS (explicit TLS) use 21.
  copy.Item.FTPPort = port.value_or(21);
  copy.FTPPassive = FtpPassiveFromConnectionType(job.FTPConnectionType);
  // KiB to bytes in 64 bits: 64 becomes 65536, and 0 or below gives 0, which Run treats as no
  // limit.
  copy.LimitBytesPerSecond = job.UploadLimitKiB > 0 ? int64_t{job.UploadLimitKiB} * 1024 : 0;
  copy.CaFile = job.RemoteCaFile;
  // Proxy fields are copied only when the proxy is enabled, and an empty text leaves its field as
  // it was.
  if (job.ProxyEnabled) {
    if (!job.ProxyServerName.empty()) copy.Proxy = job.ProxyServerName;
    if (!job.ProxyUserName.empty()) copy.ProxyUserID = job.ProxyUserName;
    if (!job.ProxyPassword.empty()) copy.ProxyPassword = job.ProxyPassword;
  }
  return copy;
}

TransferResult TWebCopy::Run(const std::atomic<bool>& cancel, const ProgressFn& progress) const {
  // The file name, not the path, names both the target and the temporary file on the server.
  const std::string name = Item.URL.filename().string();
  const auto fail = [&](const std::string& why) {
    return TransferResult{false, RedactSecrets("FTP upload of \"" + name + "\" to " + Item.FTPHost + " failed: " + why,
                                               {Item.FTPPassword, ProxyPassword})};
  };
  if (cancel.load()) return fail("aborted");

  std::string scheme, hostText;
  SplitServerName(Item.FTPHost, scheme, hostText);
  // SFTP, WebDAV and S3 servers get an off-site copy (engine/net/OffsiteCopy.h), not this upload.
  if (scheme != "ftp" && scheme != "ftps") return fail("unsupported protocol \"" + scheme + "\"");
  // FTPS with explicit TLS is FTP that switches to TLS before the login (AUTH TLS).
  const bool explicitTls = scheme == "ftps";
  if (explicitTls) scheme = "ftp";
  if (!CurlSupportsProtocol(scheme) || (explicitTls && !CurlSupportsProtocol("ftps"))) {
    return fail("this system cannot use the protocol \"" + (explicitTls ? std::string("ftps") : scheme) + "\"");
  }
  const std::string host = UrlHost(hostText);
  if (host.empty()) return fail("invalid server name");
  // Port 0 passes and means the scheme's default.
  if (Item.FTPPort < 0 || Item.FTPPort > 65535) return fail("invalid port " + std::to_string(Item.FTPPort));

  if (name.empty() || HasControlCharacter(name)) return fail("invalid local file name");
  std::vector<std::string> folders;
  const std::string_view dir = Item.TargetDir;
  if (HasControlCharacter(dir)) return fail("invalid folder name \"" + Item.TargetDir + "\"");
  const bool absolute = !dir.empty() && dir.front() == '/';
  // Empty segments are skipped: "/a//b/" gives folders a and b with absolute set, and "/" gives
  // none.
  for (size_t start = 0; start <= dir.size();) {
    const size_t end = std::min(dir.find('/', start), dir.size());
    if (end > start) folders.emplace_back(dir.substr(start, end - start));
    start = end + 1;
  }
  const RemotePlace place = PlaceOf(scheme, host, folders, absolute);
  const std::string tempName = name + std::string(kTempSuffix);
  const std::string tempUrl = place.folderUrl + EscapePathSegment(tempName);

  std::error_code sizeError;
  // Both the size and the open are tried first; when both fail, the size error's text wins.
  const uint64_t total = std::filesystem::file_size(Item.URL, sizeError);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(Item.URL.c_str(), "rb"));
  if (sizeError || !file) {
    return fail("cannot read \"" + Item.URL.string() + "\" (" +
                (sizeError ? sizeError.message() : std::string(std::strerror(errno))) + ")");
  }

  char errorBuffer[CURL_ERROR_SIZE];
  EasyHandle easy = NewEasyHandle(errorBuffer);
  if (!easy) return fail("the network library cannot start");
  CURL* h = easy.get();
  // Answers start empty and renaming starts false; the state lives until the function returns, as
  // the callbacks point at it.
  TransferState state{file.get(), total, &cancel, &progress, {}};
  // The command list must outlive every Perform on the handle, since curl keeps only the pointer.
  const Slist rename = MakeSlist(RenameCommands(tempName, name, false));

  // The upload goes to the temporary name; POSTQUOTE renames it after the data transfer.
  curl_easy_setopt(h, CURLOPT_URL, tempUrl.c_str());
  if (Item.FTPPort != 0) curl_easy_setopt(h, CURLOPT_PORT, Item.FTPPort);
  // Credentials never go into a URL, so no error text built from one can show them.
  curl_easy_setopt(h, CURLOPT_USERNAME, Item.FTPUserID.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, Item.FTPPassword.c_str());
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadChunk);
  curl_easy_setopt(h, CURLOPT_READDATA, &state);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(total));
  // Without NOPROGRESS 0 curl would never call ReportProgress, and cancellation could then only
  // stop a read.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, ReportProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
  // For FTP, curl passes the server's answers to this callback, and RenameOverRefused and the
  // failure messages rely on them.
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, KeepResponse);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
  // A refused command in this list makes Perform return CURLE_QUOTE_ERROR.
  curl_easy_setopt(h, CURLOPT_POSTQUOTE, rename.get());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, std::max(1L, ConnectTimeoutSeconds));
  // Less than 1 byte per second for StallTimeoutSeconds ends the transfer as timed out.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, StallTimeoutSeconds));
  if (LimitBytesPerSecond > 0)
    curl_easy_setopt(h, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(LimitBytesPerSecond));
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, std::max(1L, StallTimeoutSeconds));
  // The active-mode wait for the server's connection back, in milliseconds: 30 seconds gives
  // 30000.
  curl_easy_setopt(h, CURLOPT_ACCEPTTIMEOUT_MS, std::max(1L, ConnectTimeoutSeconds) * 1000L);
  if (explicitTls) {
    // Control and data connection encrypted, or no transfer at all.
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!CaFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, CaFile.c_str());
  }
  // Active mode: the server connects back to the address of the control connection.
  curl_easy_setopt(h, CURLOPT_FTPPORT, FTPPassive ? nullptr : "-");
  if (!Proxy.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXY, Proxy.c_str());
    // FTP commands and data travel through the proxy inside CONNECT tunnels.
    curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
  }
  if (!ProxyUserID.empty()) curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, ProxyUserID.c_str());
  if (!ProxyPassword.empty()) curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, ProxyPassword.c_str());

  TransferRunner runner;
  CURLcode code = runner.Perform(h);
  // Retried only when the file fully arrived and the RNFR was accepted, so deleting the old target
  // is the one step left.
  if (code == CURLE_QUOTE_ERROR && RenameOverRefused(state.responses)) {
    // Runs only the commands, on the same connection, in the target folder.
    const Slist replace = MakeSlist(RenameCommands(tempName, name, true));
    // The error buffer and the answers are cleared so that the rerun's failure text stands alone.
    errorBuffer[0] = '\0';
    state.responses.clear();
    state.renaming = true;
    curl_easy_setopt(h, CURLOPT_URL, place.folderUrl.c_str());
    // With the folder URL, no upload and NOBODY, the rerun moves no data and only sends the
    // post-transfer commands.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_POSTQUOTE, replace.get());
    code = runner.Perform(h);
  }
  // Still QUOTE_ERROR means either no retry fit or the retry failed; the file stays under its
  // temporary name.
  if (code == CURLE_QUOTE_ERROR) {
    return fail("the file arrived as \"" + tempName + "\" but could not be renamed to \"" + name + "\" (" +
                LastResponse(state.responses) + ")");
  }
  // DescribeFailure gets the server text as written, before UrlHost.
  if (code != CURLE_OK) return fail(DescribeFailure(h, code, errorBuffer, *this, hostText, state.responses));
  // On success the progress ends at the full size.
  if (progress) progress(total, total);
  return TransferResult{true, {}};
}

}  // namespace qb
