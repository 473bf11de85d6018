#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "RemoteStoreContract.h"
#include "ServerProcess.h"
#include "support/TempDir.h"

namespace qb::test {
namespace {

namespace fs = std::filesystem;

size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

std::string CurrentUser() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry ? entry->pw_name : "";
}

// A real sshd on 127.0.0.1 (sftp_server.py) with its keys and known_hosts files in
// the test's own folder; the store logs in as the user running the test.
class RemoteStoreSftp : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_dir / "remote");
    m_server.Start("sftp_server.py", {"--dir", ServerFile("").string()}, m_dir / "sshd.log");
  }

  fs::path ServerFile(const std::string& name) const { return m_dir / "server" / name; }

  // Key login into `folder`, an absolute path on the server.
  TRemoteSettings Settings(const fs::path& folder) const {
    TRemoteSettings settings;
    settings.Url = "sftp://127.0.0.1:" + std::to_string(m_server.Port()) + folder.string();
    settings.User = CurrentUser();
    settings.KeyFile = ServerFile("client_key").string();
    settings.KnownHostsFile = ServerFile("known_hosts").string();
    settings.ConnectTimeoutSeconds = 10;
    settings.StallTimeoutSeconds = 10;
    return settings;
  }

  TransferResult CheckWith(const TRemoteSettings& settings) {
    std::string error;
    auto store = OpenRemoteStore(settings, m_io, error);
    if (!store) return {false, "not opened: " + error};
    return store->Check();
  }

  // "SHA256:..." as `ssh-keygen -lf hostkey.pub` printed it.
  std::string HostKeyFingerprint() const {
    const std::string line = ReadFileBytes(ServerFile("hostkey.fingerprint"));
    const size_t at = line.find("SHA256:");
    return at == std::string::npos ? line : line.substr(at, line.find(' ', at) - at);
  }

  TempDir m_dir;
  ServerProcess m_server;
  TRemoteIo m_io;
};

TEST_F(RemoteStoreSftp, KeepsTheStoreContractWithKeyLogin) {
  const fs::path base = m_dir / "remote" / "copies";
  fs::create_directories(base);
  {
    std::string error;
    auto store = OpenRemoteStore(Settings(base), m_io, error);
    ASSERT_TRUE(store) << error;
    std::atomic<bool> cancel{false};
    ExpectRemoteStoreContract(*store, m_io, cancel);
  }
  // Objects are plain files below the base folder; a finished replace leaves no
  // temporary file beside them.
  EXPECT_EQ(fs::file_size(base / "deep" / "er" / "nested.bin"), 700u);
  EXPECT_EQ(fs::file_size(base / "deep" / "manifest"), 200u * 1024);
  EXPECT_FALSE(fs::exists(base / "deep" / "er" / "nested.bin.part"));
  EXPECT_FALSE(fs::exists(base / "top.bin"));
}

TEST_F(RemoteStoreSftp, AHostKeyNotInTheKnownHostsFileFailsTheCheckWithItsFingerprint) {
  const std::string fingerprint = HostKeyFingerprint();
  ASSERT_EQ(fingerprint.rfind("SHA256:", 0), 0u) << fingerprint;
  WriteFileBytes(m_dir / "empty_known_hosts", "");
  const std::string mismatched = ReadFileBytes(ServerFile("known_hosts.other"));
  WriteFileBytes(m_dir / "other_known_hosts", mismatched);
  const struct {
    fs::path KnownHosts;
    const char* Says;
  } cases[] = {
      {m_dir / "empty_known_hosts", "is not in"},
      {m_dir / "other_known_hosts", "does not match"},
  };
  for (const auto& c : cases) {
    TRemoteSettings settings = Settings(m_dir / "remote");
    settings.KnownHostsFile = c.KnownHosts.string();
    const TransferResult checked = CheckWith(settings);
    EXPECT_FALSE(checked.Ok) << c.Says;
    EXPECT_NE(checked.Reason.find(c.Says), std::string::npos) << checked.Reason;
    EXPECT_NE(checked.Reason.find(c.KnownHosts.string()), std::string::npos) << checked.Reason;
    EXPECT_NE(checked.Reason.find("ED25519 key " + fingerprint), std::string::npos)
        << checked.Reason << "\nssh-keygen says " << fingerprint;
  }
  // Nothing was learnt: the files hold what they held.
  EXPECT_EQ(ReadFileBytes(m_dir / "empty_known_hosts"), "");
  EXPECT_EQ(ReadFileBytes(m_dir / "other_known_hosts"), mismatched);
}

