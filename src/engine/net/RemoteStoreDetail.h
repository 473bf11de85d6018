#pragma once

// Private to src/engine/net: what the remote stores share.

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "engine/net/CurlSupport.h"
#include "engine/net/RemoteStore.h"

namespace qb::netdetail {

// A remote URL taken apart. `Path` keeps the URL's path as written, without the
// leading "/" and without a trailing one ("" for the top); it is checked to hold
// no control characters, "..", or empty segments.
struct TRemoteUrl {
  std::string Scheme;  // lower case
  std::string Host;    // as for a URL: IPv6 literals in brackets
  long Port = 0;       // 0: the scheme's own
  std::string Path;
};

// False with `error` set for a URL that is not "scheme://host[:port][/path]" (for
// "file": "file:///path", host empty), or that holds a user part, a query or a
// fragment (credentials never go in a URL).
bool ParseRemoteUrl(std::string_view url, TRemoteUrl& out, std::string& error);

// True for an object name made of [A-Za-z0-9._-] segments joined by "/", none of
// them "." or "..".
bool ValidObjectName(std::string_view name);

// The options every remote transfer shares: timeouts, the stall limit, the
// settings' bandwidth limit and CA file, and a progress callback that stops the
// transfer when `io.Cancel` is set.
void ApplyRemoteOptions(CURL* easy, const TRemoteSettings& settings, TRemoteIo& io);

// Sends `body` as the upload of `easy` (CURLOPT_UPLOAD is left to the caller),
// counting what goes out in `io.BytesSent`. Keeps pointers to both until the
// transfer ends.
class TUploadBody {
 public:
  TUploadBody(std::string_view body, TRemoteIo& io) : m_body(body), m_io(io) {}
  void Attach(CURL* easy);

 private:
  static size_t Read(char* buffer, size_t size, size_t count, void* user);
  std::string_view m_body;
  size_t m_offset = 0;
  TRemoteIo& m_io;
};

// Collects what `easy` downloads into `out`, counting it in `io.BytesReceived`.
class TDownloadBody {
 public:
  TDownloadBody(std::string& out, TRemoteIo& io) : m_out(out), m_io(io) {}
  void Attach(CURL* easy);

 private:
  static size_t Write(char* data, size_t size, size_t count, void* user);
  std::string& m_out;
  TRemoteIo& m_io;
};

// The stores, each in its own file.
std::unique_ptr<TRemoteStore> MakeFileStore(const TRemoteSettings& settings, const TRemoteUrl& url, TRemoteIo& io,
                                            std::string& error);
std::unique_ptr<TRemoteStore> MakeSftpStore(const TRemoteSettings& settings, const TRemoteUrl& url, TRemoteIo& io,
                                            std::string& error);
std::unique_ptr<TRemoteStore> MakeWebDavStore(const TRemoteSettings& settings, const TRemoteUrl& url, TRemoteIo& io,
                                              std::string& error);
std::unique_ptr<TRemoteStore> MakeS3Store(const TRemoteSettings& settings, const TRemoteUrl& url, TRemoteIo& io,
                                          std::string& error);

}  // namespace qb::netdetail
