// https://host[:port]/path (or http://): objects are resources below a WebDAV
// collection (RFC 4918). Object "a/b" lives at <base>/a/b; the collections a name
// needs are made with MKCOL on first use. An atomic Put uploads "<name>.part"
// beside the object and MOVEs it over the object, which the server does in one
// step.
//
// One easy handle serves every request of a store and is never reset, so the
// connection and the login method the server picked (Basic or Digest) carry over
// from one request to the next.

#include <algorithm>
#include <cctype>
#include <new>
#include <optional>
#include <set>
#include <vector>

#include "engine/net/RemoteStoreDetail.h"

namespace qb::netdetail {

namespace {

constexpr std::string_view kPartSuffix = ".part";

// Asks for the least a server can answer about the base collection.
constexpr std::string_view kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/></D:prop></D:propfind>\n";

bool IsLoopbackHost(std::string_view host) {
  const std::string lower = Lower(host);
  return lower == "127.0.0.1" || lower == "[::1]" || lower == "localhost";
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A segment of the base path as the server names it: "%XX" sequences decoded, so
// that "my%20folder" and "my folder" are the same collection. Empty when the
// decoded segment is ".", ".." or holds a control character or a "/".
std::optional<std::string> DecodeSegment(std::string_view segment) {
  std::string out;
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size() && HexValue(segment[i + 1]) >= 0 && HexValue(segment[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(segment[i + 1]) * 16 + HexValue(segment[i + 2]));
      i += 2;
    } else {
      out += segment[i];
    }
  }
  const bool bad =
      std::any_of(out.begin(), out.end(), [](unsigned char c) { return c < ' ' || c == 0x7F || c == '/'; });
  if (out.empty() || out == "." || out == ".." || bad) return std::nullopt;
  return out;
}

// The percent-encoded form of a "/"-separated relative path, segment by segment.
std::string EscapePath(std::string_view path) {
  std::string out;
  for (size_t start = 0; start < path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (!out.empty()) out += '/';
    out += EscapePathSegment(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

size_t NoRequestBody(char*, size_t, size_t, void*) { return 0; }

// Where a GET's body goes. Only a 2xx answer's body is the object and counts as
// payload; the text of an error page is dropped.
struct TObjectSink {
  CURL* Easy = nullptr;
  std::string* Out = nullptr;
  TRemoteIo* Io = nullptr;
};

size_t TakeObjectBytes(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TObjectSink*>(user);
  long status = 0;
  curl_easy_getinfo(sink->Easy, CURLINFO_RESPONSE_CODE, &status);
  if (status / 100 != 2) return size * count;
  if (sink->Io->Cancel != nullptr && sink->Io->Cancel->load()) return 0;
  sink->Out->append(data, size * count);
  sink->Io->BytesReceived += size * count;
  return size * count;
}

struct TAnswer {
  CURLcode Code = CURLE_OK;
  long Status = 0;
  bool Ok() const { return Code == CURLE_OK && Status / 100 == 2; }
};

class TWebDavStore final : public TRemoteStore {
 public:
  // REQUIRES: `place` is the base collection's address for messages, `baseUrl` the
  // same percent-encoded, both without a trailing "/".
  TWebDavStore(const TRemoteSettings& settings, std::string place, std::string origin, std::string baseUrl,
               TRemoteIo& io)
      : m_settings(settings),
        m_place(std::move(place)),
        m_origin(std::move(origin)),
        m_baseUrl(std::move(baseUrl)),
        m_io(io),
        m_easy(NewEasyHandle(m_errorBuffer)) {
    if (!m_easy) return;
    CURL* h = m_easy.get();
    ApplyRemoteOptions(h, m_settings, m_io);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // One request at a time on one connection: HTTP/2 brings nothing, and some
    // servers reset an HTTP/2 stream where HTTP/1.1 would give the status.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // A redirect could carry the login to another server: never followed.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    if (!m_settings.User.empty() || !m_settings.Password.empty()) {
      curl_easy_setopt(h, CURLOPT_USERNAME, m_settings.User.c_str());
      curl_easy_setopt(h, CURLOPT_PASSWORD, m_settings.Password.c_str());
      curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    }
  }

  bool Usable() const { return static_cast<bool>(m_easy); }

  TransferResult Check() override {
    if (Cancelled()) return Fail("aborted");
    TAnswer answer;
    try {
      answer = Perform("PROPFIND", m_baseUrl + "/", {"Depth: 0", "Content-Type: application/xml; charset=utf-8"},
                       nullptr, nullptr, kPropfindBody);
    } catch (const std::bad_alloc&) {
      return Fail("out of memory");
    }
    if (answer.Code != CURLE_OK) return Fail(TransportFailure(answer.Code, "reaching " + m_place));
    switch (answer.Status) {
      case 207: return {true, {}};
      case 401:
      case 403: return Fail("login refused for user " + Quoted(m_settings.User) + " at " + m_place);
      case 404:
      case 409: return Fail("the folder " + m_place + " does not exist on the server");
      case 405:
      case 501: return Fail(m_place + " is not a WebDAV folder (HTTP " + std::to_string(answer.Status) + ")");
      default:
        return Fail("the server answered HTTP " + std::to_string(answer.Status) + " when asked about " + m_place);
    }
  }

  TransferResult Put(const std::string& name, std::string_view bytes, bool atomic) override {
    if (Cancelled()) return Fail("aborted");
    if (!ValidObjectName(name)) return Fail("invalid object name " + Quoted(name));
    try {
      if (TransferResult made = MakeParents(name); !made.Ok) return made;
      const std::string target = atomic ? name + std::string(kPartSuffix) : name;
      TUploadBody body(bytes, m_io);
      const TAnswer put = Perform(nullptr, ObjectUrl(target), {}, &body, nullptr, {});
      if (!put.Ok()) return Fail(RequestFailure(put, "storing", target));
      if (!atomic) return {true, {}};
      const TAnswer moved =
          Perform("MOVE", ObjectUrl(target), {"Destination: " + ObjectUrl(name), "Overwrite: T"}, nullptr, nullptr, {});
      if (!moved.Ok()) return Fail(RequestFailure(moved, "renaming " + Quoted(target) + " to", name));
      return {true, {}};
    } catch (const std::bad_alloc&) {
      return Fail("out of memory storing object " + Quoted(name));
    }
  }

  TransferResult Get(const std::string& name, std::string& bytes, bool* missing) override {
    if (missing) *missing = false;
    if (Cancelled()) return Fail("aborted");
    if (!ValidObjectName(name)) return Fail("invalid object name " + Quoted(name));
    try {
      bytes.clear();
      TObjectSink sink{m_easy.get(), &bytes, &m_io};
      const TAnswer got = Perform(nullptr, ObjectUrl(name), {}, nullptr, &sink, {});
      if (got.Code == CURLE_OK && got.Status == 404) {
        if (missing) *missing = true;
        return Fail("object " + Quoted(name) + " does not exist at " + m_place);
      }
      if (!got.Ok()) {
        bytes.clear();
        return Fail(RequestFailure(got, "reading", name));
      }
      return {true, {}};
    } catch (const std::bad_alloc&) {
      bytes.clear();
      return Fail("out of memory reading object " + Quoted(name));
    }
  }

  TransferResult Remove(const std::string& name) override {
    if (Cancelled()) return Fail("aborted");
    if (!ValidObjectName(name)) return Fail("invalid object name " + Quoted(name));
    try {
      const TAnswer removed = Perform("DELETE", ObjectUrl(name), {}, nullptr, nullptr, {});
      if (removed.Code == CURLE_OK && removed.Status == 404) return {true, {}};
      if (!removed.Ok()) return Fail(RequestFailure(removed, "removing", name));
      return {true, {}};
    } catch (const std::bad_alloc&) {
      return Fail("out of memory removing object " + Quoted(name));
    }
  }

 private:
  TransferResult Fail(const std::string& why) const { return {false, RedactSecrets(why, {m_settings.Password})}; }

  bool Cancelled() const { return m_io.Cancel != nullptr && m_io.Cancel->load(); }

  std::string ObjectUrl(std::string_view name) const { return m_baseUrl + "/" + EscapePath(name); }

  // Makes the collections above `name` that are not known to exist, top down. A
  // collection that is there already answers 405.
  TransferResult MakeParents(const std::string& name) {
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      const std::string folder = name.substr(0, slash);
      if (m_collections.count(folder) != 0) continue;
      const TAnswer made = Perform("MKCOL", ObjectUrl(folder) + "/", {}, nullptr, nullptr, {});
      if (made.Code == CURLE_OK && (made.Status == 201 || made.Status == 405)) {
        m_collections.insert(folder);
        continue;
      }
      if (made.Code == CURLE_OK && made.Status == 409) {
        return Fail("the folder " + m_place + " does not exist on the server (creating " + Quoted(folder) + ")");
      }
      return Fail(RequestFailure(made, "creating the folder for", name));
    }
    return {true, {}};
  }

  // Runs one request on the store's handle: `method` (null: GET, or PUT with
  // `upload`), extra `headers`, a body to send from `upload` or from `fields`,
  // and the answer's body into `sink` (null: dropped).
  TAnswer Perform(const char* method, const std::string& url, const std::vector<std::string>& headers,
                  TUploadBody* upload, TObjectSink* sink, std::string_view fields) {
    CURL* h = m_easy.get();
    m_errorBuffer[0] = '\0';
    const Slist list = MakeSlist(headers);
    // Back to a plain GET first: the options of the previous request stay set.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, -1L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    if (upload) {
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      upload->Attach(h);
    } else {
      curl_easy_setopt(h, CURLOPT_READFUNCTION, NoRequestBody);
      curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
    }
    if (!fields.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(fields.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, fields.data());
    }
    if (method) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
    if (sink) {
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, TakeObjectBytes);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, sink);
    } else {
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, DiscardBody);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    }
    TAnswer answer;
    answer.Code = m_runner.Perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.Status);
    // Nothing of this call may be used by the next one.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, NoRequestBody);
    curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
    return answer;
  }

  // Why a request that got no answer failed; `doing` says what it was for.
  std::string TransportFailure(CURLcode code, const std::string& doing) const {
    CURL* h = m_easy.get();
    switch (code) {
      case CURLE_ABORTED_BY_CALLBACK: return "aborted " + doing;
      case CURLE_COULDNT_RESOLVE_HOST: return "unknown server name in " + m_place;
      case CURLE_COULDNT_CONNECT: return "cannot connect to " + m_origin + " (" + ConnectFailureText(h) + ")";
      case CURLE_OPERATION_TIMEDOUT:
        return "the server stopped responding " + doing + " (" + CurlErrorText(code, m_errorBuffer) + ")";
      case CURLE_PEER_FAILED_VERIFICATION:
        return "the certificate of " + m_origin + " is not trusted (" + CurlErrorText(code, m_errorBuffer) +
               "); for a server with its own certificate, name that certificate in the CA file setting";
      case CURLE_SSL_CACERT_BADFILE:
        return "cannot use the CA file " + Quoted(m_settings.CaFile) + " (" + CurlErrorText(code, m_errorBuffer) + ")";
      case CURLE_SSL_CONNECT_ERROR:
        return "the secure connection to " + m_origin + " failed (" + CurlErrorText(code, m_errorBuffer) + ")";
      default: return CurlErrorText(code, m_errorBuffer) + " " + doing;
    }
  }

  // Why a request on object `name` failed, with or without an answer.
  std::string RequestFailure(const TAnswer& answer, const std::string& doing, const std::string& name) const {
    const std::string object = "object " + Quoted(name);
    if (answer.Code != CURLE_OK) return TransportFailure(answer.Code, doing + " " + object);
    const std::string status = "HTTP " + std::to_string(answer.Status);
    switch (answer.Status) {
      case 401: return "login refused for user " + Quoted(m_settings.User) + " " + doing + " " + object;
      case 403: return "the server refused access " + doing + " " + object + " (" + status + ")";
      case 507: return "the server is out of space " + doing + " " + object + " (" + status + ")";
      default: return "the server answered " + status + " " + doing + " " + object + " at " + m_place;
    }
  }

  TRemoteSettings m_settings;
  std::string m_place;    // for messages: scheme://host[:port]/path
  std::string m_origin;   // scheme://host[:port]
  std::string m_baseUrl;  // m_origin and the encoded path
  TRemoteIo& m_io;
  char m_errorBuffer[CURL_ERROR_SIZE] = {};
  EasyHandle m_easy;
  TransferRunner m_runner;
  std::set<std::string> m_collections;  // below the base, known to exist
};

}  // namespace

