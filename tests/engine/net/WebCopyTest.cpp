/*
 * Tests the FTP uploader: the first group checks how MakeWebCopy turns job settings into a
 * TWebCopy, and the rest run TWebCopy::Run against real child servers started through
 * ServerProcess. The FtpUpload fixture gives each test a temporary home folder served by
 * ftp_server.py, a 300 KiB binary media file, and a Run wrapper whose progress callback checks
 * that bytes sent only grow and stay within the file size. Upload tests compare the remote file
 * byte for byte, search the server log for the FTP commands used, and check that failure reasons
 * name a cause without holding a password. The last group uses SilentListener and an unused port
 * for servers that hang or are absent.
 */
#include "engine/net/WebCopy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <thread>

#include "ServerProcess.h"
#include "support/TempDir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using qb::test::ReadFileBytes;
using qb::test::ServerProcess;
using qb::test::TempDir;
using qb::test::WriteFileBytes;
using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "backup-user";
// Given to both server and job; failure reasons are searched for this exact text, so it has to be
// distinctive enough never to appear there by chance.
constexpr const char* kPassword = "Tr0ub4dor&3-secret";

// Every byte value, CR and LF included, so a text-mode transfer would show.
std::string BinaryContent(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  // The first 256 bytes are 0 through 255 in order, so any size of at least 256 holds every byte
  // value; later bytes are the top byte of a linear congruential step started from `seed`, so two
  // seeds give different files of equal size.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(i < 256 ? i : x >> 24);
  }
  return bytes;
}

// ---- the job settings as the uploader applies them ----

TEST(WebCopySettings, PortTextFallsBackTo21) {
  // Only digit strings from 1 to 65535 are kept, with surrounding spaces trimmed (" 990 " gives
  // 990); empty text, 0, 65536, a sign, a prefix, trailing letters or an exponent all give 21.
  const struct {
    const char* text;
    long port;
  } cases[] = {{"", 21},  {"21", 21},       {"2121", 2121}, {" 990 ", 990}, {"abc", 21}, {"12ab", 21},
               {"0", 21}, {"65535", 65535}, {"65536", 21},  {"-5", 21},     {"$15", 21}, {"1e3", 21}};
  for (const auto& c : cases) EXPECT_EQ(FtpPortFromText(c.text), c.port) << '"' << c.text << '"';
}

