/*
 * Parses and checks remote addresses and object names, sets the libcurl options every store
 * shares, and picks the store for a URL's scheme. ApplyRemoteOptions hooks StopWhenCancelled in as
 * the progress callback, while TUploadBody and TDownloadBody feed and collect request bodies; all
 * three read the same TRemoteIo, so one cancel flag stops a transfer and the byte counters grow as
 * payload moves. OpenRemoteStore parses the URL first and checks libcurl's protocols only for
 * schemes that go over the network.
 */
#include "engine/net/RemoteStore.h"

#include <algorithm>
#include <cctype>

#include "engine/net/RemoteStoreDetail.h"

namespace qb {

namespace netdetail {

namespace {

// libcurl calls this while a transfer runs; a nonzero return aborts the transfer with a callback
// error.
int StopWhenCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* io = static_cast<const TRemoteIo*>(user);
  return io->Cancel != nullptr && io->Cancel->load() ? 1 : 0;
}

}  // namespace

bool ParseRemoteUrl(std::string_view url, TRemoteUrl& out, std::string& error) {
  // Reset first so a failed parse leaves no fields from an earlier URL.
  out = TRemoteUrl{};
  if (HasControlCharacter(url)) {
    error = "the address holds a control character";
    return false;
  }
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) {
    error = Quoted(url) + " is not an address of the form scheme://host/path";
    return false;
  }
  out.Scheme = Lower(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  if (rest.find_first_of("?#") != std::string_view::npos) {
    error = "the address " + Quoted(url) + " holds a query or a fragment";
    return false;
  }
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  // The leading "/" is dropped here; a URL with no "/" after the authority has the empty path.
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  if (authority.find('@') != std::string_view::npos) {
    error = "the address holds a user name or password; give them as settings of their own";
    return false;
  }
  if (out.Scheme == "file") {
    if (!authority.empty() && authority != "localhost") {
      error = "a file:// address names a folder on this machine (file:///folder)";
      return false;
    }
  } else {
    // "host", "host:port", "[v6]" or "[v6]:port".
    std::string_view host = authority, port;
    // An IPv6 literal keeps its brackets in the host, and only a ":" straight after "]" starts the
    // port, since the literal itself holds colons.
    if (!authority.empty() && authority.front() == '[') {
      const size_t close = authority.find(']');
      if (close == std::string_view::npos) {
        error = "the server name " + Quoted(authority) + " lacks its \"]\"";
        return false;
      }
      host = authority.substr(0, close + 1);
      if (close + 1 < authority.size()) {
        if (authority[close + 1] != ':') {
          error = "the server name " + Quoted(authority) + " is malformed";
          return false;
        }
        port = authority.substr(close + 2);
      }
    } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    out.Host = UrlHost(host);
    if (out.Host.empty()) {
      error = "the address " + Quoted(url) + " names no valid server";
      return false;
    }
    if (!port.empty()) {
      long value = 0;
      for (char c : port) {
        // Checking the value before adding the next digit ends the loop before it can overflow; a
        // non-digit or a value past 65535 becomes -1, and "0" stays 0, so both fail the range
        // check below.
        if (c < '0' || c > '9' || value > 65535) {
          value = -1;
          break;
        }
        value = value * 10 + (c - '0');
      }
      if (value < 1 || value > 65535) {
        error = "the port " + Quoted(port) + " is not a number from 1 to 65535";
        return false;
      }
      out.Port = value;
    }
  }
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  for (size_t start = 0; start < path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") {
      error = "the path of " + Quoted(url) + " holds an empty, \".\" or \"..\" part";
      return false;
    }
    start = end + 1;
  }
  out.Path = std::string(path);
  return true;
}

bool ValidObjectName(std::string_view name) {
  if (name.empty()) return false;
  // The bound is <= so a trailing "/" yields a final empty segment and fails, as a leading "/" or
  // "//" does; "a/b" checks "a", then "b".
  for (size_t start = 0; start <= name.size();) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view segment = name.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    // Each byte reaches isalnum as unsigned char, which it requires for bytes above 127.
    for (unsigned char c : segment) {
      if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
    }
    start = end + 1;
  }
  return true;
}

