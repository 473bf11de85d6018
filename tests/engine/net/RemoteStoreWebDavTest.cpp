#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "RemoteStoreContract.h"
#include "ServerProcess.h"
#include "support/TempDir.h"

namespace qb::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUser = "backup-user";
constexpr const char* kPassword = "Dav-secret-Pa55word";

// A WebDAV server (rclone) over TLS with a self-signed certificate, serving
// <temp>/server/root; the base collection "base" exists in it.
class RemoteStoreWebDav : public ::testing::Test {
 protected:
  void StartServer(bool plain = false) {
    fs::create_directories(Root() / "base");
    std::vector<std::string> args = {"--work", (m_dir / "server").string(), "--user", kUser, "--password", kPassword};
    if (plain) args.push_back("--plain");
    m_server.Start("webdav_server.py", args, m_dir / "webdav.log");
  }

  fs::path Root() const { return m_dir / "server" / "root"; }
  std::string Origin(const char* scheme = "https") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_server.Port());
  }

  TRemoteSettings Settings(const std::string& path = "/base") const {
    TRemoteSettings settings;
    settings.Url = Origin() + path;
    settings.User = kUser;
    settings.Password = kPassword;
    settings.CaFile = (m_dir / "server" / "cert.pem").string();
    settings.ConnectTimeoutSeconds = 5;
    settings.StallTimeoutSeconds = 10;
    return settings;
  }

  std::unique_ptr<TRemoteStore> Open(const TRemoteSettings& settings) {
    std::string error;
    auto store = OpenRemoteStore(settings, m_io, error);
    EXPECT_TRUE(store) << error;
    return store;
  }

  TempDir m_dir;
  ServerProcess m_server;
  TRemoteIo m_io;
};

TEST_F(RemoteStoreWebDav, KeepsTheStoreContractOverTls) {
  StartServer();
  auto store = Open(Settings());
  ASSERT_TRUE(store);
  std::atomic<bool> cancel{false};
  ExpectRemoteStoreContract(*store, m_io, cancel);
}

// Object "a/b" is the resource base/a/b; an atomic replace leaves no part file.
TEST_F(RemoteStoreWebDav, ObjectsAreResourcesBelowTheBase) {
  StartServer();
  auto store = Open(Settings());
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Check().Ok);
  for (bool atomic : {false, true}) {
    const std::string bytes = std::string(atomic ? "second" : "first") + std::string(3000, '\n');
    const TransferResult put = store->Put("one/two/three.bin", bytes, atomic);
    ASSERT_TRUE(put.Ok) << put.Reason;
    EXPECT_EQ(ReadFileBytes(Root() / "base" / "one" / "two" / "three.bin"), bytes);
    EXPECT_FALSE(fs::exists(Root() / "base" / "one" / "two" / "three.bin.part"));
  }
  std::string back;
  bool missing = false;
  const TransferResult absent = store->Get("one/absent.bin", back, &missing);
  EXPECT_TRUE(missing);
  EXPECT_EQ(absent.Reason, "object \"one/absent.bin\" does not exist at " + Origin() + "/base");
}

// A base path is taken as a URL path: "%20" and a blank name the same folder.
TEST_F(RemoteStoreWebDav, BasePathIsPercentDecodedOnce) {
  StartServer();
  fs::create_directories(Root() / "my dav" / "100%");
  for (const char* path : {"/my dav/100%25", "/my%20dav/100%25", "/my%20dav/100%"}) {
    auto store = Open(Settings(path));
    ASSERT_TRUE(store) << path;
    const TransferResult checked = store->Check();
    ASSERT_TRUE(checked.Ok) << path << ": " << checked.Reason;
    ASSERT_TRUE(store->Put("x/object", path, false).Ok) << path;
    EXPECT_EQ(ReadFileBytes(Root() / "my dav" / "100%" / "x" / "object"), path);
  }
}

// Cancelled in the middle of sending, an atomic replace stops as aborted, the old
// object stays whole, and the same store goes on working.
TEST_F(RemoteStoreWebDav, CancelInTheMiddleOfAReplace) {
  StartServer();
  TRemoteSettings settings = Settings();
  settings.LimitBytesPerSecond = 256 * 1024;  // 4 MiB take 16 s
  auto store = Open(settings);
  ASSERT_TRUE(store);
  std::atomic<bool> cancel{false};
  m_io.Cancel = &cancel;
  ASSERT_TRUE(store->Check().Ok);
  ASSERT_TRUE(store->Put("m/manifest", "the old manifest", true).Ok);

  const uint64_t sentBefore = m_io.BytesSent;
  TransferResult stopped;
  std::atomic<bool> ended{false};
  std::thread worker([&] {
    stopped = store->Put("m/manifest", std::string(4 * 1024 * 1024, 'n'), true);
    ended = true;
  });
  while (!ended && m_io.BytesSent - sentBefore < 100 * 1024) std::this_thread::yield();
  cancel = true;
  worker.join();
  cancel = false;
  EXPECT_FALSE(stopped.Ok);
  EXPECT_NE(stopped.Reason.find("aborted"), std::string::npos) << stopped.Reason;
  EXPECT_LT(m_io.BytesSent - sentBefore, 4u * 1024 * 1024) << "stopped before the end";

  std::string back;
  const TransferResult got = store->Get("m/manifest", back);
  ASSERT_TRUE(got.Ok) << got.Reason;
  EXPECT_EQ(back, "the old manifest");
}

