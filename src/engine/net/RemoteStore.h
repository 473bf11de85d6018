#pragma once

// A place off this machine that holds named objects: a folder on an SFTP or
// WebDAV server, a prefix in an S3 bucket, or a local folder (a mounted share).
// The off-site copy of a media file (engine/net/OffsiteCopy.h) is built from
// such objects.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/net/TransferResult.h"

namespace qb {

// Where the objects go and how to log in. No field is ever written to a message
// but the URL (which never holds a password).
struct TRemoteSettings {
  // sftp://host[:port]/path          an absolute folder; sftp://host/~/path is below the
  //                                  login folder
  // https://host[:port]/path         a WebDAV collection (http:// as well, then unencrypted)
  // s3://bucket/prefix               S3-compatible object storage
  // file:///folder                   a local folder
  std::string Url;
  std::string User;      // SFTP and WebDAV login name; S3: the access key ID
  std::string Password;  // SFTP and WebDAV password; S3: the secret access key
  std::string KeyFile;   // SFTP: private key file (empty: password login)
  // SFTP: the known_hosts file the server's host key must be in; empty:
  // ~/.ssh/known_hosts of the user running the program.
  std::string KnownHostsFile;
  std::string CaFile;    // TLS: a PEM file of certificates to trust besides the system's
  std::string Endpoint;  // S3: "http[s]://host[:port]" (path-style requests); empty: AWS
  std::string Region;    // S3: empty means "us-east-1"
  // Bytes per second both ways; 0: no limit.
  int64_t LimitBytesPerSecond = 0;
  long ConnectTimeoutSeconds = 30;
  // A transfer that moves no byte for this long fails as timed out.
  long StallTimeoutSeconds = 60;
};

// Shared between the caller and a store: the caller cancels, the store counts.
struct TRemoteIo {
  // Set from any thread: the transfer under way stops within about a second and
  // fails with the reason "aborted".
  const std::atomic<bool>* Cancel = nullptr;
  // Payload bytes handed to the server and taken from it (objects' contents,
  // not protocol overhead), added to as they move.
  std::atomic<uint64_t> BytesSent{0};
  std::atomic<uint64_t> BytesReceived{0};
};

// One connection to one place. Not thread-safe; a store may keep its connection
// open between calls. Object names are relative, "/"-separated, made of
// [A-Za-z0-9._-] segments; a store creates the folders a name needs.
// Reasons in results are one line, name the object or the place, never contain a
// secret, and do not start with a capital "Off-site copy" prefix (the caller adds it).
class TRemoteStore {
 public:
  virtual ~TRemoteStore() = default;

  // Logs in and checks that the place exists and can be reached: a wrong host key,
  // a refused login, a missing bucket or base folder each fail here with a clear
  // reason. Called once before anything else.
  virtual TransferResult Check() = 0;

  // Stores `bytes` as `name`, replacing what was there. With `atomic`, a reader sees
  // the old object or the new one, never a part of it, and a failure leaves the old
  // object as it was (S3: a PUT is atomic; file stores upload beside, then rename).
  virtual TransferResult Put(const std::string& name, std::string_view bytes, bool atomic) = 0;

  // Reads `name` whole into `bytes`. A missing object fails with `*missing` set
  // (when given); every other failure leaves it false.
  virtual TransferResult Get(const std::string& name, std::string& bytes, bool* missing = nullptr) = 0;

  // Removes `name`; an object that is not there is no failure.
  virtual TransferResult Remove(const std::string& name) = 0;
};

// The store for `settings.Url`'s scheme (sftp, https/http, s3, file). Null with
// `error` set for another scheme, a malformed URL, or a protocol this system's
// network library lacks. `io` outlives the store.
std::unique_ptr<TRemoteStore> OpenRemoteStore(const TRemoteSettings& settings, TRemoteIo& io, std::string& error);

// True for URL schemes OpenRemoteStore handles ("sftp", "https", "http", "s3", "file").
bool IsRemoteStoreScheme(std::string_view scheme);

}  // namespace qb
