// sftp://host[:port]/folder: objects are files below a folder on an SSH server,
// reached through libcurl's SFTP support. One connection serves every call: the
// easy handle and its runner live as long as the store.
//
// The server's host key is always checked against a known_hosts file; a key that
// is not there, or differs from the one there, ends the connection before the
// login. Keys are never added to the file: the user does that knowingly.

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/net/RemoteStoreDetail.h"

namespace qb::netdetail {

namespace {

constexpr std::string_view kPartSuffix = ".part";
constexpr long kSshPort = 22;

// What `ssh-keygen -l` calls a key type.
std::string KeyTypeName(curl_khtype type) {
  switch (type) {
    case CURLKHTYPE_RSA1:
    case CURLKHTYPE_RSA: return "RSA";
    case CURLKHTYPE_DSS: return "DSA";
    case CURLKHTYPE_ECDSA: return "ECDSA";
    case CURLKHTYPE_ED25519: return "ED25519";
    default: return "unknown";
  }
}

// "SHA256:" and the unpadded base64 of the SHA-256 of the key blob, the form
// `ssh-keygen -l` prints. libcurl hands the key raw (len > 0) or as base64 text.
std::string KeyFingerprint(const curl_khkey& key) {
  std::string blob;
  if (key.len > 0) {
    blob.assign(key.key, key.len);
  } else if (key.key != nullptr) {
    const std::string_view text(key.key);
    blob.resize(text.size());
    size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(blob.data()), blob.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
      return "SHA256:?";
    }
    blob.resize(length);
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
  char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL_NO_PADDING)];
  sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  return std::string("SHA256:") + encoded;
}

