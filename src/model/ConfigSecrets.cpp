/*
 * Moves config.dat's passwords between the XML document and a secret store. ForEachSecret visits
 * the same attributes with the same keys for both directions. Resolve runs before the objects read
 * the document: it swaps each keyring reference for its password and records what was found,
 * missing or worth keeping. Stow runs after they write it: it sends new or changed passwords to
 * the keyring, leaves references in their place and removes keyring entries nothing refers to any
 * more. m_known, m_referenced and m_keep carry state from a Resolve to the Stows after it, so that
 * order of calls matters.
 */
#include "model/ConfigSecrets.h"

namespace qb {

namespace {

constexpr const char* kKeyringPlace = "keyring";

// For example, "FTPPassword" gives "FTPPasswordIn", the sibling attribute that says where the
// password is.
std::string PlaceAttribute(const char* attr) { return std::string(attr) + "In"; }

// Only the sibling's value decides; whatever the password attribute itself holds is not looked at.
bool IsReference(TXmlElement e, const char* attr) {
  return ReadString(GetAttribute(e, PlaceAttribute(attr).c_str()), "") == kKeyringPlace;
}

// The reference right after the emptied attribute, where a reader of the file looks.
void MakeReference(TXmlElement e, const char* attr) {
  pugi::xml_attribute secret = e.attribute(attr);
  // An absent password attribute is created so that the place attribute can be inserted right
  // after it.
  if (!secret) secret = e.append_attribute(attr);
  secret.set_value("");
  const std::string placeName = PlaceAttribute(attr);
  pugi::xml_attribute place = e.attribute(placeName.c_str());
  // Only a new place attribute is positioned; one that already exists keeps its position and just
  // gets the value.
  if (!place) place = e.insert_attribute_after(placeName.c_str(), secret);
  place.set_value(kKeyringPlace);
}

using TSecretVisitor =
    std::function<void(TXmlElement e, const char* attr, const std::string& key, const std::string& what)>;

// Every password attribute of config.dat, with its key and its name for the user.
void ForEachSecret(TXmlElement root, const TSecretVisitor& visit) {
  visit(root, "EmailPassword", kSmtpSecretKey, "the password of the mail server");
  // Children that are not elements, such as comments or text, are skipped here and in the profile
  // loop below.
  for (TXmlElement job = FindChild(root, "Jobs").first_child(); job; job = job.next_sibling()) {
    if (job.type() != pugi::node_element) continue;
    const std::string id = ReadString(GetAttribute(job, "ID"), "");
    const std::string name = "job \"" + ReadString(GetAttribute(job, "Name"), "") + "\"";
    visit(job, "FTPPassword", JobFtpSecretKey(id), "the FTP password of " + name);
    visit(job, "ProxyPassword", JobProxySecretKey(id), "the proxy password of " + name);
  }
  for (TXmlElement profile = FindChild(root, "FTPManager").first_child(); profile; profile = profile.next_sibling()) {
    if (profile.type() != pugi::node_element) continue;
    const std::string id = ReadString(GetAttribute(profile, "FTPSessionName"), "");
    const std::string name = "FTP profile \"" + id + "\"";
    visit(profile, "FTPPassword", "ftp-profile:" + id + ":ftp", "the FTP password of " + name);
    visit(profile, "ProxyPassword", "ftp-profile:" + id + ":proxy", "the proxy password of " + name);
  }
}

}  // namespace

TConfigSecrets::TConfigSecrets(std::function<std::unique_ptr<ISecretStore>()> openStore)
    : m_openStore(std::move(openStore)) {}

ISecretStore& TConfigSecrets::Store() const {
  // The factory is called on the first need only; later calls reuse the same store, const or not.
  if (!m_store) m_store = m_openStore();
  return *m_store;
}

void TConfigSecrets::Resolve(TXmlElement root) {
  // All state from an earlier document is dropped, including the cached keyring values, so each
  // load starts fresh.
  m_known.clear();
  m_referenced.clear();
  m_keep.clear();
  m_missingKeys.clear();
  m_missing.clear();
  ForEachSecret(root, [&](TXmlElement e, const char* attr, const std::string& key, const std::string& what) {
    if (!IsReference(e, attr)) return;
    m_referenced.insert(key);
    std::optional<std::string> secret;
    bool asked = false;
    // With a store that is not the keyring, no lookup happens and `asked` stays false, so the
    // reference goes into m_keep below.
    if (Store().Place() == TSecretPlace::spKeyring) {
      try {
        // A store error leaves `asked` false as well; an empty answer with `asked` true means the
        // keyring no longer holds the key.
        secret = Store().Get(key);
        asked = true;
      } catch (const ESecretStore&) {
      }
    }
    if (secret) {
      m_known[key] = *secret;
      // m_known remembers the value so an unchanged password is not written to the keyring again
      // at Stow.
      SetAttribute(e, attr, *secret);
      return;
    }
    SetAttribute(e, attr, "");
    m_missingKeys.insert(key);
    m_missing.push_back(what);
    // Gone from a keyring that answered: nothing to keep. Otherwise the keyring
    // may hold it again next time.
    if (!asked) m_keep.insert(key);
  });
}

void TConfigSecrets::Stow(TXmlElement root) {
  m_notStowed.clear();
  // The keys this save refers to; compared with the previous m_referenced after the walk to find
  // entries to remove.
  std::set<std::string> referenced;
  ForEachSecret(root, [&](TXmlElement e, const char* attr, const std::string& key, const std::string& what) {
    // Written by another program and kept as it was on disk.
    if (IsReference(e, attr)) {
      referenced.insert(key);
      return;
    }
    const std::string value = ReadString(GetAttribute(e, attr), "");
    // An empty password becomes a reference again only if Resolve kept it; otherwise its key is
    // left out of `referenced`, and its keyring entry is removed below.
    if (value.empty()) {
      if (m_keep.count(key)) {
        MakeReference(e, attr);
        referenced.insert(key);
      }
      return;
    }
    // A typed password replaces any unresolved reference that was being kept.
    m_keep.erase(key);
    // With config.dat as the store the password stays in the attribute and its key is not
    // referenced.
    if (Store().Place() != TSecretPlace::spKeyring) return;
    try {
      auto known = m_known.find(key);
      // Set is skipped when the keyring is known to hold the same value, e.g. a password that
      // Resolve read and nobody changed.
      if (known == m_known.end() || known->second != value) {
        Store().Set(key, value);
        m_known[key] = value;
      }
    } catch (const ESecretStore&) {
      // What the keyring holds is unknown after a failure, so the cache entry goes; the password
      // stays in the attribute.
      m_known.erase(key);
      m_notStowed.push_back(what);
      return;
    }
    MakeReference(e, attr);
    referenced.insert(key);
  });
  // m_store is tested directly rather than through Store(), so a save that never needed a store
  // does not open one.
  if (m_store && m_store->Place() == TSecretPlace::spKeyring) {
    // A key referenced before but not now, e.g. that of a job that was deleted, names an entry
    // nothing uses.
    for (const std::string& key : m_referenced) {
      if (referenced.count(key)) continue;
      try {
        m_store->Remove(key);
        m_known.erase(key);
      } catch (const ESecretStore&) {
        // Left behind in the keyring, harmless: nothing refers to it.
      }
    }
  }
  // This save's references become the baseline for the next Stow.
  m_referenced = std::move(referenced);
}

}  // namespace qb
