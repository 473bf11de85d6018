/*
 * Thin helpers around libcurl for the network code. They set up libcurl once per process, build
 * easy handles with shared settings, and run one transfer at a time through a multi handle that
 * wakes on a short tick. They also own string lists and turn curl codes and OS error numbers into
 * message text. Alongside these are small string checks and encoders for hosts, path segments,
 * quoting and redaction. Every entry point that talks to libcurl first goes through
 * InitialiseCurlOnce, so curl_global_init runs before any handle exists.
 */
#include "engine/net/CurlSupport.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

namespace qb::netdetail {

namespace {

// curl_global_init runs at most once, under std::call_once, even when several threads start
// transfers at the same moment. Its outcome is cached, so a failed initialisation is not retried:
// every later call returns the same false.
bool InitialiseCurlOnce() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

}  // namespace

EasyHandle NewEasyHandle(char* errorBuffer) {
  if (!InitialiseCurlOnce()) return {};
  EasyHandle handle(curl_easy_init());
  if (!handle) return {};
  // Cleared so that CurlErrorText finds an empty buffer until libcurl actually writes an error
  // detail into it.
  errorBuffer[0] = '\0';
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  // An empty proxy string switches off the *_proxy environment variables: a
  // transfer goes through a proxy only when its own settings name one.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  return handle;
}

TransferRunner::TransferRunner(int tickMilliseconds) : m_tick(tickMilliseconds) {
  // When initialisation or curl_multi_init fails, m_multi stays null and every Perform answers
  // CURLE_FAILED_INIT.
  if (InitialiseCurlOnce()) m_multi.reset(curl_multi_init());
}

CURLcode TransferRunner::Perform(CURL* easy) {
  if (!m_multi) return CURLE_FAILED_INIT;
  CURLM* multi = m_multi.get();
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  // Stays CURLE_FAILED_INIT unless a CURLMSG_DONE message for this very handle is read below, for
  // example when perform or poll fails and the loop breaks early.
  CURLcode result = CURLE_FAILED_INIT;
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    // Waits for socket activity, but for at most m_tick milliseconds, so the loop returns to
    // curl_multi_perform, and with it to the progress callback, at least once per tick.
    if (running > 0 && curl_multi_poll(multi, nullptr, 0, m_tick, nullptr) != CURLM_OK) break;
  }
  int left = 0;
  // Drains every queued message, not just the first, so that none is left over for the next
  // transfer on this multi handle.
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
  }
  // Detaching lets the caller reuse or free the easy handle. The multi handle keeps its connection
  // cache for the next transfer.
  curl_multi_remove_handle(multi, easy);
  return result;
}

Slist MakeSlist(const std::vector<std::string>& items) {
  Slist list;
  for (const std::string& item : items) {
    // curl_slist_append returns the head of the list, which is a new node on the first call and
    // the old head after that.
    curl_slist* grown = curl_slist_append(list.get(), item.c_str());
    if (!grown) throw std::bad_alloc();
    // Released before reset so that the nodes `grown` still heads are not freed. If an append
    // fails, `list` still owns the old list and frees it while the exception unwinds.
    list.release();
    list.reset(grown);
  }
  return list;
}

bool CurlSupportsProtocol(std::string_view scheme) {
  if (!InitialiseCurlOnce()) return false;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // The protocols array ends with a null entry. Names are compared exactly, so "FTP" does not
  // match "ftp".
  for (const char* const* p = info->protocols; p && *p; ++p) {
    if (scheme == *p) return true;
  }
  return false;
}

std::string UrlHost(std::string_view host) {
  if (host.empty()) return {};
  // A bracketed IPv6 literal is unwrapped first and then re-bracketed below, because a bracket
  // that is still inside the host afterwards is rejected.
  if (host.front() == '[' && host.back() == ']' && host.size() > 2) host = host.substr(1, host.size() - 2);
  size_t colons = 0;
  for (unsigned char c : host) {
    if (c <= ' ' || c == 0x7F) return {};
    if (std::string_view("/\\@?#[]").find(static_cast<char>(c)) != std::string_view::npos) return {};
    if (c == ':') ++colons;
  }
  // Worked example: "[::1]" and "::1" both come back as "[::1]", while "example.org:21" has one
  // colon and gives an empty result.
  if (colons == 1) return {};  // "host:port"; the port is a setting of its own
  if (colons > 1) {
    std::string bracketed = "[";
    bracketed += host;
    bracketed += ']';
    return bracketed;
  }
  return std::string(host);
}

std::string CurlErrorText(CURLcode code, const char* errorBuffer) {
  std::string text = curl_easy_strerror(code);
  if (errorBuffer && *errorBuffer) {
    std::string detail = errorBuffer;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    if (detail != text) text += " (" + detail + ")";
  }
  return text;
}

std::string ConnectFailureText(CURL* easy) {
  long osError = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
  if (osError == ECONNREFUSED) return "connection refused";
  if (osError != 0) return std::strerror(static_cast<int>(osError));
  return "no connection";
}

std::string RedactSecrets(std::string text, std::initializer_list<std::string_view> secrets) {
  for (std::string_view secret : secrets) {
    if (secret.size() < 3) continue;
    // The search restarts four characters past the match, which is just past the "****" that
    // replaced it. With the secret "secret", "pw=secret" becomes "pw=****" and searching resumes
    // at offset 7.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 4)) {
      text.replace(at, secret.size(), "****");
    }
  }
  return text;
}

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < ' ' || c == 0x7F; });
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

std::string EscapePathSegment(std::string_view segment) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    // Only the RFC 3986 unreserved characters stay as they are. Every other byte is encoded, one
    // at a time, so a space becomes "%20" and the UTF-8 bytes of "é" become "%C3%A9".
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace qb::netdetail