TEST(WebCopySettings, ConnectionTypeOneIsActiveEverythingElsePassive) {
  const struct {
    int32_t type;
    bool passive;
  } cases[] = {{0, true}, {1, false}, {2, true}, {-1, true}, {100, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(FtpPassiveFromConnectionType(c.type), c.passive) << c.type;
    TFtpSettings job;
    job.FTPConnectionType = c.type;
    EXPECT_EQ(MakeWebCopy(job, "/tmp/m.qvd").FTPPassive, c.passive) << c.type;
  }
}

TEST(WebCopySettings, ProxyValuesOnlyWhenEnabledAndEachNotEmpty) {
  const struct {
    bool enabled;
    const char* server;
    const char* user;
    const char* password;
    const char* wantProxy;
    const char* wantUser;
    // Each proxy field is copied on its own when enabled, so an empty server name still lets the
    // user and password through, and disabled leaves all three empty.
    const char* wantPassword;
  } cases[] = {
      {false, "proxy:3128", "pu", "pp", "", "", ""},
      {true, "proxy:3128", "pu", "pp", "proxy:3128", "pu", "pp"},
      {true, "", "pu", "pp", "", "pu", "pp"},  // the user name is set without a server
      {true, "proxy:3128", "", "", "proxy:3128", "", ""},
  };
  for (const auto& c : cases) {
    TFtpSettings job;
    job.ProxyEnabled = c.enabled;
    job.ProxyServerName = c.server;
    job.ProxyUserName = c.user;
    job.ProxyPassword = c.password;
    const TWebCopy copy = MakeWebCopy(job, "/tmp/m.qvd");
    EXPECT_EQ(copy.Proxy, c.wantProxy);
    EXPECT_EQ(copy.ProxyUserID, c.wantUser);
    EXPECT_EQ(copy.ProxyPassword, c.wantPassword);
  }
}

TEST(WebCopySettings, ItemTakesTheJobValues) {
  TFtpSettings job;
  job.FTPServerName = "ftp.example.org";
  job.FTPUserName = "u";
  job.FTPPassword = "p";
  // Empty port text falls back to 21.
  job.FTPPort = "";
  job.FTPDirectory = "/backups";
  TWebCopy copy = MakeWebCopy(job, "/data/media.qvd");
  EXPECT_EQ(copy.Item.FTPHost, "ftp.example.org");
  EXPECT_EQ(copy.Item.FTPUserID, "u");
  EXPECT_EQ(copy.Item.FTPPassword, "p");
  EXPECT_EQ(copy.Item.FTPPort, 21);
  EXPECT_EQ(copy.Item.TargetDir, "/backups");
  EXPECT_EQ(copy.Item.URL, fs::path("/data/media.qvd"));
  EXPECT_EQ(copy.LimitBytesPerSecond, 0);
  job.UploadLimitKiB = 300;
  job.RemoteCaFile = "/etc/ca.pem";
  // UploadLimitKiB counts KiB, so 300 becomes 300 * 1024 = 307200 bytes per second; with no limit
  // set it stays 0.
  EXPECT_EQ(MakeWebCopy(job, "/m").LimitBytesPerSecond, 300 * 1024);
  EXPECT_EQ(MakeWebCopy(job, "/m").CaFile, "/etc/ca.pem");
  // FTPS with explicit TLS starts out as FTP, on FTP's port.
  job.FTPServerName = "ftps://host";
  EXPECT_EQ(MakeWebCopy(job, "/m").Item.FTPPort, 21);
  job.FTPPort = "2121";
  EXPECT_EQ(MakeWebCopy(job, "/m").Item.FTPPort, 2121);
}

// ---- uploads to a real server ----

class FtpUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The backups folder must exist before any upload, since a missing target folder is one of the
    // failure cases.
    fs::create_directories(Home() / "backups");
    WriteFileBytes(Media(), BinaryContent(300 * 1024, 1));
  }

  void StartServer(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--user", kUser, "--password", kPassword, "--home", Home().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // No port is passed, so the server picks its own and reports it; Job reads that through
    // m_server.Port(), so StartServer has to run before Job or Copy.
    m_server.Start("ftp_server.py", args, m_dir / "ftp.log");
  }

  fs::path Home() const { return m_dir / "home"; }
  fs::path Media() const { return m_dir / "media.qvd"; }
  fs::path Remote() const { return Home() / "backups" / "media.qvd"; }
  std::string ServerLog() const { return ReadFileBytes(m_dir / "ftp.log"); }

  // A job uploading into the server's "backups" folder.
  TFtpSettings Job() const {
    TFtpSettings job;
    job.FTPServerName = "127.0.0.1";
    job.FTPUserName = kUser;
    job.FTPPassword = kPassword;
    job.FTPPort = std::to_string(m_server.Port());
    job.FTPDirectory = "backups";
    return job;
  }

  TWebCopy Copy(int32_t connectionType = 0) const {
    TFtpSettings job = Job();
    job.FTPConnectionType = connectionType;
    return MakeWebCopy(job, Media());
  }

  // Runs an upload, checking that progress only grows and never passes the total.
  TransferResult Run(const TWebCopy& copy, const std::atomic<bool>& cancel = std::atomic<bool>(false)) {
    // Reset on each call so a second upload in the same test is checked from zero; the callback
    // also demands that total equal the local file size.
    m_lastDone = 0;
    return copy.Run(cancel, [this](uint64_t done, uint64_t total) {
      EXPECT_GE(done, m_lastDone);
      EXPECT_LE(done, total);
      EXPECT_EQ(total, fs::file_size(Media()));
      m_lastDone = done;
    });
  }

  TempDir m_dir;
  ServerProcess m_server;
  uint64_t m_lastDone = 0;
};

// The parameter is the connection type passed to Copy: 0 passive, 1 active.
class FtpUploadMode : public FtpUpload, public ::testing::WithParamInterface<int32_t> {};

