// The S3 store against a real S3-compatible server on 127.0.0.1 (s3_server.py,
// which runs the npm package of s3/package.json; `npm ci --prefix
// tests/engine/net/s3` installs it). The server checks every request's
// Signature Version 4 with the access key S3RVER and the secret key S3RVER.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "RemoteStoreContract.h"
#include "ServerProcess.h"
#include "support/TempDir.h"

namespace qb::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBucket = "qb-test";
constexpr const char* kAccessKey = "S3RVER";
constexpr const char* kSecretKey = "S3RVER";

class RemoteStoreS3 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::is_directory(fs::path(QB_S3_MODULES) / "s3rver"))
        << "the S3 test server is not installed; run: npm ci --no-audit --no-fund --prefix tests/engine/net/s3";
    fs::create_directories(Data());
    m_server.Start("s3_server.py", {"--dir", Data().string(), "--bucket", kBucket, "--modules", QB_S3_MODULES},
                   m_dir / "s3.log");
  }

  fs::path Data() const { return m_dir / "data"; }

  TRemoteSettings Settings(const std::string& url) const {
    TRemoteSettings settings;
    settings.Url = url;
    settings.Endpoint = "http://127.0.0.1:" + std::to_string(m_server.Port());
    settings.Region = "us-east-1";
    settings.User = kAccessKey;
    settings.Password = kSecretKey;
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

TEST_F(RemoteStoreS3, KeepsTheStoreContract) {
  auto store = Open(Settings(std::string("s3://") + kBucket + "/backups/host-1"));
  ASSERT_TRUE(store);
  std::atomic<bool> cancel{false};
  ExpectRemoteStoreContract(*store, m_io, cancel);
}

TEST_F(RemoteStoreS3, TheServerHoldsTheBytesSentBelowThePrefix) {
  auto store = Open(Settings(std::string("s3://") + kBucket + "/backups/host-1"));
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Check().Ok);
  std::string bytes(300 * 1024 + 5, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  const TransferResult put = store->Put("chunks/ab/abcdef", bytes, false);
  ASSERT_TRUE(put.Ok) << put.Reason;
  // The server keeps the object with key K as the file K._S3rver_object in the
  // bucket's folder.
  const fs::path file = Data() / kBucket / "backups" / "host-1" / "chunks" / "ab" / "abcdef._S3rver_object";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_TRUE(ReadFileBytes(file) == bytes);
}

TEST_F(RemoteStoreS3, AnObjectStoredOtherThanSentFailsThePut) {
  auto store = Open(Settings(std::string("s3://") + kBucket + "/backups"));
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->Check().Ok);
  // The test server flips the first byte of what arrives for this name, and
  // answers with the ETag of what it stored.
  const TransferResult put = store->Put("tampered-on-arrival", "payload", true);
  EXPECT_FALSE(put.Ok);
  EXPECT_NE(put.Reason.find("the server stored something else than was sent"), std::string::npos) << put.Reason;
  EXPECT_NE(put.Reason.find("tampered-on-arrival"), std::string::npos) << put.Reason;
}

TEST_F(RemoteStoreS3, ACancelDuringAPutAbortsItAndKeepsTheOldObject) {
  TRemoteSettings settings = Settings(std::string("s3://") + kBucket + "/backups");
  // Slow enough that the Put is still sending when the cancel comes.
  settings.LimitBytesPerSecond = 64 * 1024;
  auto store = Open(settings);
  ASSERT_TRUE(store);
  std::atomic<bool> cancel{false};
  m_io.Cancel = &cancel;
  ASSERT_TRUE(store->Check().Ok);
  ASSERT_TRUE(store->Put("manifest", "the old manifest", true).Ok);
  const uint64_t sentBefore = m_io.BytesSent;
  std::atomic<bool> returned{false};
  std::thread canceller([&] {
    while (m_io.BytesSent == sentBefore && !returned) std::this_thread::yield();
    cancel = true;
  });
  const TransferResult put = store->Put("manifest", std::string(4 * 1024 * 1024, 'n'), true);
  returned = true;
  canceller.join();
  cancel = false;
  EXPECT_FALSE(put.Ok);
  EXPECT_EQ(put.Reason, "aborted");
  std::string back;
  const TransferResult got = store->Get("manifest", back);
  ASSERT_TRUE(got.Ok) << got.Reason;
  EXPECT_EQ(back, "the old manifest");
}