TEST_F(RemoteStoreSftp, AWrongPasswordIsRefusedWithoutShowingIt) {
  TRemoteSettings settings = Settings(m_dir / "remote");
  settings.KeyFile.clear();
  settings.Password = "Made-up-passw0rd-4711";
  const TransferResult checked = CheckWith(settings);
  EXPECT_FALSE(checked.Ok);
  EXPECT_NE(checked.Reason.find("login refused for user \"" + CurrentUser() + "\""), std::string::npos)
      << checked.Reason;
  EXPECT_EQ(checked.Reason.find(settings.Password), std::string::npos) << checked.Reason;
}

TEST_F(RemoteStoreSftp, ABaseFolderThatIsNotThereFailsTheCheckByNameAndIsNotCreated) {
  WriteFileBytes(m_dir / "remote" / "a-file", "not a folder");
  const struct {
    fs::path Base;
    bool Absent;
  } cases[] = {
      {m_dir / "remote" / "absent", true},
      {m_dir / "remote" / "a-file", false},
  };
  for (const auto& c : cases) {
    const TransferResult checked = CheckWith(Settings(c.Base));
    EXPECT_FALSE(checked.Ok) << c.Base;
    EXPECT_NE(checked.Reason.find(c.Base.string()), std::string::npos) << checked.Reason;
    if (c.Absent) {
      EXPECT_NE(checked.Reason.find("does not exist"), std::string::npos) << checked.Reason;
      EXPECT_FALSE(fs::exists(c.Base));
    }
  }
}

TEST_F(RemoteStoreSftp, ManyRequestsShareOneLogin) {
  std::string error;
  auto store = OpenRemoteStore(Settings(m_dir / "remote"), m_io, error);
  ASSERT_TRUE(store) << error;
  ASSERT_TRUE(store->Check().Ok);
  for (int i = 0; i < 5; ++i) {
    const std::string name = "chunks/" + std::to_string(i);
    ASSERT_TRUE(store->Put(name, "chunk " + std::to_string(i), i % 2 == 0).Ok) << name;
    std::string back;
    ASSERT_TRUE(store->Get(name, back).Ok) << name;
    ASSERT_TRUE(store->Remove(name).Ok) << name;
  }
  bool missing = false;
  std::string back;
  EXPECT_FALSE(store->Get("chunks/absent", back, &missing).Ok);
  EXPECT_TRUE(missing);
  EXPECT_TRUE(store->Remove("chunks/absent").Ok);
  EXPECT_EQ(CountOf(ReadFileBytes(m_dir / "sshd.log"), "Accepted publickey"), 1u) << ReadFileBytes(m_dir / "sshd.log");
}

TEST_F(RemoteStoreSftp, ACancelDuringAnUploadAbortsItAndKeepsTheOldObject) {
  TRemoteSettings settings = Settings(m_dir / "remote");
  // Slow enough that the upload is still under way when the cancel comes.
  settings.LimitBytesPerSecond = 256 * 1024;
  std::string error;
  auto store = OpenRemoteStore(settings, m_io, error);
  ASSERT_TRUE(store) << error;
  std::atomic<bool> cancel{false};
  m_io.Cancel = &cancel;
  ASSERT_TRUE(store->Check().Ok);
  ASSERT_TRUE(store->Put("manifest", "the old manifest", true).Ok);
  std::atomic<bool> returned{false};
  std::thread canceller([&] {
    while (m_io.BytesSent < 100 * 1024 && !returned) std::this_thread::yield();
    cancel = true;
  });
  const TransferResult stopped = store->Put("manifest", std::string(8 * 1024 * 1024, 'n'), true);
  returned = true;
  canceller.join();
  EXPECT_FALSE(stopped.Ok);
  EXPECT_NE(stopped.Reason.find("aborted"), std::string::npos) << stopped.Reason;
  EXPECT_EQ(ReadFileBytes(m_dir / "remote" / "manifest"), "the old manifest");
}

}  // namespace
}  // namespace qb::test