TEST_P(FtpUploadMode, StoresAnIdenticalCopyAndReplacesItNextTime) {
  StartServer();
  const TransferResult first = Run(Copy(GetParam()));
  ASSERT_TRUE(first.Ok) << first.Reason;
  EXPECT_EQ(ReadFileBytes(Remote()), ReadFileBytes(Media()));
  EXPECT_EQ(m_lastDone, fs::file_size(Media()));
  // A successful upload must leave no media.qvd.part behind in the target folder.
  EXPECT_FALSE(fs::exists(Home() / "backups" / "media.qvd.part"));

  // A new size and seed, so a file only partly replaced by the second upload would not compare
  // equal.
  WriteFileBytes(Media(), BinaryContent(123457, 2));
  const TransferResult second = Run(Copy(GetParam()));
  ASSERT_TRUE(second.Ok) << second.Reason;
  EXPECT_EQ(ReadFileBytes(Remote()), ReadFileBytes(Media()));
  EXPECT_FALSE(fs::exists(Home() / "backups" / "media.qvd.part"));

  // Connection type 0 means passive mode, 1 active mode.
  const std::string log = ServerLog();
  // Either the extended or the classic command counts; exactly one of the two modes may appear in
  // the log, matching the parameter.
  const bool sawPassive = log.find("CMD EPSV") != std::string::npos || log.find("CMD PASV") != std::string::npos;
  const bool sawActive = log.find("CMD EPRT") != std::string::npos || log.find("CMD PORT") != std::string::npos;
  EXPECT_EQ(sawPassive, GetParam() == 0) << log;
  EXPECT_EQ(sawActive, GetParam() == 1) << log;
}