// The check fails with a reason that names the cause and never the password.
TEST_F(RemoteStoreWebDav, CheckNamesWhatIsWrong) {
  StartServer();
  const std::string wrongPassword = "Wr0ng-dav-password";
  const struct {
    const char* Name;
    std::function<void(TRemoteSettings&)> Change;
    std::vector<std::string> ReasonHas;
  } cases[] = {
      {"certificate not trusted", [](TRemoteSettings& s) { s.CaFile.clear(); }, {"certificate", "CA file"}},
      {"CA file missing",
       [this](TRemoteSettings& s) { s.CaFile = (m_dir / "absent.pem").string(); },
       {"CA file", "absent.pem"}},
      {"wrong password",
       [&](TRemoteSettings& s) { s.Password = wrongPassword; },
       {"login refused for user \"backup-user\""}},
      {"missing base", [this](TRemoteSettings& s) { s.Url = Origin() + "/absent"; }, {"absent", "does not exist"}},
      {"missing parent of the base",
       [this](TRemoteSettings& s) { s.Url = Origin() + "/absent/deeper"; },
       {"absent/deeper", "does not exist"}},
  };
  for (const auto& c : cases) {
    TRemoteSettings settings = Settings();
    c.Change(settings);
    auto store = Open(settings);
    ASSERT_TRUE(store) << c.Name;
    const TransferResult checked = store->Check();
    EXPECT_FALSE(checked.Ok) << c.Name;
    for (const std::string& part : c.ReasonHas) {
      EXPECT_NE(checked.Reason.find(part), std::string::npos) << c.Name << ": " << checked.Reason;
    }
    EXPECT_EQ(checked.Reason.find(kPassword), std::string::npos) << checked.Reason;
    EXPECT_EQ(checked.Reason.find(wrongPassword), std::string::npos) << checked.Reason;
  }
  EXPECT_FALSE(fs::exists(Root() / "absent")) << "the check never creates the base";
}

TEST(RemoteStoreWebDavFailures, NoServerListening) {
  const std::string origin = "https://127.0.0.1:" + std::to_string(UnusedLocalPort());
  TRemoteSettings settings;
  settings.Url = origin + "/base";
  settings.User = kUser;
  settings.Password = kPassword;
  TRemoteIo io;
  std::string error;
  auto store = OpenRemoteStore(settings, io, error);
  ASSERT_TRUE(store) << error;
  const TransferResult checked = store->Check();
  EXPECT_FALSE(checked.Ok);
  EXPECT_NE(checked.Reason.find("cannot connect to " + origin + " (connection refused)"), std::string::npos)
      << checked.Reason;
}

// Over plain http a password is sent to this machine only.
TEST_F(RemoteStoreWebDav, PlainHttpCarriesAPasswordOnlyToThisMachine) {
  StartServer(true);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    TRemoteSettings settings = Settings();
    settings.Url = "http://" + std::string(host) + ":" + std::to_string(m_server.Port()) + "/base";
    auto store = Open(settings);
    ASSERT_TRUE(store) << host;
    const TransferResult checked = store->Check();
    EXPECT_TRUE(checked.Ok) << host << ": " << checked.Reason;
    ASSERT_TRUE(store->Put("over/http.bin", "plain", true).Ok) << host;
    EXPECT_EQ(ReadFileBytes(Root() / "base" / "over" / "http.bin"), "plain");
  }
}

TEST(RemoteStoreWebDavFailures, PasswordOverPlainHttpToAnotherHostIsRefused) {
  for (const char* url : {"http://192.0.2.7/base", "http://dav.example.org:8080/x", "HTTP://[2001:db8::1]/b"}) {
    TRemoteSettings settings;
    settings.Url = url;
    settings.User = kUser;
    settings.Password = kPassword;
    TRemoteIo io;
    std::string error;
    EXPECT_FALSE(OpenRemoteStore(settings, io, error)) << url;
    EXPECT_NE(error.find("https://"), std::string::npos) << url << ": " << error;
    EXPECT_EQ(error.find(kPassword), std::string::npos) << error;

    // Without a password nothing secret travels: the store opens.
    settings.Password.clear();
    EXPECT_TRUE(OpenRemoteStore(settings, io, error)) << url << ": " << error;
  }
}

}  // namespace
}  // namespace qb::test