// A path for an SFTP quote command: in double quotes, with `"` and `\` escaped,
// so that spaces in folder names cannot split the command.
std::string QuotedPath(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

class TSftpStore final : public TRemoteStore {
 public:
  TSftpStore(const TRemoteSettings& settings, const TRemoteUrl& url, TRemoteIo& io, std::string knownHosts)
      : m_settings(settings), m_io(io), m_knownHosts(std::move(knownHosts)) {
    m_host = url.Host;
    m_port = url.Port != 0 ? url.Port : kSshPort;
    m_hostText = m_port == kSshPort ? m_host : m_host + ":" + std::to_string(m_port);
    m_place = "sftp://" + m_hostText + "/" + url.Path;
    // "~" as the first folder is the login folder. libcurl knows it in URLs; quote
    // commands get paths relative to the login folder, where the server starts.
    std::string_view path = url.Path;
    const bool home = path == "~" || path.substr(0, 2) == "~/";
    m_baseUrl = "sftp://" + m_host + "/";
    if (home) {
      m_baseUrl += "~/";
      path.remove_prefix(std::min<size_t>(2, path.size()));
      m_baseText = "~/";
    } else {
      m_quoteBase = "/";
      m_baseText = "/";
    }
    for (size_t start = 0; start < path.size();) {
      const size_t end = std::min(path.find('/', start), path.size());
      const std::string_view segment = path.substr(start, end - start);
      m_baseUrl += EscapePathSegment(segment) + "/";
      m_quoteBase += std::string(segment) + "/";
      start = end + 1;
    }
    m_baseText += std::string(path);
    if (!m_settings.KeyFile.empty()) {
      std::error_code ec;
      if (std::filesystem::exists(m_settings.KeyFile + ".pub", ec)) m_publicKey = m_settings.KeyFile + ".pub";
    }
  }

  bool Start(std::string& error) {
    if (sodium_init() < 0) {
      error = "the crypto library cannot start";
      return false;
    }
    m_easy = NewEasyHandle(m_errorBuffer);
    if (!m_easy) {
      error = "the network library cannot start";
      return false;
    }
    return true;
  }

  TransferResult Check() override {
    if (Cancelled()) return Fail("aborted");
    if (!m_settings.KeyFile.empty()) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(m_settings.KeyFile, ec)) {
        return Fail("the key file " + m_settings.KeyFile + " does not exist");
      }
    }
    // Listing the base folder proves the connection, the host key, the login and
    // the folder at once; the listing itself is not needed.
    Prepare(m_baseUrl);
    curl_easy_setopt(Easy(), CURLOPT_WRITEFUNCTION, DiscardBody);
    const CURLcode code = m_runner.Perform(Easy());
    if (code == CURLE_REMOTE_FILE_NOT_FOUND) {
      return Fail("the folder " + m_baseText + " does not exist on " + m_hostText + " (or is not a folder)");
    }
    if (code == CURLE_REMOTE_ACCESS_DENIED) {
      return Fail("no access to the folder " + m_baseText + " on " + m_hostText);
    }
    if (code != CURLE_OK) return Fail(Describe(code, "cannot reach the folder " + m_baseText));
    return {true, {}};
  }

  TransferResult Put(const std::string& name, std::string_view bytes, bool atomic) override {
    if (Cancelled()) return Fail("aborted");
    if (!ValidObjectName(name)) return Fail("invalid object name \"" + name + "\"");
    const std::string uploadName = atomic ? name + std::string(kPartSuffix) : name;
    const std::string what = "cannot store object \"" + name + "\" in " + m_place;

    TUploadBody body(bytes, m_io);
    Prepare(ObjectUrl(uploadName));
    body.Attach(Easy());
    curl_easy_setopt(Easy(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(Easy(), CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR));
    const Slist rename = MakeSlist({"rename " + QuotePath(uploadName) + " " + QuotePath(name)});
    if (atomic) curl_easy_setopt(Easy(), CURLOPT_POSTQUOTE, rename.get());
    CURLcode code = m_runner.Perform(Easy());
    if (atomic && code == CURLE_QUOTE_ERROR) {
      // The upload is complete (the rename runs only after it), but servers that
      // keep to SFTP version 3 refuse to rename over an existing file. Removing the
      // old object right before the rename keeps the moment without it short; a
      // failing removal (nothing there) lets the rename report what is wrong.
      const Slist replace =
          MakeSlist({"*rm " + QuotePath(name), "rename " + QuotePath(uploadName) + " " + QuotePath(name)});
      Prepare(m_baseUrl);
      curl_easy_setopt(Easy(), CURLOPT_NOBODY, 1L);
      curl_easy_setopt(Easy(), CURLOPT_QUOTE, replace.get());
      code = m_runner.Perform(Easy());
      if (code == CURLE_QUOTE_ERROR) {
        return Fail(what + ": it arrived as \"" + uploadName + "\" but could not replace the old one (" +
                    CurlErrorText(code, m_errorBuffer) + ")");
      }
    }
    if (code != CURLE_OK) return Fail(Describe(code, what));
    return {true, {}};
  }

  TransferResult Get(const std::string& name, std::string& bytes, bool* missing) override {
    if (missing) *missing = false;
    if (Cancelled()) return Fail("aborted");
    if (!ValidObjectName(name)) return Fail("invalid object name \"" + name + "\"");
    TDownloadBody body(bytes, m_io);
    Prepare(ObjectUrl(name));
    body.Attach(Easy());
    const CURLcode code = m_runner.Perform(Easy());
    if (code == CURLE_OK) return {true, {}};
    if (code == CURLE_REMOTE_FILE_NOT_FOUND) {
      if (missing) *missing = true;
      return Fail("object \"" + name + "\" does not exist in " + m_place);
    }
    return Fail(Describe(code, "cannot read object \"" + name + "\" from " + m_place));
  }

  TransferResult Remove(const std::string& name) override {
    if (Cancelled()) return Fail("aborted");
    if (!ValidObjectName(name)) return Fail("invalid object name \"" + name + "\"");
    const std::string what = "cannot remove object \"" + name + "\" from " + m_place;
    const Slist remove = MakeSlist({"rm " + QuotePath(name)});
    Prepare(m_baseUrl);
    curl_easy_setopt(Easy(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(Easy(), CURLOPT_QUOTE, remove.get());
    CURLcode code = m_runner.Perform(Easy());
    if (code != CURLE_QUOTE_ERROR) return code == CURLE_OK ? TransferResult{true, {}} : Fail(Describe(code, what));
    // The removal failed: fine when there was nothing to remove, which opening the
    // object tells apart from a refusal. An object that is there is not read.
    const std::string quoteError = CurlErrorText(code, m_errorBuffer);
    Prepare(ObjectUrl(name));
    curl_easy_setopt(
        Easy(), CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t, void*) -> size_t { return 0; });
    code = m_runner.Perform(Easy());
    if (code == CURLE_REMOTE_FILE_NOT_FOUND) return {true, {}};
    return Fail(what + " (" + quoteError + ")");
  }

 private:
  CURL* Easy() const { return m_easy.get(); }
  bool Cancelled() const { return m_io.Cancel != nullptr && m_io.Cancel->load(); }

  // Reasons are one line and never hold the password, whatever the server or
  // libcurl put into them.
  TransferResult Fail(const std::string& why) const {
    std::string line = RedactSecrets(why, {m_settings.Password});
    for (char& c : line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    return {false, std::move(line)};
  }

  std::string ObjectUrl(const std::string& name) const {
    // Object names hold only [A-Za-z0-9._-] and "/": nothing to escape.
    return m_baseUrl + name;
  }

  std::string QuotePath(const std::string& name) const { return QuotedPath(m_quoteBase + name); }

  // Resets the handle for the next request on the same connection: the URL, the
  // login, the host key check and the shared limits.
  void Prepare(const std::string& url) {
    CURL* h = Easy();
    curl_easy_reset(h);
    // What NewEasyHandle sets, lost by the reset.
    m_errorBuffer[0] = '\0';
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    m_hostKeyProblem.clear();

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PORT, m_port);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "sftp");
    curl_easy_setopt(h, CURLOPT_USERNAME, m_settings.User.c_str());
    curl_easy_setopt(h, CURLOPT_SSH_KNOWNHOSTS, m_knownHosts.c_str());
    curl_easy_setopt(h, CURLOPT_SSH_KEYFUNCTION, OnHostKey);
    curl_easy_setopt(h, CURLOPT_SSH_KEYDATA, this);
    // An empty public key file makes libssh2 derive it from the private key,
    // instead of libcurl looking in the home folder.
    curl_easy_setopt(h, CURLOPT_SSH_PUBLIC_KEYFILE, m_publicKey.c_str());
    if (!m_settings.KeyFile.empty()) {
      curl_easy_setopt(h, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PUBLICKEY));
      curl_easy_setopt(h, CURLOPT_SSH_PRIVATE_KEYFILE, m_settings.KeyFile.c_str());
      if (!m_settings.Password.empty()) curl_easy_setopt(h, CURLOPT_KEYPASSWD, m_settings.Password.c_str());
    } else {
      curl_easy_setopt(h, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
      curl_easy_setopt(h, CURLOPT_PASSWORD, m_settings.Password.c_str());
    }
    ApplyRemoteOptions(h, m_settings, m_io);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, std::max(1L, m_settings.StallTimeoutSeconds));
  }

  // Accepts only a key that the known hosts file holds for this server.
  static int OnHostKey(CURL*, const curl_khkey*, const curl_khkey* found, curl_khmatch match, void* user) {
    auto* self = static_cast<TSftpStore*>(user);
    if (match == CURLKHMATCH_OK) return CURLKHSTAT_FINE;
    const std::string key =
        found ? KeyTypeName(found->keytype) + " key " + KeyFingerprint(*found) : std::string("no key");
    if (match == CURLKHMATCH_MISMATCH) {
      self->m_hostKeyProblem = "the host key of " + self->m_hostText + " does not match the one in " +
                               self->m_knownHosts + " (" + key + "): the server was replaced, or someone is in between";
    } else {
      std::error_code ec;
      const bool fileThere = std::filesystem::exists(self->m_knownHosts, ec);
      self->m_hostKeyProblem = "the host key of " + self->m_hostText + " is not in " + self->m_knownHosts +
                               (fileThere ? "" : ", a file that does not exist") + " (" + key +
                               "); check it and add it with ssh-keyscan, or set the known hosts file";
    }
    return CURLKHSTAT_REJECT;
  }

  // Why a request failed, for the failures every request shares; `what` names the
  // object or the place for the others.
  std::string Describe(CURLcode code, const std::string& what) const {
    if (Cancelled() || code == CURLE_ABORTED_BY_CALLBACK) return "aborted";
    if (!m_hostKeyProblem.empty()) return m_hostKeyProblem;
    switch (code) {
      case CURLE_COULDNT_RESOLVE_HOST: return "unknown server name \"" + m_host + "\"";
      case CURLE_COULDNT_CONNECT:
        return "cannot connect to the server " + m_hostText + " (" + ConnectFailureText(Easy()) + ")";
      case CURLE_LOGIN_DENIED:
        return "login refused for user \"" + m_settings.User + "\"" +
               (m_settings.KeyFile.empty() ? "" : " with the key " + m_settings.KeyFile);
      case CURLE_PEER_FAILED_VERIFICATION:
        return "the host key of " + m_hostText + " could not be checked (" + CurlErrorText(code, m_errorBuffer) + ")";
      case CURLE_OPERATION_TIMEDOUT:
        return what + ": the server stopped responding (" + CurlErrorText(code, m_errorBuffer) + ")";
      case CURLE_REMOTE_ACCESS_DENIED: return what + ": access denied";
      case CURLE_REMOTE_DISK_FULL: return what + ": the server's disk is full";
      default: return what + ": " + CurlErrorText(code, m_errorBuffer);
    }
  }

  const TRemoteSettings m_settings;  // a copy: the caller's may go before the store
  TRemoteIo& m_io;
  std::string m_knownHosts;
  std::string m_publicKey;
  std::string m_host;  // as in a URL
  long m_port = kSshPort;
  std::string m_hostText;        // host, with ":port" when not 22
  std::string m_place;           // sftp://host[:port]/path, for messages
  std::string m_baseUrl;         // ends with "/"
  std::string m_quoteBase;       // "/" + path + "/" or, below the login folder, path + "/"
  std::string m_baseText;        // "/srv/copies" or "~/copies"
  std::string m_hostKeyProblem;  // set by OnHostKey for the request under way
  char m_errorBuffer[CURL_ERROR_SIZE] = {};
  EasyHandle m_easy;
  TransferRunner m_runner;
};

}  // namespace

std::unique_ptr<TRemoteStore> MakeSftpStore(const TRemoteSettings& settings, const TRemoteUrl& url, TRemoteIo& io,
                                            std::string& error) {
  std::string knownHosts = settings.KnownHostsFile;
  if (knownHosts.empty()) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
      error = "no known hosts file is set, and there is no home folder to find one in";
      return nullptr;
    }
    knownHosts = std::string(home) + "/.ssh/known_hosts";
  }
  auto store = std::make_unique<TSftpStore>(settings, url, io, std::move(knownHosts));
  if (!store->Start(error)) return nullptr;
  return store;
}

}  // namespace qb::netdetail
