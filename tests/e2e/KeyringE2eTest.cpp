// Where quillbay-cli keeps passwords: in a desktop keyring (gnome-keyring-daemon on
// a D-Bus session bus of the test's own, its files in the test's temporary folder)
// or, without one, in config.dat as before.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "CliProcess.h"
#include "E2eSupport.h"
#include "ServerProcess.h"
#include "model/BackupManager.h"
#include "model/ConfigSecrets.h"
#include "model/SecretStore.h"
#include "scheduler/Scheduler.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace qb::test {
namespace {

constexpr const char* kFtpUser = "backup-user";
constexpr const char* kFtpPassword = "Ftp-S3cret-4711";
constexpr const char* kMailUser = "mailer";
constexpr const char* kMailPassword = "Mail-S3cret-0815";
constexpr const char* kJobProxyPassword = "Job-Proxy-S3cret-42";
constexpr const char* kProfilePassword = "Profile-S3cret-93";
constexpr const char* kProfileProxyPassword = "Profile-Proxy-S3cret-17";
constexpr const char* kReference = "In=\"keyring\"";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

#define EXPECT_RUN(result, code) \
  EXPECT_EQ((result).exitCode, code) << "stdout:\n" << (result).out << "stderr:\n" << (result).err

std::string FindProgram(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

// A child process with `env` added to the test's environment, `input` on its
// stdin (then closed) and its stdout readable from OutFd(). Killed and reaped on
// destruction.
class Daemon {
 public:
  Daemon(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
         const std::string& input = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe failed");
    std::vector<std::string> argv = args;
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    if (m_pid == 0) {
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execv(cargv[0], cargv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    m_out = out[0];
    if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
  }
  ~Daemon() {
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    ::close(m_out);
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // The first line of its output, without the line break.
  std::string ReadLine() const {
    std::string line;
    char c;
    while (::read(m_out, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
};

// Sets environment variables (unset for nullopt) and puts them back on destruction.
using TEnvVars = std::vector<std::pair<std::string, std::optional<std::string>>>;

class ScopedEnv {
 public:
  explicit ScopedEnv(const TEnvVars& vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name.c_str());
      m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : m_saved) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// One private session bus with a keyring on it and one without, for the whole
// program: libsecret keeps its connection to the first bus it used.
struct Sessions {
  TempDir tmp;
  std::unique_ptr<Daemon> keyringBus, keyring, plainBus;
  std::string keyringAddress, plainAddress;
  std::string failure;  // why the sessions could not be started

  Sessions() {
    const std::string busProgram = FindProgram("dbus-daemon");
    const std::string keyringProgram = FindProgram("gnome-keyring-daemon");
    if (busProgram.empty() || keyringProgram.empty()) {
      failure = "dbus-daemon and gnome-keyring-daemon are needed (Debian packages dbus-daemon and gnome-keyring)";
      return;
    }
    const std::vector<std::string> busArgs = {busProgram, "--session", "--nofork", "--print-address=1"};
    keyringBus = std::make_unique<Daemon>(busArgs, std::vector<std::pair<std::string, std::string>>{});
    keyringAddress = keyringBus->ReadLine();
    plainBus = std::make_unique<Daemon>(busArgs, std::vector<std::pair<std::string, std::string>>{});
    plainAddress = plainBus->ReadLine();
    for (const char* dir : {"home", "data", "config", "run"}) fs::create_directories(tmp / dir);
    fs::permissions(tmp / "run", fs::perms::owner_all, fs::perm_options::replace);
    // A new login keyring, unlocked with this password: the default collection.
    keyring = std::make_unique<Daemon>(
        std::vector<std::string>{keyringProgram, "--foreground", "--components=secrets", "--unlock"},
        std::vector<std::pair<std::string, std::string>>{{"DBUS_SESSION_BUS_ADDRESS", keyringAddress},
                                                         {"HOME", (tmp / "home").string()},
                                                         {"XDG_DATA_HOME", (tmp / "data").string()},
                                                         {"XDG_CONFIG_HOME", (tmp / "config").string()},
                                                         {"XDG_RUNTIME_DIR", (tmp / "run").string()}},
        "keyring-test-password");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", keyringAddress.c_str(), 1);
    ::setenv("QUILLBAY_KEYRING", "auto", 1);
    // Up when it owns its name and opens its default collection.
    if (!WaitFor([&] { return OpenSecretStore(tmp / "probe", false)->Place() == TSecretPlace::spKeyring; },
                 std::chrono::seconds(30), std::chrono::milliseconds(100)))
      failure = "gnome-keyring-daemon did not come up on the test's bus within 30 s";
  }
};

Sessions* g_sessions = nullptr;

// Locks every collection of the keyring on `address` (the service does it without
// a prompt; unlocking again would need one). Returns false when refused.
bool LockKeyring(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    g_error_free(error);
    return false;
  }
  GVariantBuilder paths;
  g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
  g_variant_builder_add(&paths, "o", "/org/freedesktop/secrets/collection/login");
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
      g_variant_new("(ao)", &paths), G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  bool locked = false;
  if (reply) {
    GVariant* done = g_variant_get_child_value(reply, 0);
    locked = g_variant_n_children(done) == 1;
    g_variant_unref(done);
    g_variant_unref(reply);
  } else {
    g_error_free(error);
  }
  g_object_unref(bus);
  return locked;
}

class KeyringE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!g_sessions) g_sessions = new Sessions;
  }
  static void TearDownTestSuite() {
    delete g_sessions;
    g_sessions = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(g_sessions->failure.empty()) << g_sessions->failure;
    MakeTree(src, 50000, 3);
    fs::create_directories(ftpHome / "up");
    fs::create_directories(sinkDir);
  }

  ProcessResult Cli(std::vector<std::string> args, const std::string& input = {}, const fs::path& dir = {}) {
    args.insert(args.begin(), {"--data-dir", (dir.empty() ? data : dir).string()});
    ProcessResult r = RunCli(args, input);
    outputs += r.out + r.err;
    return r;
  }

  void StartFtp() {
    ftp.Start("ftp_server.py", {"--user", kFtpUser, "--password", kFtpPassword, "--home", ftpHome.string()},
              tmp / "ftp.log");
  }
  void StartSink() {
    smtp.Start("smtp_sink.py", {"--dir", sinkDir.string(), "--user", kMailUser, "--password", kMailPassword},
               tmp / "smtp.log");
  }
  void AddFtpJob(const fs::path& dir = {}) {
    ProcessResult r = Cli({"job",
                           "add",
                           "Net",
                           "--media",
                           media.string(),
                           "--folder",
                           src.string(),
                           "--to",
                           "ftp",
                           "--ftp-server",
                           "127.0.0.1",
                           "--ftp-port",
                           std::to_string(ftp.Port()),
                           "--ftp-user",
                           kFtpUser,
                           "--ftp-password-stdin",
                           "--ftp-dir",
                           "up",
                           "--ftp-mode",
                           "passive"},
                          std::string(kFtpPassword) + "\n", dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  void SetMail(const fs::path& dir = {}) {
    ProcessResult r = Cli({"settings", "email", "--server", "127.0.0.1", "--port", std::to_string(smtp.Port()),
                           "--security", "none", "--from", "backup@host.example", "--to", "admin@host.example", "--on",
                           "--user", kMailUser, "--allow-plain-login", "--password-stdin"},
                          std::string(kMailPassword) + "\n", dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  std::unique_ptr<TBackupManager> LoadManager(const fs::path& dir) {
    TManagerOptions options;
    options.DataDir = dir;
    auto m = std::make_unique<TBackupManager>(options);
    m->Load();
    return m;
  }
  std::string Config(const fs::path& dir = {}) { return ReadFileBytes((dir.empty() ? data : dir) / "config.dat"); }
  size_t MailsReceived() const {
    size_t n = 0;
    while (fs::exists(sinkDir / (std::to_string(n + 1) + ".txt"))) ++n;
    return n;
  }
  void ExpectNoSecretIn(const std::string& text, const std::string& where) {
    for (const char* secret : {kFtpPassword, kMailPassword, kJobProxyPassword, kProfilePassword, kProfileProxyPassword})
      EXPECT_FALSE(Has(text, secret)) << where << " shows " << secret;
  }

  TempDir tmp;
  fs::path data = tmp / "data";
  fs::path src = tmp / "src";
  fs::path media = tmp / "media" / "backup.qvd";
  fs::path ftpHome = tmp / "ftp";
  fs::path sinkDir = tmp / "mail";
  ServerProcess ftp, smtp;
  std::string outputs;
};

// Every kind of password goes into the keyring and config.dat keeps references
// only; a new process (a backup that uploads and mails) gets them back, another
// data folder does not, and what is dropped from config.dat leaves the keyring.
TEST_F(KeyringE2e, PasswordsLiveInTheKeyringAndComeBackInANewProcess) {
  StartFtp();
  StartSink();
  AddFtpJob();
  SetMail();
  std::string jobId;
  {
    auto m = LoadManager(data);
    ASSERT_EQ(m->Jobs.size(), 1u);
    jobId = m->Jobs[0]->ID;
    m->Jobs[0]->ProxyUserName = "proxy-user";
    m->Jobs[0]->ProxyPassword = kJobProxyPassword;
    auto profile = std::make_unique<TFTPManagerSession>();
    profile->FTPSessionName = "Offsite";
    profile->FTPPassword = kProfilePassword;
    profile->ProxyPassword = kProfileProxyPassword;
    m->FTPSessions.push_back(std::move(profile));
    m->Save();
  }
  const std::string config = Config();
  ExpectNoSecretIn(config, "config.dat");
  EXPECT_EQ(Count(config, kReference), 5u) << config;
  EXPECT_TRUE(Has(config, "EmailPassword=\"\" EmailPasswordIn=\"keyring\"")) << config;
  EXPECT_EQ(fs::status(data / "config.dat").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  ProcessResult settings = Cli({"settings"});
  EXPECT_RUN(settings, 0);
  EXPECT_TRUE(Has(settings.out, "Secrets: desktop keyring (Secret Service)\n")) << settings.out;

  // The server takes only the right password; the sink only the right login.
  ProcessResult run = Cli({"backup", "Net"});
  EXPECT_RUN(run, 0);
  EXPECT_TRUE(fs::exists(ftpHome / "up" / media.filename()));
  EXPECT_EQ(MailsReceived(), 1u);

  {
    auto m = LoadManager(data);
    ASSERT_EQ(m->Jobs.size(), 1u);
    EXPECT_EQ(m->Jobs[0]->FTPPassword, kFtpPassword);
    EXPECT_EQ(m->Jobs[0]->ProxyPassword, kJobProxyPassword);
    EXPECT_EQ(m->EmailPassword, kMailPassword);
    ASSERT_EQ(m->FTPSessions.size(), 1u);
    EXPECT_EQ(m->FTPSessions[0]->FTPPassword, kProfilePassword);
    EXPECT_EQ(m->FTPSessions[0]->ProxyPassword, kProfileProxyPassword);
    EXPECT_EQ(m->MissingSecretsText(), "");
  }

  // The same config.dat in another data folder finds nothing: and says which.
  const fs::path other = tmp / "other";
  fs::create_directories(other);
  fs::copy_file(data / "config.dat", other / "config.dat");
  ProcessResult elsewhere = Cli({"settings", "email"}, {}, other);
  EXPECT_RUN(elsewhere, 0);
  EXPECT_TRUE(Has(elsewhere.out, "password:     not stored\n")) << elsewhere.out;
  EXPECT_TRUE(Has(elsewhere.err,
                  "These passwords are kept in the desktop keyring, which does not have them: the password of "
                  "the mail server, the FTP password of job \"Net\", the proxy password of job \"Net\", the FTP "
                  "password of FTP profile \"Offsite\", the proxy password of FTP profile \"Offsite\"."))
      << elsewhere.err;

  // A password cleared, a job and a profile removed: their entries go too.
  {
    auto m = LoadManager(data);
    m->EmailUser.clear();
    m->EmailPassword.clear();
    m->Jobs.clear();
    m->FTPSessions.clear();
    m->Save();
  }
  auto store = OpenSecretStore(data, false);
  ASSERT_EQ(store->Place(), TSecretPlace::spKeyring);
  for (const std::string& key : {std::string(kSmtpSecretKey), JobFtpSecretKey(jobId), JobProxySecretKey(jobId),
                                 std::string("ftp-profile:Offsite:ftp"), std::string("ftp-profile:Offsite:proxy")})
    EXPECT_EQ(store->Get(key), std::nullopt) << key;
  EXPECT_EQ(Count(Config(), kReference), 0u);

  ExpectNoSecretIn(outputs, "the command output");
  ExpectNoSecretIn(ReadFileBytes(data / "log.txt"), "log.txt");
}

// Without the keyring (turned off) a save keeps the references for later, and the
// run after it finds the password again. Once the keyring loses it, the load says
// so and the failed login says why.
TEST_F(KeyringE2e, ReferencesOutliveARunWithoutTheKeyringAndALostPasswordIsExplained) {
  StartFtp();
  AddFtpJob();
  {
    ScopedEnv off(TEnvVars{{"QUILLBAY_KEYRING", "off"}});
    ProcessResult changed = Cli({"job", "set", "Net", "--ftp-dir", "up"});
    EXPECT_RUN(changed, 0);
    EXPECT_TRUE(Has(changed.err,
                    "These passwords are kept in the desktop keyring, which cannot be used now "
                    "(QUILLBAY_KEYRING=off turns the keyring off): the FTP password of job \"Net\"."))
        << changed.err;
  }
  EXPECT_TRUE(Has(Config(), "FTPPassword=\"\" FTPPasswordIn=\"keyring\"")) << Config();

  ProcessResult run = Cli({"backup", "Net"});
  EXPECT_RUN(run, 0);
  EXPECT_TRUE(fs::exists(ftpHome / "up" / media.filename()));

  const std::string jobId = LoadManager(data)->Jobs.at(0)->ID;
  OpenSecretStore(data, false)->Remove(JobFtpSecretKey(jobId));
  ProcessResult failed = Cli({"backup", "Net"});
  EXPECT_NE(failed.exitCode, 0);
  EXPECT_TRUE(Has(failed.err, "which does not have them: the FTP password of job \"Net\".")) << failed.err;
  EXPECT_TRUE(Has(failed.out + failed.err,
                  "(the password is kept in the desktop keyring, which did not give it: enter it again)"))
      << failed.out << failed.err;
  ExpectNoSecretIn(outputs, "the command output");
}

// Without a usable keyring the passwords stay in config.dat as they always did,
// owner-only whatever the umask, and `settings` says so.
TEST_F(KeyringE2e, WithoutAKeyringPasswordsStayInConfigDat) {
  StartSink();
  const fs::path emptyRuntime = tmp / "runtime";
  fs::create_directories(emptyRuntime);
  const struct {
    const char* name;
    TEnvVars env;
    const char* secrets;
  } cases[] = {
      {"turned off",
       {{"QUILLBAY_KEYRING", "off"}},
       "Secrets: config.dat (QUILLBAY_KEYRING=off turns the keyring off; the file is readable by you only)\n"},
      {"a bus without a Secret Service",
       {{"DBUS_SESSION_BUS_ADDRESS", g_sessions->plainAddress}},
       "Secrets: config.dat (no keyring found; the file is readable by you only)\n"},
      {"no session bus",
       {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", emptyRuntime.string()}},
       "Secrets: config.dat (no keyring found; the file is readable by you only)\n"},
  };
  StartFtp();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = tmp / c.name;
    ScopedEnv env(c.env);
    const mode_t oldMask = ::umask(0);
    AddFtpJob(dir);
    SetMail(dir);
    ::umask(oldMask);

    const std::string config = Config(dir);
    EXPECT_TRUE(Has(config, std::string("FTPPassword=\"") + kFtpPassword + "\"")) << config;
    EXPECT_TRUE(Has(config, std::string("EmailPassword=\"") + kMailPassword + "\"")) << config;
    EXPECT_EQ(Count(config, kReference), 0u) << config;
    EXPECT_EQ(fs::status(dir / "config.dat").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ProcessResult settings = Cli({"settings"}, {}, dir);
    EXPECT_RUN(settings, 0);
    EXPECT_TRUE(Has(settings.out, c.secrets)) << settings.out;
  }
}

// A job's own password is kept only when asked, and only in the keyring: then the
// daemon's scheduled run of a job with an encrypted media file can start.
TEST_F(KeyringE2e, AScheduledRunOfAnEncryptedJobTakesThePasswordTheKeyringKeeps) {
  const std::string password = "job pass 9 for the schedule";
  {
    ScopedEnv env(TEnvVars{{"QUILLBAY_KEYRING", "off"}});
    ProcessResult r = Cli({"job", "add", "Off", "--media", (tmp / "off.qvd").string(), "--folder", src.string(),
                           "--encrypt-media", "--remember-password", "--password-stdin"},
                          password + "\n", tmp / "off");
    EXPECT_RUN(r, 1);
    EXPECT_TRUE(Has(r.err, "only in the desktop keyring")) << r.err;
  }
  EXPECT_RUN(Cli({"job", "add", "Sealed", "--media", media.string(), "--folder", src.string(), "--encrypt-media",
                  "--remember-password", "--password-stdin"},
                 password + "\n"),
             0);
  EXPECT_RUN(Cli({"job", "schedule", "Sealed", "--every", "1"}), 0);
  // The last run goes a day back: in config.dat and in the claims of scheduled runs
  // (a daemon that ran before claimed its run there).
  auto makeDue = [&] {
    auto manager = LoadManager(data);
    dynamic_cast<TScheduler&>(manager->Jobs[0]->Scheduler()).LastRun = Now() - 1;
    manager->Save();
    fs::remove(data / "scheduled-runs.txt");
  };
  makeDue();
  ProcessResult r = Cli({"daemon", "--once"});
  EXPECT_RUN(r, 0);
  ASSERT_TRUE(fs::exists(media)) << r.out << r.err;
  EXPECT_RUN(Cli({"media", "sessions", media.string()}), 1);  // encrypted
  EXPECT_RUN(Cli({"media", "sessions", media.string(), "--password-stdin"}, password + "\n"), 0);
  EXPECT_FALSE(Has(Config(), password));
  EXPECT_FALSE(Has(outputs, password));

  // Taken out of the keyring, the password is asked for again: the daemon cannot.
  EXPECT_RUN(Cli({"job", "set", "Sealed", "--forget-password"}), 0);
  makeDue();
  r = Cli({"daemon", "--once"});
  EXPECT_TRUE(Has(r.err, "password-protected")) << r.err;
  EXPECT_EQ(LoadManager(data)->Jobs[0]->Sessions.size(), 1u);
}

// Last here: the keyring stays locked for the rest of the program. A locked
// keyring is not a reason to wait for a prompt on the command line: the passwords
// fall back to config.dat, and the references wait for the keyring to open again.
TEST_F(KeyringE2e, ALockedKeyringFallsBackWithoutAPrompt) {
  StartFtp();
  AddFtpJob();
  ASSERT_TRUE(LockKeyring(g_sessions->keyringAddress));

  ProcessResult settings = Cli({"settings"});
  EXPECT_RUN(settings, 0);
  EXPECT_TRUE(Has(settings.out,
                  "Secrets: config.dat (the keyring is locked and cannot be unlocked from the command line; "
                  "the file is readable by you only)\n"))
      << settings.out;
  ProcessResult changed = Cli({"job", "set", "Net", "--ftp-dir", "up"});
  EXPECT_RUN(changed, 0);
  EXPECT_TRUE(Has(changed.err,
                  "which cannot be used now (the keyring is locked and cannot be unlocked from the command "
                  "line): the FTP password of job \"Net\"."))
      << changed.err;
  EXPECT_TRUE(Has(Config(), "FTPPassword=\"\" FTPPasswordIn=\"keyring\"")) << Config();
  ExpectNoSecretIn(outputs + Config(), "the command output or config.dat");
}

}  // namespace
}  // namespace qb::test
