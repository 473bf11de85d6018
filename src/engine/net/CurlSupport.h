#pragma once

// Private to src/engine/net: ownership wrappers and error texts around libcurl.

#include <curl/curl.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qb::netdetail {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// A new easy handle with the settings every transfer of ours shares: no signals
// (transfers run on worker threads), no proxy taken from the environment, an error
// buffer. Initialises libcurl once per process. Null when libcurl cannot.
// REQUIRES: errorBuffer holds CURL_ERROR_SIZE bytes and outlives the handle.
EasyHandle NewEasyHandle(char* errorBuffer);

struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};

// Runs transfers like curl_easy_perform, but wakes up every `tick` milliseconds
// even when the network is quiet, so that the transfer's progress callback (and
// with it a cancel request) is seen within a tick instead of within a second.
// Connections stay open between transfers of the same runner.
class TransferRunner {
 public:
  explicit TransferRunner(int tickMilliseconds = 100);
  // REQUIRES: `easy` is not attached to another runner.
  CURLcode Perform(CURL* easy);

 private:
  std::unique_ptr<CURLM, MultiDeleter> m_multi;
  int m_tick;
};

// Builds a string list; throws std::bad_alloc when libcurl cannot allocate.
Slist MakeSlist(const std::vector<std::string>& items);

// True when this libcurl handles the URL scheme ("ftp", "ftps", "sftp", "smtps"...).
bool CurlSupportsProtocol(std::string_view scheme);

// Host part of a URL: IPv6 literals get brackets. Empty when the text cannot be a
// plain host name (contains a user part, a path, spaces, control characters or a
// port), so that a setting can never smuggle credentials or a path into a URL.
std::string UrlHost(std::string_view host);

// curl_easy_strerror text, followed by the detail of the error buffer when any.
std::string CurlErrorText(CURLcode code, const char* errorBuffer);

// Why the last connection attempt of `easy` failed, from the system's error code:
// "connection refused", "Network is unreachable", ...
std::string ConnectFailureText(CURL* easy);

// Replaces every occurrence of each secret in `text` by "****". Secrets shorter
// than three characters are left alone (they would garble any message and reveal
// nothing).
std::string RedactSecrets(std::string text, std::initializer_list<std::string_view> secrets);

// True when `text` holds a byte below 0x20 or DEL.
bool HasControlCharacter(std::string_view text);
// `text` with ASCII letters in lower case.
std::string Lower(std::string_view text);
// `text` between double quotes, for messages.
std::string Quoted(std::string_view text);

// Percent-encodes one URL path segment.
std::string EscapePathSegment(std::string_view segment);

}  // namespace qb::netdetail
