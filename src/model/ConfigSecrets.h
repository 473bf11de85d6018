#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/SecretStore.h"
#include "model/Xml.h"

namespace qb {

// The keys of config.dat's passwords in a secret store.
inline constexpr const char* kSmtpSecretKey = "smtp";
inline std::string JobFtpSecretKey(const std::string& jobId) { return "job:" + jobId + ":ftp"; }
inline std::string JobProxySecretKey(const std::string& jobId) { return "job:" + jobId + ":proxy"; }
// A job's own password, kept only when the user asks for it (never in config.dat).
inline std::string JobPasswordSecretKey(const std::string& jobId) { return "job:" + jobId + ":password"; }

// The passwords of config.dat between the document and a secret store.
//
// In config.dat a password kept in the keyring is a reference: its attribute is
// empty (or absent) and a sibling attribute named after it with "In" appended
// says where it is, e.g. FTPPassword="" FTPPasswordIn="keyring". Readers that do
// not know references read an empty password, never the reference as one. The
// passwords concerned: the root's EmailPassword (key "smtp"), each job's
// FTPPassword and ProxyPassword ("job:<ID>:ftp", "job:<ID>:proxy") and each FTP
// profile's ("ftp-profile:<FTPSessionName>:ftp", "...:proxy").
//
// One object per manager, living as long as it: it remembers what the keyring
// holds between a load and the saves that follow. Main thread only.
class TConfigSecrets {
 public:
  // `openStore` is called the first time a store is needed (a document with a
  // reference or a password in it), at most once.
  explicit TConfigSecrets(std::function<std::unique_ptr<ISecretStore>()> openStore);

  // Before the objects read config.dat's `root`: each reference replaced by the
  // password it names. One that cannot be found reads as empty and is listed in
  // Missing(); it stays a reference in later saves until a password is set.
  void Resolve(TXmlElement root);
  // After the objects wrote `root`: with the keyring, each password goes there and
  // leaves a reference, and the keyring's entries this data folder no longer
  // refers to are removed. With config.dat the passwords stay where they are.
  // A password the keyring refuses stays in the file (owner-only), as without it.
  void Stow(TXmlElement root);

  // What the last Resolve could not find, for the user: "the FTP password of job
  // \"Daily\"", ...
  const std::vector<std::string>& Missing() const { return m_missing; }
  // What the last Stow could not move into the keyring, same form.
  const std::vector<std::string>& NotStowed() const { return m_notStowed; }
  // The keys of the passwords that the last Resolve could not find.
  bool IsMissing(const std::string& key) const { return m_missingKeys.count(key) != 0; }
  // Opened on first use (for a const object too: it is a cache of the choice).
  ISecretStore& Store() const;

 private:
  std::function<std::unique_ptr<ISecretStore>()> m_openStore;
  mutable std::unique_ptr<ISecretStore> m_store;
  // key -> the secret the keyring holds under it, as far as this object knows.
  std::map<std::string, std::string> m_known;
  // Keys the file referred to after the last Resolve or Stow.
  std::set<std::string> m_referenced;
  // Unresolved references kept as references while their password stays empty.
  std::set<std::string> m_keep;
  std::set<std::string> m_missingKeys;
  std::vector<std::string> m_missing, m_notStowed;
};

}  // namespace qb