TEST_F(RemoteStoreS3, AMissingBucketFailsTheCheckNamingIt) {
  auto store = Open(Settings("s3://no-such-bucket/backups"));
  ASSERT_TRUE(store);
  const TransferResult checked = store->Check();
  EXPECT_FALSE(checked.Ok);
  EXPECT_NE(checked.Reason.find("the bucket \"no-such-bucket\" does not exist"), std::string::npos) << checked.Reason;
  bool missing = true;
  std::string bytes;
  EXPECT_FALSE(store->Get("a", bytes, &missing).Ok);
  EXPECT_FALSE(missing) << "a missing bucket is not a missing object";
}

TEST_F(RemoteStoreS3, WrongKeysAreALoginRefusedWithoutTheSecret) {
  const struct {
    const char* AccessKey;
    const char* SecretKey;
  } cases[] = {
      {kAccessKey, "wrong-secret-42"},     // the server answers SignatureDoesNotMatch
      {"AKIDUNKNOWN", "wrong-secret-42"},  // the server answers InvalidAccessKeyId
  };
  for (const auto& c : cases) {
    TRemoteSettings settings = Settings(std::string("s3://") + kBucket + "/backups");
    settings.User = c.AccessKey;
    settings.Password = c.SecretKey;
    auto store = Open(settings);
    ASSERT_TRUE(store);
    const TransferResult checked = store->Check();
    EXPECT_FALSE(checked.Ok) << c.AccessKey;
    EXPECT_NE(checked.Reason.find(std::string("login refused for access key \"") + c.AccessKey + "\""),
              std::string::npos)
        << checked.Reason;
    EXPECT_EQ(checked.Reason.find(c.SecretKey), std::string::npos) << checked.Reason;
    const TransferResult put = store->Put("a", "bytes", true);
    EXPECT_FALSE(put.Ok);
    EXPECT_EQ(put.Reason.find(c.SecretKey), std::string::npos) << put.Reason;
  }
}

TEST_F(RemoteStoreS3, AServerThatIsNotThereIsACannotConnect) {
  TRemoteSettings settings = Settings(std::string("s3://") + kBucket);
  const int port = UnusedLocalPort();
  settings.Endpoint = "http://127.0.0.1:" + std::to_string(port);
  auto store = Open(settings);
  ASSERT_TRUE(store);
  const TransferResult checked = store->Check();
  EXPECT_FALSE(checked.Ok);
  EXPECT_NE(checked.Reason.find("cannot connect to the server http://127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << checked.Reason;
}

TEST(RemoteStoreS3Settings, MalformedSettingsAreRefusedWithTheReason) {
  const struct {
    const char* Url;
    const char* Endpoint;
    const char* Region;
    const char* Says;
  } cases[] = {
      {"s3://ab/x", "", "", "bucket name"},
      {"s3://Upper-Case/x", "", "", "bucket name"},
      {"s3://has_underscore/x", "", "", "bucket name"},
      {"s3://bucket:9000/x", "", "", "bucket name"},
      {"s3://bucket/x", "ftp://host", "", "endpoint"},
      {"s3://bucket/x", "http://host/path", "", "endpoint"},
      {"s3://bucket/x", "http://user@host", "", "endpoint"},
      {"s3://bucket/x", "host:9000", "", "endpoint"},
      {"s3://bucket/x", "", "us-east-1:evil", "region"},
      {"s3://bucket/x", "", "eu west", "region"},
  };
  for (const auto& c : cases) {
    TRemoteSettings settings;
    settings.Url = c.Url;
    settings.Endpoint = c.Endpoint;
    settings.Region = c.Region;
    settings.User = kAccessKey;
    settings.Password = kSecretKey;
    TRemoteIo io;
    std::string error;
    EXPECT_FALSE(OpenRemoteStore(settings, io, error)) << c.Url << " " << c.Endpoint << " " << c.Region;
    EXPECT_NE(error.find(c.Says), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace qb::test
