/*
 * Chooses where a data folder's passwords live and reads and writes them through ISecretStore.
 * OpenSecretStore checks QUILLBAY_KEYRING, then looks for a session bus and asks it whether a
 * Secret Service owns its name. Only then does it connect through libsecret and open the default
 * collection, unlocking it with a prompt when allowed. Any failure along the way yields a
 * TConfigFileStore holding the reason. Each blocking GLib call runs under a TDeadline, and keyring
 * items are told apart by the datadir and key attributes of QuillbaySchema.
 */
#include "model/SecretStore.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <libsecret/secret.h>

namespace qb {

namespace {

using namespace std::chrono_literals;

// The longest a single keyring call may take before it is given up; an unlock
// prompt waits for the user for longer.
constexpr auto kCallLimit = 5s;
// An unlock prompt waits for the user, so it gets kPromptLimit instead of kCallLimit;
// kNameOwnerLimitMs bounds both the bus connection and the NameHasOwner call in SecretServiceRuns.
constexpr auto kPromptLimit = 120s;
constexpr int kNameOwnerLimitMs = 1500;

constexpr const char* kNoKeyring = "no keyring found";

// The secrets passed over D-Bus are always text.
constexpr const char* kContentType = "text/plain";

// org.quillbay.Secret: the data folder (absolute path) and the key.
const SecretSchema* QuillbaySchema() {
  // Built once on first use; the entry with a null name ends the attribute list.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.quillbay.Secret";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"datadir", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Owns a GLib object reference (g_object_unref) or error (g_error_free).
struct TObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using TObjectPtr = std::unique_ptr<T, TObjectUnref>;

class TError {
 public:
  TError() = default;
  ~TError() {
    if (m_error) g_error_free(m_error);
  }
  TError(const TError&) = delete;
  TError& operator=(const TError&) = delete;
  // Overloading unary & lets `&error` be passed straight to GLib as its GError** out-parameter, so
  // whatever GLib sets is freed by this object's destructor.
  GError** operator&() { return &m_error; }
  explicit operator bool() const { return m_error != nullptr; }
  std::string Text() const { return m_error ? m_error->message : "unknown error"; }

 private:
  GError* m_error = nullptr;
};

// A cancellable that cancels itself after `limit` unless destroyed before.
class TDeadline {
 public:
  // The watch thread waits on m_done for at most `limit`; if m_finished is still false by then it
  // cancels m_cancellable, which ends the GLib call given get() with an error.
  explicit TDeadline(std::chrono::milliseconds limit)
      : m_cancellable(g_cancellable_new()), m_watch([this, limit] {
          std::unique_lock lock(m_mutex);
          if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) g_cancellable_cancel(m_cancellable.get());
        }) {}
  // m_finished is set under the lock before notifying, so the waiting thread wakes at once; the
  // join means the destructor returns only after the thread has ended.
  ~TDeadline() {
    {
      std::lock_guard lock(m_mutex);
      m_finished = true;
    }
    m_done.notify_all();
    m_watch.join();
  }
  TDeadline(const TDeadline&) = delete;
  TDeadline& operator=(const TDeadline&) = delete;
  GCancellable* get() const { return m_cancellable.get(); }

 private:
  TObjectPtr<GCancellable> m_cancellable;
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_finished = false;
  // Declared last so it is constructed after the cancellable, mutex, condition and flag that its
  // thread uses.
  std::thread m_watch;
};

// The session bus address as GIO would find it, without ever starting a bus:
// DBUS_SESSION_BUS_ADDRESS, else the user bus socket in XDG_RUNTIME_DIR.
std::string SessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  // Only an existing socket file counts; the empty string tells the caller there is no session
  // bus.
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
  return "unix:path=" + socket;
}

// True when someone owns org.freedesktop.secrets on the session bus at
// `address`; asking never starts the service.
bool SecretServiceRuns(const std::string& address) {
  // One deadline covers both connecting and the call, so together they take at most about
  // kNameOwnerLimitMs.
  TDeadline deadline{std::chrono::milliseconds(kNameOwnerLimitMs)};
  TError error;
  TObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, deadline.get(), &error));
  if (!bus) return false;
  // G_DBUS_CALL_FLAGS_NO_AUTO_START keeps the bus from activating a service for this question; a
  // failed call leaves `owned` FALSE.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kNameOwnerLimitMs, deadline.get(), &error);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return owned;
}

// The fallback store holds no secrets itself: Get finds none, Remove does nothing, and Set raises
// ESecretStore with the reason kept in m_note.
class TConfigFileStore : public ISecretStore {
 public:
  explicit TConfigFileStore(std::string note) : m_note(std::move(note)) {}
  TSecretPlace Place() const override { return TSecretPlace::spConfigFile; }
  const std::string& Note() const override { return m_note; }
  // The passwords stay in their config.dat attributes: nothing is held here.
  std::optional<std::string> Get(const std::string&) override { return std::nullopt; }
  void Set(const std::string&, const std::string&) override {
    throw ESecretStore("Secrets are kept in config.dat: " + m_note + ".");
  }
  void Remove(const std::string&) override {}

 private:
  std::string m_note;
};

class TKeyringStore : public ISecretStore {
 public:
  TKeyringStore(SecretService* service, std::string dataDir) : m_service(service), m_dataDir(std::move(dataDir)) {}
  TSecretPlace Place() const override { return TSecretPlace::spKeyring; }
  const std::string& Note() const override { return m_note; }

