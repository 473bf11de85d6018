#include "engine/net/RemoteJob.h"

#include <gtest/gtest.h>

namespace qb::test {
namespace {

// A job's server, folder and port settings as the address of its off-site copy:
// jobs written for the FTP fields keep working when their server is an address.
TEST(RemoteJob, TheAddressTakesTheFolderAndPortSettingsOnlyWhereItLacksThem) {
  const struct {
    const char* Server;
    const char* Directory;
    const char* Port;
    bool Offsite;
    const char* Url;
  } cases[] = {
      {"ftp.example.org", "backups", "21", false, nullptr},
      {"ftps://ftp.example.org", "backups", "21", false, nullptr},
      {"sftp://nas", "backups", "21", true, "sftp://nas/~/backups"},
      {"SFTP://nas", "/srv/copies", "2222", true, "SFTP://nas:2222/srv/copies"},
      {"sftp://nas:2200/x", "y", "2222", true, "sftp://nas:2200/x"},
      {"https://dav.example.org", "remote/dav", "", true, "https://dav.example.org/remote/dav"},
      {"s3://bucket/prefix", "ignored", "2222", true, "s3://bucket/prefix"},
      {"file:///mnt/share/copies", "", "", true, "file:///mnt/share/copies"},
  };
  for (const auto& c : cases) {
    TFtpSettings job;
    job.FTPServerName = c.Server;
    job.FTPDirectory = c.Directory;
    job.FTPPort = c.Port;
    EXPECT_EQ(UsesOffsiteCopy(job), c.Offsite) << c.Server;
    if (c.Offsite) EXPECT_EQ(MakeRemoteSettings(job).Url, c.Url) << c.Server;
  }
}

// A login typed into an address is never shown: every message takes the address
// through AddressForDisplay.
TEST(RemoteJob, AnAddressIsShownWithoutALogin) {
  const struct {
    const char* Address;
    const char* Shown;
  } cases[] = {
      {"sftp://me:s3cret@host/backups", "sftp://host/backups"},
      {"https://me:s3cret@dav.example.org", "https://dav.example.org"},
      {"s3://bucket/mail@home", "s3://bucket/mail@home"},
      {"me:pw@ftp.example.org", "ftp.example.org"},
      {"file:///srv/copies", "file:///srv/copies"},
  };
  for (const auto& c : cases) EXPECT_EQ(AddressForDisplay(c.Address), c.Shown) << c.Address;
}

TEST(RemoteJob, TheStoreSettingsComeFromTheJob) {
  TFtpSettings job;
  job.FTPServerName = "s3://bucket";
  job.FTPUserName = "AKID";
  job.FTPPassword = "secret";
  job.RemoteEndpoint = "http://127.0.0.1:9000";
  job.RemoteRegion = "eu-west-1";
  job.RemoteKeyFile = "/k";
  job.RemoteKnownHosts = "/kh";
  job.RemoteCaFile = "/ca.pem";
  job.UploadLimitKiB = 512;
  const TRemoteSettings s = MakeRemoteSettings(job);
  EXPECT_EQ(s.User, "AKID");
  EXPECT_EQ(s.Password, "secret");
  EXPECT_EQ(s.Endpoint, "http://127.0.0.1:9000");
  EXPECT_EQ(s.Region, "eu-west-1");
  EXPECT_EQ(s.KeyFile, "/k");
  EXPECT_EQ(s.KnownHostsFile, "/kh");
  EXPECT_EQ(s.CaFile, "/ca.pem");
  EXPECT_EQ(s.LimitBytesPerSecond, 512 * 1024);
  // Two addresses get two state files.
  EXPECT_NE(RemoteAddressTag("s3://a/b"), RemoteAddressTag("s3://a/c"));
}

}  // namespace
}  // namespace qb::test
