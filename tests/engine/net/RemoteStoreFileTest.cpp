#include <gtest/gtest.h>

#include "RemoteStoreContract.h"
#include "support/TempDir.h"

namespace qb::test {
namespace {

TEST(RemoteStoreFile, KeepsTheStoreContract) {
  TempDir dir;
  TRemoteSettings settings;
  settings.Url = "file://" + dir.path().string();
  TRemoteIo io;
  std::string error;
  auto store = OpenRemoteStore(settings, io, error);
  ASSERT_TRUE(store) << error;
  std::atomic<bool> cancel{false};
  ExpectRemoteStoreContract(*store, io, cancel);
}

TEST(RemoteStoreFile, AMissingFolderFailsTheCheck) {
  TempDir dir;
  TRemoteSettings settings;
  settings.Url = "file://" + (dir.path() / "absent").string();
  TRemoteIo io;
  std::string error;
  auto store = OpenRemoteStore(settings, io, error);
  ASSERT_TRUE(store) << error;
  const TransferResult checked = store->Check();
  EXPECT_FALSE(checked.Ok);
  EXPECT_NE(checked.Reason.find("absent"), std::string::npos) << checked.Reason;
}

TEST(RemoteStoreUrl, MalformedAddressesAreRefusedWithTheReason) {
  const struct {
    const char* Url;
    const char* Says;
  } cases[] = {
      {"nohost", "scheme://"},
      {"sftp://bob:secret@host/x", "user name"},
      {"s3://bucket/x?acl", "query"},
      {"sftp://host:99999/x", "port"},
      {"sftp://host/a/../b", ".."},
      {"gopher://host/x", "gopher"},
      {"file://elsewhere/x", "this machine"},
  };
  for (const auto& c : cases) {
    TRemoteSettings settings;
    settings.Url = c.Url;
    TRemoteIo io;
    std::string error;
    EXPECT_FALSE(OpenRemoteStore(settings, io, error)) << c.Url;
    EXPECT_NE(error.find(c.Says), std::string::npos) << c.Url << ": " << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace qb::test