void ApplyRemoteOptions(CURL* easy, const TRemoteSettings& settings, TRemoteIo& io) {
  // std::max holds both time limits at one second or more, whatever the settings hold.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, std::max(1L, settings.ConnectTimeoutSeconds));
  // With a floor of one byte per second, a transfer fails once it moves less than that for the
  // whole stall time.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, settings.StallTimeoutSeconds));
  if (!settings.CaFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, settings.CaFile.c_str());
  if (settings.LimitBytesPerSecond > 0) {
    curl_easy_setopt(easy, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(settings.LimitBytesPerSecond));
    curl_easy_setopt(easy, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(settings.LimitBytesPerSecond));
  }
  // libcurl calls the progress callback only with NOPROGRESS off.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, StopWhenCancelled);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &io);
}

void TUploadBody::Attach(CURL* easy) {
  // Reset so a handle attached again sends the body from its start.
  m_offset = 0;
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, Read);
  curl_easy_setopt(easy, CURLOPT_READDATA, this);
  // Gives libcurl the upload's length in advance.
  curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
}

size_t TUploadBody::Read(char* buffer, size_t size, size_t count, void* user) {
  auto* self = static_cast<TUploadBody*>(user);
  if (self->m_io.Cancel != nullptr && self->m_io.Cancel->load()) return CURL_READFUNC_ABORT;
  // At most what remains; 0 once everything is sent, which tells libcurl the body has ended.
  const size_t n = std::min(size * count, self->m_body.size() - self->m_offset);
  std::copy_n(self->m_body.data() + self->m_offset, n, buffer);
  self->m_offset += n;
  self->m_io.BytesSent += n;
  return n;
}

void TDownloadBody::Attach(CURL* easy) {
  // Cleared so the output holds only this transfer's body.
  m_out.clear();
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
}

size_t TDownloadBody::Write(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<TDownloadBody*>(user);
  // Returning a count other than the one handed in makes libcurl fail the transfer with a write
  // error, which is how cancelling stops a download.
  if (self->m_io.Cancel != nullptr && self->m_io.Cancel->load()) return 0;
  self->m_out.append(data, size * count);
  self->m_io.BytesReceived += size * count;
  return size * count;
}

}  // namespace netdetail

bool IsRemoteStoreScheme(std::string_view scheme) {
  return scheme == "sftp" || scheme == "https" || scheme == "http" || scheme == "s3" || scheme == "file";
}

std::unique_ptr<TRemoteStore> OpenRemoteStore(const TRemoteSettings& settings, TRemoteIo& io, std::string& error) {
  using namespace netdetail;
  TRemoteUrl url;
  if (!ParseRemoteUrl(settings.Url, url, error)) return nullptr;
  // File stores are chosen before libcurl's protocol check because they do not go through libcurl.
  if (url.Scheme == "file") return MakeFileStore(settings, url, io, error);
  // S3 requests are HTTP(S) requests.
  if (!CurlSupportsProtocol(url.Scheme == "s3" ? "http" : url.Scheme)) {
    error = "this system cannot use the protocol \"" + url.Scheme + "\"";
    return nullptr;
  }
  if (url.Scheme == "sftp") return MakeSftpStore(settings, url, io, error);
  if (url.Scheme == "https" || url.Scheme == "http") return MakeWebDavStore(settings, url, io, error);
  if (url.Scheme == "s3") return MakeS3Store(settings, url, io, error);
  // ParseRemoteUrl accepts any scheme, so a scheme libcurl supports but no store handles ends
  // here.
  error = "off-site copies cannot go to \"" + url.Scheme + "://\" addresses (sftp, https, s3 and file can)";
  return nullptr;
}

}  // namespace qb