std::unique_ptr<TRemoteStore> MakeWebDavStore(const TRemoteSettings& settings, const TRemoteUrl& url, TRemoteIo& io,
                                              std::string& error) {
  std::string origin = url.Scheme + "://" + url.Host;
  if (url.Port != 0) {
    origin += ':';
    origin += std::to_string(url.Port);
  }
  const std::string place = url.Path.empty() ? origin : origin + "/" + url.Path;
  if (url.Scheme == "http" && !settings.Password.empty() && !IsLoopbackHost(url.Host)) {
    error = "the password for " + place + " would travel unencrypted over http://; use https://";
    return nullptr;
  }
  std::string baseUrl = origin;
  std::string_view path = url.Path;
  for (size_t start = 0; start < path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::optional<std::string> segment = DecodeSegment(path.substr(start, end - start));
    if (!segment) {
      error = "the path of " + place + " holds a part that is not a folder name";
      return nullptr;
    }
    baseUrl += '/';
    baseUrl += EscapePathSegment(*segment);
    start = end + 1;
  }
  auto store = std::make_unique<TWebDavStore>(settings, place, std::move(origin), std::move(baseUrl), io);
  if (!store->Usable()) {
    error = "the network library cannot start";
    return nullptr;
  }
  return store;
}

}  // namespace qb::netdetail