INSTANTIATE_TEST_SUITE_P(PassiveAndActive, FtpUploadMode, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Passive" : "Active"; });

// With --no-rename-over the server will not rename onto an existing file, so the replacement
// succeeds only if a DELE of the old copy shows up in the log.
TEST_F(FtpUpload, ServerThatRefusesToRenameOverGetsTheOldFileDeletedFirst) {
  StartServer({"--no-rename-over"});
  ASSERT_TRUE(Run(Copy()).Ok);
  WriteFileBytes(Media(), BinaryContent(5000, 3));
  const TransferResult second = Run(Copy());
  ASSERT_TRUE(second.Ok) << second.Reason;
  EXPECT_EQ(ReadFileBytes(Remote()), ReadFileBytes(Media()));
  EXPECT_FALSE(fs::exists(Home() / "backups" / "media.qvd.part"));
  EXPECT_NE(ServerLog().find("CMD DELE"), std::string::npos);
}

TEST_F(FtpUpload, FolderFormsAndServerNameWithScheme) {
  // Created before the server starts: one folder name has a space, another a two-byte UTF-8
  // character.
  fs::create_directories(Home() / "a b" / "\xC3\xBC");
  StartServer();
  const struct {
    const char* server;
    const char* folder;
    fs::path landsIn;
  } cases[] = {
      {"127.0.0.1", "/backups", Home() / "backups"},
      {"ftp://127.0.0.1", "backups/", Home() / "backups"},
      {"127.0.0.1", "a b/\xC3\xBC", Home() / "a b" / "\xC3\xBC"},
      {"127.0.0.1", "", Home()},
  };
  // Each case gets fresh content, so a file left by an earlier case that lands in the same folder
  // would not compare equal.
  uint32_t seed = 10;
  for (const auto& c : cases) {
    WriteFileBytes(Media(), BinaryContent(20000, ++seed));
    TWebCopy copy = Copy();
    copy.Item.FTPHost = c.server;
    copy.Item.TargetDir = c.folder;
    const TransferResult result = Run(copy);
    ASSERT_TRUE(result.Ok) << c.server << " " << c.folder << ": " << result.Reason;
    EXPECT_EQ(ReadFileBytes(c.landsIn / "media.qvd"), ReadFileBytes(Media())) << c.folder;
  }
}

// ftps:// is FTP switched to TLS before the login (AUTH TLS), with the data
// connection protected too (PROT P); the server here refuses anything less.
TEST_F(FtpUpload, FtpsUsesExplicitTlsAndVerifiesTheServer) {
  const fs::path cert = m_dir / "cert.pem";
  StartServer({"--tls", cert.string(), (m_dir / "key.pem").string()});
  const std::string earlier = "earlier copy";
  // Each failing case must leave this copy untouched; the successful case comes last because it
  // overwrites it.
  WriteFileBytes(Remote(), earlier);

  const struct {
    const char* name;
    const char* server;
    bool trustCertificate;
    const char* reasonHas;  // null: the upload succeeds
  } cases[] = {
      {"plain FTP to a server that requires TLS", "ftp://127.0.0.1", true, "login refused"},
      {"certificate not trusted", "ftps://127.0.0.1", false, "certificate of 127.0.0.1 is not trusted"},
      {"explicit TLS with the certificate trusted", "ftps://127.0.0.1", true, nullptr},
  };
  for (const auto& c : cases) {
    TWebCopy copy = Copy();
    copy.Item.FTPHost = c.server;
    // Trust means pointing CaFile at the same certificate file the server was given; without it
    // verification must fail.
    if (c.trustCertificate) copy.CaFile = cert.string();
    const TransferResult result = Run(copy);
    if (!c.reasonHas) {
      ASSERT_TRUE(result.Ok) << c.name << ": " << result.Reason;
      EXPECT_EQ(ReadFileBytes(Remote()), ReadFileBytes(Media())) << c.name;
      continue;
    }
    EXPECT_FALSE(result.Ok) << c.name;
    EXPECT_NE(result.Reason.find(c.reasonHas), std::string::npos) << c.name << ": " << result.Reason;
    // The reason must never contain the job's password, whichever way the upload failed.
    EXPECT_EQ(result.Reason.find(kPassword), std::string::npos) << result.Reason;
    EXPECT_EQ(ReadFileBytes(Remote()), earlier) << c.name;
  }
  const std::string log = ServerLog();
  // Across all cases the server must have seen both AUTH and PROT.
  EXPECT_NE(log.find("CMD AUTH"), std::string::npos) << log;
  EXPECT_NE(log.find("CMD PROT"), std::string::npos) << log;
}

// A failed upload names its cause, never shows a password and leaves the copy
// already on the server as it was.
TEST_F(FtpUpload, FailuresKeepTheEarlierCopyAndGiveAReason) {
  StartServer();
  // This first upload puts the earlier copy on the server that every failing case must leave
  // unchanged.
  ASSERT_TRUE(Run(Copy()).Ok);
  const std::string earlier = ReadFileBytes(Remote());
  WriteFileBytes(Media(), BinaryContent(64 * 1024, 4));

  const std::string wrongPassword = "Wr0ng-passw0rd-given";
  const struct {
    const char* name;
    std::function<void(TWebCopy&)> change;
    const char* reasonHas;
  } cases[] = {
      {"wrong password", [&](TWebCopy& c) { c.Item.FTPPassword = wrongPassword; }, "login refused"},
      {"missing folder", [](TWebCopy& c) { c.Item.TargetDir = "nothere"; }, "missing folder \"nothere\""},
      {"stopped server", [this](TWebCopy&) { m_server.Stop(); }, "cannot connect"},
  };
  for (const auto& c : cases) {
    TWebCopy copy = Copy();
    c.change(copy);
    // Calls copy.Run directly, without the fixture's progress checks.
    const TransferResult result = copy.Run(std::atomic<bool>(false));
    EXPECT_FALSE(result.Ok) << c.name;
    EXPECT_NE(result.Reason.find(c.reasonHas), std::string::npos) << c.name << ": " << result.Reason;
    EXPECT_EQ(result.Reason.find(kPassword), std::string::npos) << result.Reason;
    EXPECT_EQ(result.Reason.find(wrongPassword), std::string::npos) << result.Reason;
    EXPECT_EQ(ReadFileBytes(Remote()), earlier) << c.name;
  }
  // A missing target folder must be reported, not created.
  EXPECT_FALSE(fs::exists(Home() / "nothere"));
}

TEST_F(FtpUpload, CancelStopsASlowUploadPromptlyAndKeepsTheEarlierCopy) {
  const std::string earlier = "earlier copy";
  WriteFileBytes(Remote(), earlier);
  // 8 MiB at the server's 131072 bytes per second takes 64 seconds, far longer than the cancel
  // limit below.
  WriteFileBytes(Media(), BinaryContent(8 * 1024 * 1024, 5));
  StartServer({"--rate", "131072"});  // about a minute for the whole file

  std::atomic<bool> cancel(false);
  std::mutex mutex;
  std::condition_variable moved;
  uint64_t done = 0, total = 0;
  TransferResult result;
  // Progress is published under the mutex so the main thread can wait for the first bytes sent.
  std::thread worker([&] {
    result = Copy().Run(cancel, [&](uint64_t d, uint64_t t) {
      std::lock_guard lock(mutex);
      done = d;
      total = t;
      moved.notify_all();
    });
  });
  uint64_t doneAtCancel = 0;
  {
    // Cancelled in the middle: some bytes sent, the file not yet.
    std::unique_lock lock(mutex);
    // Cancels only after some bytes are sent, so the abort hits a transfer in flight, not the
    // connection setup.
    EXPECT_TRUE(moved.wait_for(lock, std::chrono::seconds(20), [&] { return done > 0; }))
        << "the upload showed no bytes sent";
    doneAtCancel = done;
  }
  const auto cancelledAt = Clock::now();
  cancel = true;
  worker.join();
  // Time from setting the flag until Run returns in the worker.
  const auto stoppedAfter = Clock::now() - cancelledAt;

  EXPECT_GT(doneAtCancel, 0u);
  EXPECT_LT(doneAtCancel, 8u * 1024 * 1024);
  EXPECT_FALSE(result.Ok);
  EXPECT_NE(result.Reason.find("aborted"), std::string::npos) << result.Reason;
  EXPECT_LT(stoppedAfter, std::chrono::seconds(5));  // the whole upload takes a minute
  std::cerr << "[ cancel   ] stopped " << std::chrono::duration_cast<std::chrono::milliseconds>(stoppedAfter).count()
            << " ms after cancel, " << done << " bytes sent\n";
  EXPECT_EQ(ReadFileBytes(Remote()), earlier);
}

TEST_F(FtpUpload, ProxyIsUsedOnlyWhenEnabled) {
  StartServer();
  // No one listens on this port, so any connection made through this proxy fails.
  const std::string deadProxy = "127.0.0.1:" + std::to_string(qb::test::UnusedLocalPort());
  const std::string proxyPassword = "Pr0xy-secret-word";

  // Disabled, or enabled without a server name: direct, even with proxy variables set.
  ::setenv("ftp_proxy", ("http://" + deadProxy).c_str(), 1);
  ::setenv("all_proxy", ("http://" + deadProxy).c_str(), 1);
  for (bool enabled : {false, true}) {
    TFtpSettings job = Job();
    job.ProxyEnabled = enabled;
    job.ProxyServerName = enabled ? "" : deadProxy;
    job.ProxyUserName = "pu";
    job.ProxyPassword = proxyPassword;
    const TransferResult result = MakeWebCopy(job, Media()).Run(std::atomic<bool>(false));
    EXPECT_TRUE(result.Ok) << enabled << ": " << result.Reason;
  }
  ::unsetenv("ftp_proxy");
  ::unsetenv("all_proxy");

  // Enabled with a server name, the dead proxy must be used, and the reason must say proxy without
  // its password.
  TFtpSettings job = Job();
  job.ProxyEnabled = true;
  job.ProxyServerName = deadProxy;
  job.ProxyUserName = "pu";
  job.ProxyPassword = proxyPassword;
  const TransferResult result = MakeWebCopy(job, Media()).Run(std::atomic<bool>(false));
  EXPECT_FALSE(result.Ok);
  EXPECT_NE(result.Reason.find("proxy"), std::string::npos) << result.Reason;
  EXPECT_EQ(result.Reason.find(proxyPassword), std::string::npos) << result.Reason;
}

TEST_F(FtpUpload, UploadsThroughAProxyWithItsLogin) {
  StartServer();
  const std::string proxyPassword = "Pr0xy-secret-word";
  ServerProcess proxy;
  // A CONNECT proxy that requires this login; its port is read the same way as the FTP server's.
  proxy.Start("connect_proxy.py", {"--user", "proxy-user", "--password", proxyPassword}, m_dir / "proxy.log");
  const std::string proxyName = "127.0.0.1:" + std::to_string(proxy.Port());

  TFtpSettings job = Job();
  job.ProxyEnabled = true;
  job.ProxyServerName = proxyName;
  job.ProxyUserName = "proxy-user";
  job.ProxyPassword = proxyPassword;
  const TransferResult result = MakeWebCopy(job, Media()).Run(std::atomic<bool>(false));
  ASSERT_TRUE(result.Ok) << result.Reason;
  EXPECT_EQ(ReadFileBytes(Remote()), ReadFileBytes(Media()));
  // The control connection and the data connection both went through the proxy.
  const std::string log = ReadFileBytes(m_dir / "proxy.log");
  size_t tunnels = 0;
  // Counts every "CONNECT " in the proxy log; at least two tunnels means both the control and the
  // data connection went through it.
  for (size_t at = log.find("CONNECT "); at != std::string::npos; at = log.find("CONNECT ", at + 1)) ++tunnels;
  EXPECT_GE(tunnels, 2u) << log;

  // Same job with a wrong proxy password: the reason must name the proxy and the refused login,
  // never the password.
  job.ProxyPassword = "Wr0ng-proxy-word";
  const TransferResult refused = MakeWebCopy(job, Media()).Run(std::atomic<bool>(false));
  EXPECT_FALSE(refused.Ok);
  EXPECT_NE(refused.Reason.find("proxy " + proxyName + " refused the login"), std::string::npos) << refused.Reason;
  EXPECT_EQ(refused.Reason.find(job.ProxyPassword), std::string::npos) << refused.Reason;
}

// ---- failures that need no working server ----

TEST(WebCopyFailures, HangingServerTimesOutAndCancelEndsTheWait) {
  qb::test::TempDir dir;
  WriteFileBytes(dir / "media.qvd", "x");
  // Accepts connections in the kernel backlog but never sends the FTP greeting.
  qb::test::SilentListener silent;
  TWebCopy copy;
  copy.Item.FTPHost = "127.0.0.1";
  copy.Item.FTPPort = silent.Port();
  copy.Item.FTPUserID = kUser;
  copy.Item.FTPPassword = kPassword;
  copy.Item.URL = dir / "media.qvd";
  copy.ConnectTimeoutSeconds = 2;
  // Two-second limits, so the stall must fire well within the 10 seconds checked below.
  copy.StallTimeoutSeconds = 2;

  auto start = Clock::now();
  TransferResult result = copy.Run(std::atomic<bool>(false));
  EXPECT_FALSE(result.Ok);
  EXPECT_NE(result.Reason.find("stopped responding"), std::string::npos) << result.Reason;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));

  // A zero wait suffices since the connection is already in the backlog; taking it off also means
  // the next WaitForClient waits for the second connection.
  EXPECT_TRUE(silent.WaitForClient(std::chrono::seconds(0))) << "the timed-out upload never connected";

  // Cancelled while it waits for the greeting of the server it reached.
  copy.StallTimeoutSeconds = 60;
  std::atomic<bool> cancel(false);
  std::thread canceller([&] {
    // Cancels once the second upload has connected, while it waits for the greeting.
    EXPECT_TRUE(silent.WaitForClient(std::chrono::seconds(20))) << "the upload never connected";
    cancel = true;
  });
  start = Clock::now();
  result = copy.Run(cancel);
  canceller.join();
  EXPECT_NE(result.Reason.find("aborted"), std::string::npos) << result.Reason;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));  // well before the 60 s stall limit
}

