// s3://bucket/prefix: objects are keys below a prefix of a bucket on S3-compatible
// storage. Requests carry an AWS Signature Version 4 made by libcurl; the payload's
// SHA-256 goes in x-amz-content-sha256 (libcurl signs that header's value as the
// payload hash), so the server refuses a body that changed on the way. A PUT
// replaces an object whole or not at all, so every Put is atomic.

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "engine/net/RemoteStoreDetail.h"

namespace qb::netdetail {

namespace {

std::string Hex(const unsigned char* bytes, size_t size) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

std::string Sha256Hex(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return Hex(digest.data(), digest.size());
}

using TMd5 = std::array<unsigned char, CryptoPP::Weak1::MD5::DIGESTSIZE>;

TMd5 Md5Of(std::string_view bytes) {
  TMd5 digest{};
  CryptoPP::Weak1::MD5 md5;
  md5.CalculateDigest(digest.data(), reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
  return digest;
}

std::string Md5Hex(std::string_view bytes) {
  const TMd5 digest = Md5Of(bytes);
  return Hex(digest.data(), digest.size());
}

// The MD5 of `bytes` in base64, as the Content-MD5 header carries it.
std::string Md5Base64(std::string_view bytes) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const TMd5 digest = Md5Of(bytes);
  std::string out;
  for (size_t i = 0; i < digest.size(); i += 3) {
    const uint32_t n = (uint32_t{digest[i]} << 16) | (i + 1 < digest.size() ? uint32_t{digest[i + 1]} << 8 : 0) |
                       (i + 2 < digest.size() ? uint32_t{digest[i + 2]} : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < digest.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < digest.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

bool IsHexDigest(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// Bucket names as S3 allows them: 3 to 63 of [a-z0-9.-], starting and ending with
// a letter or digit, without "..".
bool ValidBucketName(std::string_view name) {
  if (name.size() < 3 || name.size() > 63) return false;
  const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(name.front()) || !alnum(name.back())) return false;
  if (name.find("..") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return alnum(c) || c == '.' || c == '-'; });
}

// Region names go into host names and into libcurl's signing parameter, whose
// fields are separated by ":".
bool ValidRegion(std::string_view region) {
  return !region.empty() && region.size() <= 40 && std::all_of(region.begin(), region.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Each "/"-separated part of `path` percent-encoded, the "/" kept.
std::string EscapePath(std::string_view path) {
  std::string out;
  for (size_t start = 0; start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (start > 0) out += '/';
    out += EscapePathSegment(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The text of the first <tag>...</tag> of an XML error body, entities decoded and
// made one line; empty when absent.
std::string XmlElement(std::string_view xml, std::string_view tag) {
  std::string open = "<", close = "</";
  open.append(tag).append(">");
  close.append(tag).append(">");
  const size_t begin = xml.find(open);
  if (begin == std::string_view::npos) return {};
  const size_t from = begin + open.size();
  const size_t end = xml.find(close, from);
  if (end == std::string_view::npos) return {};
  const std::string_view raw = xml.substr(from, std::min<size_t>(end - from, 300));
  static const struct {
    std::string_view Entity;
    char Plain;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < raw.size();) {
    bool decoded = false;
    for (const auto& e : kEntities) {
      if (raw.substr(i, e.Entity.size()) == e.Entity) {
        out += e.Plain;
        i += e.Entity.size();
        decoded = true;
        break;
      }
    }
    if (decoded) continue;
    const unsigned char c = raw[i++];
    out += c < ' ' || c == 0x7F ? ' ' : static_cast<char>(c);
  }
  return out;
}

// One answer of the server: the transfer's code, the HTTP status, the error
// document of a failed request and the object's ETag (quotes stripped).
struct TReply {
  CURLcode Code = CURLE_OK;
  long Status = 0;
  std::string ErrorCode;     // <Code> of the error body
  std::string ErrorMessage;  // <Message> of the error body
  std::string ETag;
  // The ETag is the MD5 of the object's bytes unless the store encrypts it with
  // keys of KMS or of the customer (then it is something else).
  bool ETagIsMd5 = true;
  bool Succeeded() const { return Code == CURLE_OK && Status >= 200 && Status < 300; }
};

// Takes a response body apart: a 2xx body is payload (given to `payload` when set,
// counted as received), anything else is the server's error document.
class TReplySink {
 public:
  TReplySink(CURL* easy, std::string* payload, TRemoteIo& io) : m_easy(easy), m_payload(payload), m_io(io) {
    if (m_payload) m_payload->clear();
  }
  void Attach() {
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, Write);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
  }
  const std::string& ErrorBody() const { return m_error; }

 private:
  static size_t Write(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<TReplySink*>(user);
    const size_t n = size * count;
    if (self->m_io.Cancel != nullptr && self->m_io.Cancel->load()) return 0;
    long status = 0;
    curl_easy_getinfo(self->m_easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) {
      if (self->m_payload) {
        self->m_payload->append(data, n);
        self->m_io.BytesReceived += n;
      }
    } else if (self->m_error.size() < 64 * 1024) {
      self->m_error.append(data, n);
    }
    return n;
  }

  CURL* m_easy;
  std::string* m_payload;
  std::string m_error;
  TRemoteIo& m_io;
};

class TS3Store final : public TRemoteStore {
 public:
  // `base` is the request URL of the bucket ("http://host:9000/bucket" or
  // "https://bucket.s3.region.amazonaws.com"), `service` the place named in
  // reasons about the bucket.
  TS3Store(const TRemoteSettings& settings, std::string bucket, std::string prefix, std::string base,
           std::string service, std::string region, TRemoteIo& io)
      : m_settings(settings),
        m_bucket(std::move(bucket)),
        m_prefix(std::move(prefix)),
        m_base(std::move(base)),
        m_service(std::move(service)),
        m_sigv4("aws:amz:" + region + ":s3"),
        m_io(io) {
    m_place = "s3://" + m_bucket + (m_prefix.empty() ? "" : "/" + m_prefix);
  }

  bool Open(std::string& error) {
    m_easy = NewEasyHandle(m_errorBuffer.data());
    if (!m_easy) {
      error = "the network library cannot start";
      return false;
    }
    return true;
  }

  TransferResult Check() override {
    if (Cancelled()) return Fail("aborted");
    // HeadBucket proves the address, the bucket and both keys, and costs the same
    // whatever the bucket holds. A missing bucket is a 404 without a body.
    const TReply reply = Send("HEAD", m_base, nullptr, nullptr);
    if (reply.Succeeded()) return {true, {}};
    if (reply.Code == CURLE_OK && (reply.Status == 404 || reply.ErrorCode == "NoSuchBucket")) {
      return Fail("the bucket " + Quoted(m_bucket) + " does not exist at " + m_service);
    }
    if (reply.Code == CURLE_OK && reply.Status == 403) return Fail(LoginRefused());
    return Fail(Describe(reply, "cannot reach " + m_place));
  }

  TransferResult Put(const std::string& name, std::string_view bytes, bool) override {
    if (Cancelled()) return Fail("aborted");
    if (!ValidObjectName(name)) return Fail("invalid object name " + Quoted(name));
    const TReply reply = Send("PUT", ObjectUrl(name), &bytes, nullptr);
    if (!reply.Succeeded()) return Fail(Describe(reply, "cannot store " + ObjectPlace(name)));
    if (reply.ETagIsMd5 && IsHexDigest(reply.ETag) && Lower(reply.ETag) != Md5Hex(bytes)) {
      return Fail("the server stored something else than was sent for " + ObjectPlace(name));
    }
    return {true, {}};
  }

  TransferResult Get(const std::string& name, std::string& bytes, bool* missing) override {
    if (missing) *missing = false;
    if (Cancelled()) return Fail("aborted");
    if (!ValidObjectName(name)) return Fail("invalid object name " + Quoted(name));
    const TReply reply = Send("GET", ObjectUrl(name), nullptr, &bytes);
    if (reply.Code == CURLE_OK && reply.Status == 404 && reply.ErrorCode != "NoSuchBucket") {
      bytes.clear();
      if (missing) *missing = true;
      return Fail(ObjectPlace(name) + " does not exist in " + m_place);
    }
    if (!reply.Succeeded()) {
      bytes.clear();
      return Fail(Describe(reply, "cannot read " + ObjectPlace(name)));
    }
    // The ETag of an object stored by one PUT is the MD5 of its bytes.
    if (reply.ETagIsMd5 && IsHexDigest(reply.ETag) && Lower(reply.ETag) != Md5Hex(bytes)) {
      bytes.clear();
      return Fail("the server sent something else than it stored for " + ObjectPlace(name));
    }
    return {true, {}};
  }

  TransferResult Remove(const std::string& name) override {
    if (Cancelled()) return Fail("aborted");
    if (!ValidObjectName(name)) return Fail("invalid object name " + Quoted(name));
    const TReply reply = Send("DELETE", ObjectUrl(name), nullptr, nullptr);
    if (reply.Succeeded()) return {true, {}};
    if (reply.Code == CURLE_OK && reply.Status == 404 && reply.ErrorCode != "NoSuchBucket") return {true, {}};
    return Fail(Describe(reply, "cannot remove " + ObjectPlace(name)));
  }

 private:
  TransferResult Fail(const std::string& why) const { return {false, RedactSecrets(why, {m_settings.Password})}; }
  bool Cancelled() const { return m_io.Cancel != nullptr && m_io.Cancel->load(); }

  std::string Key(const std::string& name) const { return m_prefix.empty() ? name : m_prefix + "/" + name; }
  std::string ObjectUrl(const std::string& name) const { return m_base + "/" + EscapePath(Key(name)); }
  static std::string ObjectPlace(const std::string& name) { return "object " + Quoted(name); }

  std::string LoginRefused() const {
    std::string accessKey = m_settings.User;
    // A reason is one line, whatever the setting holds.
    std::replace_if(
        accessKey.begin(), accessKey.end(), [](unsigned char c) { return c < ' ' || c == 0x7F; }, '?');
    return "login refused for access key " + Quoted(accessKey) + ": the access key or the secret key is wrong";
  }

  // One request on the kept connection. `upload` is the body of a PUT; `download`
  // receives the body of a successful answer.
  TReply Send(const char* method, const std::string& url, const std::string_view* upload, std::string* download) {
    CURL* easy = m_easy.get();
    // A reset forgets the previous request's body and method but keeps the
    // connection; what NewEasyHandle set is set again.
    curl_easy_reset(easy);
    m_errorBuffer[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorBuffer.data());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    ApplyRemoteOptions(easy, m_settings, m_io);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_AWS_SIGV4, m_sigv4.c_str());
    curl_easy_setopt(easy, CURLOPT_USERNAME, m_settings.User.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, m_settings.Password.c_str());

    const std::string_view body = upload ? *upload : std::string_view();
    // libcurl signs the value of this header as the payload's hash; without it,
    // it would hash CURLOPT_POSTFIELDS, which an upload from a callback lacks.
    std::vector<std::string> headers = {"x-amz-content-sha256: " + Sha256Hex(body)};
    TUploadBody uploadBody(body, m_io);
    if (upload) {
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      uploadBody.Attach(easy);
      // The body is small and signed; waiting for "100 Continue" only adds a delay.
      headers.push_back("Expect:");
      // The store checks what arrived against it, whatever it keeps as the ETag.
      headers.push_back("Content-MD5: " + Md5Base64(body));
    } else if (std::string_view(method) == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (std::string_view(method) != "GET") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method);
    }
    const Slist headerList = MakeSlist(headers);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList.get());
    TReplySink sink(easy, download, m_io);
    sink.Attach();

    TReply reply;
    reply.Code = m_runner.Perform(easy);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.Status);
    if (reply.Code == CURLE_OK && (reply.Status < 200 || reply.Status >= 300)) {
      reply.ErrorCode = XmlElement(sink.ErrorBody(), "Code");
      reply.ErrorMessage = XmlElement(sink.ErrorBody(), "Message");
    }
    curl_header* etag = nullptr;
    if (curl_easy_header(easy, "ETag", 0, CURLH_HEADER, -1, &etag) == CURLHE_OK && etag && etag->value) {
      std::string value = etag->value;
      value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
      reply.ETag = value;
    }
    curl_header* encryption = nullptr;
    if (curl_easy_header(easy, "x-amz-server-side-encryption", 0, CURLH_HEADER, -1, &encryption) == CURLHE_OK &&
        encryption && encryption->value && Lower(encryption->value).starts_with("aws:kms"))
      reply.ETagIsMd5 = false;
    curl_header* customerKey = nullptr;
    if (curl_easy_header(easy, "x-amz-server-side-encryption-customer-algorithm", 0, CURLH_HEADER, -1, &customerKey) ==
        CURLHE_OK)
      reply.ETagIsMd5 = false;
    if (reply.Code != CURLE_OK && Cancelled()) reply.Code = CURLE_ABORTED_BY_CALLBACK;
    return reply;
  }

  // Why `reply` failed, after `what` ("cannot store object "a"").
  std::string Describe(const TReply& reply, const std::string& what) const {
    switch (reply.Code) {
      case CURLE_OK: break;
      case CURLE_ABORTED_BY_CALLBACK: return "aborted";
      case CURLE_COULDNT_RESOLVE_HOST: return "cannot find the server " + m_service + " (unknown server name)";
      case CURLE_COULDNT_CONNECT:
        return "cannot connect to the server " + m_service + " (" + ConnectFailureText(m_easy.get()) + ")";
      case CURLE_OPERATION_TIMEDOUT:
        return "the server " + m_service + " stopped responding (" + CurlErrorText(reply.Code, m_errorBuffer.data()) +
               ")";
      default: return what + ": " + CurlErrorText(reply.Code, m_errorBuffer.data());
    }
    if (reply.ErrorCode == "NoSuchBucket") return "the bucket " + Quoted(m_bucket) + " does not exist";
    if (reply.ErrorCode == "InvalidAccessKeyId" || reply.ErrorCode == "SignatureDoesNotMatch") return LoginRefused();
    std::string out = what + ": the server answered HTTP " + std::to_string(reply.Status);
    if (!reply.ErrorCode.empty()) {
      out += " (" + reply.ErrorCode;
      if (!reply.ErrorMessage.empty()) out += ": " + reply.ErrorMessage;
      out += ")";
    }
    return out;
  }

  const TRemoteSettings m_settings;
  const std::string m_bucket, m_prefix, m_base, m_service, m_sigv4;
  std::string m_place;
  TRemoteIo& m_io;
  std::array<char, CURL_ERROR_SIZE> m_errorBuffer{};
  EasyHandle m_easy;
  TransferRunner m_runner;
};

}  // namespace

std::unique_ptr<TRemoteStore> MakeS3Store(const TRemoteSettings& settings, const TRemoteUrl& url, TRemoteIo& io,
                                          std::string& error) {
  if (url.Port != 0 || !ValidBucketName(url.Host)) {
    error = Quoted(url.Host) + " is not a bucket name (3 to 63 of a-z, 0-9, \".\" and \"-\")";
    return nullptr;
  }
  const std::string region = settings.Region.empty() ? "us-east-1" : settings.Region;
  if (!ValidRegion(region)) {
    error = "the region " + Quoted(region) + " is not a region name (a-z, 0-9 and \"-\")";
    return nullptr;
  }
  if (settings.User.empty() || settings.Password.empty()) {
    error = "S3 storage needs an access key ID and a secret key";
    return nullptr;
  }
  std::string base, service;
  if (settings.Endpoint.empty()) {
    service = "https://s3." + region + ".amazonaws.com";
    // A bucket name with a dot, as a host name, does not match the service's
    // wildcard certificate: such buckets are addressed by path.
    if (url.Host.find('.') == std::string::npos) {
      base = "https://" + url.Host + ".s3." + region + ".amazonaws.com";
    } else {
      base = service + "/" + url.Host;
    }
  } else {
    TRemoteUrl endpoint;
    std::string why;
    if (!ParseRemoteUrl(settings.Endpoint, endpoint, why) ||
        (endpoint.Scheme != "http" && endpoint.Scheme != "https") || !endpoint.Path.empty()) {
      error = "the endpoint " + Quoted(settings.Endpoint) + " is not of the form http[s]://host[:port]";
      return nullptr;
    }
    service = endpoint.Scheme + "://" + endpoint.Host;
    if (endpoint.Port != 0) service += ":" + std::to_string(endpoint.Port);
    base = service + "/" + url.Host;
  }
  if (sodium_init() < 0) {
    error = "the hash library cannot start";
    return nullptr;
  }
  auto store = std::make_unique<TS3Store>(settings, url.Host, url.Path, base, service, region, io);
  if (!store->Open(error)) return nullptr;
  return store;
}

}  // namespace qb::netdetail
