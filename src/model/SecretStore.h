#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace qb {

// Where the passwords of a data folder are kept.
enum class TSecretPlace : uint8_t {
  spConfigFile,  // in their config.dat attributes (the file is owner-only)
  spKeyring,     // in the desktop keyring (the freedesktop Secret Service)
};

// A store that could not do what it was asked (the keyring stopped answering,
// refused an item, ...). The text never holds a secret.
class ESecretStore : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Secrets of one data folder by key: "job:<JobID>:ftp", "job:<JobID>:proxy",
// "ftp-profile:<name>:ftp", "ftp-profile:<name>:proxy", "smtp". Two data folders
// never see each other's secrets. Main thread only; every call returns within a
// few seconds whatever the desktop session does (it never waits for a prompt).
class ISecretStore {
 public:
  virtual ~ISecretStore() = default;
  virtual TSecretPlace Place() const = 0;
  // Why this place: "", or why the keyring is not used ("no keyring found",
  // "QUILLBAY_KEYRING=off", "the keyring is locked", ...).
  virtual const std::string& Note() const = 0;
  // The secret under `key`; nullopt when there is none. Raises ESecretStore.
  virtual std::optional<std::string> Get(const std::string& key) = 0;
  // Stores or replaces the secret under `key`. Raises ESecretStore.
  virtual void Set(const std::string& key, const std::string& secret) = 0;
  // Removes the secret under `key` (nothing when there is none). Raises ESecretStore.
  virtual void Remove(const std::string& key) = 0;
};

// The store for `dataDir`: the desktop keyring when a Secret Service answers on
// the session bus (never started for the purpose) and its default collection is
// open, else config.dat. The environment variable QUILLBAY_KEYRING chooses: "off"
// = always config.dat, "auto" (or unset) = as described. A locked collection is
// opened through the desktop's unlock prompt only when `mayPrompt` (the desktop
// program); without it the store falls back to config.dat and says so in Note().
std::unique_ptr<ISecretStore> OpenSecretStore(const std::filesystem::path& dataDir, bool mayPrompt);

// One line for the user: "desktop keyring (Secret Service)" or "config.dat (...)".
std::string DescribeSecretPlace(const ISecretStore& store);

}  // namespace qb