TEST(WebCopyFailures, RefusedBeforeConnecting) {
  qb::test::TempDir dir;
  WriteFileBytes(dir / "media.qvd", "x");
  // Nothing listens on this port, so no case can pass by reaching a server; each must fail first.
  const int port = qb::test::UnusedLocalPort();
  const struct {
    const char* name;
    const char* host;
    const char* file;
    bool cancelled;
    const char* reasonHas;
  } cases[] = {
      {"cancelled before start", "127.0.0.1", "media.qvd", true, "aborted"},
      {"credentials in the server name", "bob:Tr0ub4dor&3-secret@127.0.0.1", "media.qvd", false, "invalid server"},
      {"path in the server name", "127.0.0.1/x", "media.qvd", false, "invalid server"},
      {"unknown protocol", "http://127.0.0.1", "media.qvd", false, "unsupported protocol"},
      {"missing local file", "127.0.0.1", "absent.qvd", false, "cannot read"},
  };
  for (const auto& c : cases) {
    TWebCopy copy;
    copy.Item.FTPHost = c.host;
    copy.Item.FTPPort = port;
    copy.Item.FTPUserID = kUser;
    copy.Item.FTPPassword = kPassword;
    copy.Item.URL = dir / c.file;
    // The first case starts with the flag already set, so Run has to check it before doing
    // anything.
    const TransferResult result = copy.Run(std::atomic<bool>(c.cancelled));
    EXPECT_FALSE(result.Ok) << c.name;
    EXPECT_NE(result.Reason.find(c.reasonHas), std::string::npos) << c.name << ": " << result.Reason;
    EXPECT_EQ(result.Reason.find(kPassword), std::string::npos) << result.Reason;
  }
}

}  // namespace
}  // namespace qb