  // Searches by this folder's datadir and the key and returns the secret of the first item that
  // has one loaded. A null byte pointer gives an empty string, not nullopt. Search errors raise
  // ESecretStore; a list with no usable item returns nullopt.
  std::optional<std::string> Get(const std::string& key) override {
    TDeadline deadline(kCallLimit);
    TError error;
    GHashTable* attributes = Attributes(key);
    // Without SECRET_SEARCH_UNLOCK: items of a locked collection are not returned
    // rather than raising a prompt.
    GList* items = secret_service_search_sync(m_service.get(), QuillbaySchema(), attributes, SECRET_SEARCH_LOAD_SECRETS,
                                              deadline.get(), &error);
    g_hash_table_unref(attributes);
    if (error) throw ESecretStore("The keyring could not be searched: " + error.Text());
    std::optional<std::string> secret;
    for (GList* i = items; i && !secret; i = i->next) {
      SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(i->data));
      if (!value) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      secret = std::string(bytes ? bytes : "", bytes ? length : 0);
      secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    return secret;
  }

  // The label is only what the keyring shows: key "smtp" with data folder "/srv/qb" gives
  // "Quillbay smtp (/srv/qb)". Get finds the item again through the attributes alone.
  void Set(const std::string& key, const std::string& secret) override {
    TDeadline deadline(kCallLimit);
    TError error;
    GHashTable* attributes = Attributes(key);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), kContentType);
    const std::string label = "Quillbay " + key + " (" + m_dataDir + ")";
    const gboolean stored =
        secret_service_store_sync(m_service.get(), QuillbaySchema(), attributes, SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value, deadline.get(), &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    if (!stored) throw ESecretStore("The keyring did not store the password: " + error.Text());
  }

  void Remove(const std::string& key) override {
    TDeadline deadline(kCallLimit);
    TError error;
    GHashTable* attributes = Attributes(key);
    secret_service_clear_sync(m_service.get(), QuillbaySchema(), attributes, deadline.get(), &error);
    g_hash_table_unref(attributes);
    // Nothing to clear is no error.
    if (error) throw ESecretStore("The keyring did not remove the password: " + error.Text());
  }

 private:
  // REQUIRES: the strings live until the table is released (they are not copied).
  GHashTable* Attributes(const std::string& key) const {
    // The table copies and frees neither keys nor values, so m_dataDir and `key` must outlive it;
    // each caller unrefs it before returning.
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("datadir"), const_cast<char*>(m_dataDir.c_str()));
    g_hash_table_insert(table, const_cast<char*>("key"), const_cast<char*>(key.c_str()));
    return table;
  }

  TObjectPtr<SecretService> m_service;
  std::string m_dataDir;
  // Never assigned, so Note() of a keyring store is always empty.
  std::string m_note;
};

// Makes the attribute independent of how the folder was spelled: "data/../data" under "/srv"
// becomes "/srv/data". If canonicalizing fails, the absolute path is normalized lexically instead.
std::string DataDirAttribute(const std::filesystem::path& dataDir) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(dataDir, ec), ec);
  if (ec) path = std::filesystem::absolute(dataDir, ec).lexically_normal();
  return path.string();
}

}  // namespace

std::unique_ptr<ISecretStore> OpenSecretStore(const std::filesystem::path& dataDir, bool mayPrompt) {
  // Only the exact value "off" turns the keyring off; any other value, or none, takes the
  // automatic path below.
  const char* choice = std::getenv("QUILLBAY_KEYRING");
  if (choice && std::string(choice) == "off")
    return std::make_unique<TConfigFileStore>("QUILLBAY_KEYRING=off turns the keyring off");
  const std::string address = SessionBusAddress();
  // libsecret is reached only when a service already owns the name on the bus.
  if (address.empty() || !SecretServiceRuns(address)) return std::make_unique<TConfigFileStore>(kNoKeyring);

  TError error;
  TObjectPtr<SecretService> service;
  TObjectPtr<SecretCollection> collection;
  {
    // One kCallLimit deadline covers both opening the service session and looking up the default
    // collection.
    TDeadline deadline(kCallLimit);
    service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.get(), &error));
    if (service)
      collection.reset(secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                        SECRET_COLLECTION_NONE, deadline.get(), &error));
  }
  // An error from either call falls back here, even when the service itself was obtained.
  if (!service || error) return std::make_unique<TConfigFileStore>(kNoKeyring);
  // Making a default collection would ask the user for its password.
  if (!collection) return std::make_unique<TConfigFileStore>("the keyring has no default collection");
  // Unlocking happens only when mayPrompt, under kPromptLimit; a cancelled, refused or timed-out
  // prompt leaves `unlocked` below 1 and falls back to config.dat.
  if (secret_collection_get_locked(collection.get())) {
    if (!mayPrompt)
      return std::make_unique<TConfigFileStore>("the keyring is locked and cannot be unlocked from the command line");
    TDeadline deadline(kPromptLimit);
    // The list borrows the collection pointer without a reference, so g_list_free releases only
    // the list itself.
    GList* objects = g_list_append(nullptr, collection.get());
    const gint unlocked = secret_service_unlock_sync(service.get(), objects, deadline.get(), nullptr, &error);
    g_list_free(objects);
    if (unlocked < 1) return std::make_unique<TConfigFileStore>("the keyring is locked");
  }
  // release() hands the service reference over to the store; the collection is unref'd when this
  // scope ends.
  return std::make_unique<TKeyringStore>(service.release(), DataDirAttribute(dataDir));
}

// A store opened without a bus gives "config.dat (no keyring found; the file is readable by you
// only)".
std::string DescribeSecretPlace(const ISecretStore& store) {
  if (store.Place() == TSecretPlace::spKeyring) return "desktop keyring (Secret Service)";
  return "config.dat (" + store.Note() + "; the file is readable by you only)";
}

}  // namespace qb
