// quillbay-cli with an FTP destination and the confirmation e-mail, against real
// servers on 127.0.0.1 (pyftpdlib and aiosmtpd, started per test).

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CliProcess.h"
#include "E2eSupport.h"
#include "ServerProcess.h"
#include "model/BackupManager.h"
#include "support/TempDir.h"

namespace qb::test {
namespace {

using Clock = std::chrono::steady_clock;

// The four credentials go to the servers and the CLI, and later tests search log.txt and the
// command output for them. Distinct, readable strings make any leak show up as a plain substring
// match.
constexpr const char* kFtpUser = "backup-user";
constexpr const char* kFtpPassword = "Ftp-S3cret-4711";
constexpr const char* kMailUser = "mailer";
constexpr const char* kMailPassword = "Mail-S3cret-0815";

// This is a plain substring test. An empty part always matches, because find("") returns 0.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Checks the exit code and, only on a mismatch, streams both of the CLI's outputs so the failure
// shows what the program said. It is a non-fatal check, so the test goes on to its later checks.
#define EXPECT_RUN(result, code) \
  EXPECT_EQ((result).exitCode, code) << "stdout:\n" << (result).out << "stderr:\n" << (result).err

// Each test gets a fresh TempDir with the data, source, media, FTP home and mail folders below it,
// plus two server processes that it may start. Members are initialized in declaration order, so
// tmp must stay above the paths built from it.
class NetE2e : public ::testing::Test {
 protected:
  // Runs before each test body. The "up" folder is the upload target that AddFtpJob names with
  // --ftp-dir. Servers are not started here, because some tests need none and others need extra
  // flags.
  void SetUp() override {
    MakeTree(src, 200000, 7);
    fs::create_directories(ftpHome / "up");
    fs::create_directories(sinkDir);
  }

  // Prepends --data-dir so every command works on this test's data folder. Both streams are
  // appended to outputs, so ExpectSecretsOnlyInConfig can scan every command run so far.
  ProcessResult Cli(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), {"--data-dir", data.string()});
    ProcessResult r = RunCli(args, input);
    outputs += r.out + r.err;
    return r;
  }
  // Runs the job "Net" that AddFtpJob or AddFileJob created; it fails if neither was called.
  ProcessResult Backup() { return Cli({"backup", "Net"}); }

  // The user and password match what AddFtpJob stores in the job. Extra flags such as --rate go
  // after the base ones. The server log at ftpLog is what FtpLog reads back to find commands like
  // "CMD STOR".
  void StartFtp(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--user", kFtpUser, "--password", kFtpPassword, "--home", ftpHome.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    ftp.Start("ftp_server.py", args, ftpLog);
  }
  // The sink stores each message it receives in sinkDir, and MailsReceived counts those files by
  // their numbered .txt names.
  void StartSink(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--dir", sinkDir.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    smtp.Start("smtp_sink.py", args, tmp / "smtp.log");
  }

  // The job "Net": the source tree to `media`, uploaded into the server's "up" folder.
  void AddFtpJob(const std::string& mode, const std::string& compression = "none") {
    // Takes the port from the running server, so StartFtp must be called first. The password goes
    // in on stdin through --ftp-password-stdin rather than as an argument. The tests pass
    // "passive" or "active" as mode.
    ProcessResult r = Cli({"job",
                           "add",
                           "Net",
                           "--media",
                           media.string(),
                           "--folder",
                           src.string(),
                           "--compression",
                           compression,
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
                           mode},
                          std::string(kFtpPassword) + "\n");
    // On failure, ASSERT_EQ inside this helper returns from the helper, not from the calling test.
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // A job with only a local media file and no upload, used by the mail tests that start no FTP
  // server.
  void AddFileJob(const fs::path& mediaFile) {
    ProcessResult r = Cli({"job", "add", "Net", "--media", mediaFile.string(), "--folder", src.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // The upload lands in the server home's "up" folder under the media file's own name, so here
  // that is ftp/up/backup.qvd.
  fs::path Remote() const { return ftpHome / "up" / media.filename(); }
  // Reads the whole log on every call. Callers cut it at a size they recorded earlier to see only
  // one run's lines.
  std::string FtpLog() const { return ReadFileBytes(ftpLog); }
  // Counts 1.txt, 2.txt and so on, and stops at the first missing number. For example, with 1.txt
  // and 2.txt present, it checks 3.txt, finds nothing and returns 2. It therefore relies on the
  // sink numbering from 1 without gaps.
  size_t MailsReceived() const {
    size_t n = 0;
    while (fs::exists(sinkDir / (std::to_string(n + 1) + ".txt"))) ++n;
    return n;
  }

  // Every secret may stand in config.dat, where it was put; nowhere else.
  void ExpectSecretsOnlyInConfig(const std::vector<std::string>& secrets) {
    // log.txt does not exist before any run has written it, so it counts as empty. config.dat is
    // never read here; only log.txt and the collected outputs are searched.
    const std::string log = fs::exists(data / "log.txt") ? ReadFileBytes(data / "log.txt") : "";
    for (const auto& secret : secrets) {
      EXPECT_FALSE(Has(log, secret)) << "log.txt shows " << secret;
      EXPECT_FALSE(Has(outputs, secret)) << "the command output shows " << secret;
    }
  }

  // Declared first because the paths below are built from it. Members are destroyed in reverse
  // order, so the server objects go before the temp folder.
  TempDir tmp;
  fs::path data = tmp / "data";
  fs::path src = tmp / "src";
  // Its file name is also the name the upload gets on the server (see Remote).
  fs::path media = tmp / "media" / "backup.qvd";
  fs::path ftpHome = tmp / "ftp";
  fs::path ftpLog = tmp / "ftp.log";
  fs::path sinkDir = tmp / "mail";
  // Each one is only started if the test calls StartFtp or StartSink.
  ServerProcess ftp, smtp;
  std::string outputs;  // stdout and stderr of every command so far
};

// ---- the settings the commands store ----

TEST_F(NetE2e, JobOptionsStoreTheUploadSettings) {
  // The server is needed only for its port; this test uploads nothing.
  StartFtp();
  AddFtpJob("active");
  // Giving --proxy turns the proxy on (checked at 141). The proxy password comes in on stdin, like
  // the FTP password.
  ProcessResult r =
      Cli({"job", "set", "Net", "--proxy", "proxy.example:3128", "--proxy-user", "pu", "--proxy-password-stdin"},
          "Proxy-S3cret\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  {
    // Reads config.dat back through the model, so the stored values are checked as stored rather
    // than as the CLI prints them. The block scope ends the manager before the next CLI command.
    TManagerOptions options;
    options.DataDir = data;
    TBackupManager m(options);
    m.Load();
    ASSERT_EQ(m.Jobs.size(), 1u);
    const auto& job = *m.Jobs.front();
    EXPECT_EQ(job.BackupTo, TBackupTo::btFTP);
    EXPECT_EQ(job.FTPServerName, "127.0.0.1");
    // The port is stored as a string, so it is compared with the decimal text of the server's
    // port.
    EXPECT_EQ(job.FTPPort, std::to_string(ftp.Port()));
    EXPECT_EQ(job.FTPUserName, kFtpUser);
    EXPECT_EQ(job.FTPPassword, kFtpPassword);
    EXPECT_EQ(job.FTPDirectory, "up");
    EXPECT_EQ(job.FTPConnectionType, 1);  // 1 is active mode, 0 passive
    EXPECT_TRUE(job.ProxyEnabled);
    EXPECT_EQ(job.ProxyServerName, "proxy.example:3128");
    EXPECT_EQ(job.ProxyUserName, "pu");
    EXPECT_EQ(job.ProxyPassword, "Proxy-S3cret");
  }
  // An empty --proxy turns the proxy off. No password option is given, so the stored one must
  // survive (checked at 154).
  ASSERT_EQ(Cli({"job", "set", "Net", "--ftp-mode", "passive", "--proxy", ""}).exitCode, 0);
  {
    TManagerOptions options;
    options.DataDir = data;
    TBackupManager m(options);
    m.Load();
    EXPECT_EQ(m.Jobs.front()->FTPConnectionType, 0);
    EXPECT_FALSE(m.Jobs.front()->ProxyEnabled);
    EXPECT_EQ(m.Jobs.front()->FTPPassword, kFtpPassword);  // kept when not given
  }

  // Rejected values leave config.dat as it was.
  const std::string before = ReadFileBytes(data / "config.dat");
  // Each command has to fail, and config.dat is then compared byte for byte with its earlier copy.
  // A rejected command may therefore not write even part of its changes.
  const struct {
    std::vector<std::string> args;
  } rejected[] = {
      {{"job", "set", "Net", "--ftp-port", "70000"}}, {{"job", "set", "Net", "--ftp-port", "21x"}},
      {{"job", "set", "Net", "--ftp-mode", "fast"}},  {{"job", "set", "Net", "--to", "tape"}},
      {{"job", "set", "Net", "--ftp-server", ""}},  // an FTP job needs a server
  };
  // The last argument is printed to name the case; for the empty server name it prints an empty
  // string.
  for (const auto& c : rejected) {
    ProcessResult bad = Cli(c.args);
    EXPECT_NE(bad.exitCode, 0) << c.args.back();
  }
  // The copy taken before the loop is the file after the passive and no-proxy change, so every
  // rejected command must leave exactly that.
  EXPECT_EQ(ReadFileBytes(data / "config.dat"), before);
}

TEST_F(NetE2e, FtpProfilesAreListedWithoutPasswords) {
  {
    // The profile is written through the model and Save, so the listing is tested against data
    // that is already stored.
    TManagerOptions options;
    options.DataDir = data;
    TBackupManager m(options);
    m.Load();
    auto profile = std::make_unique<TFTPManagerSession>();
    profile->FTPSessionName = "Office server";
    profile->FTPServerName = "ftp.office.example";
    profile->FTPUserName = "clerk";
    profile->FTPPassword = "Pr0file-S3cret";
    profile->FTPDirectory = "/backups";
    // 1 means active mode (as at 140), which is why "active" must appear in the listing.
    profile->FTPConnectionType = 1;
    profile->ProxyEnabled = true;
    profile->ProxyServerName = "gate.example:8080";
    profile->ProxyPassword = "Gate-S3cret";
    m.FTPSessions.push_back(std::move(profile));
    m.Save();
  }
  // The plain listing and the --json listing must both show every visible field.
  for (bool json : {false, true}) {
    std::vector<std::string> args = {"ftp", "profiles"};
    if (json) args.push_back("--json");
    ProcessResult r = Cli(args);
    EXPECT_RUN(r, 0);
    for (const char* shown :
         {"Office server", "ftp.office.example", "clerk", "/backups", "active", "gate.example:8080"})
      EXPECT_TRUE(Has(r.out, shown)) << shown << " in\n" << r.out;
  }
  // Neither profile password may appear in any output collected by Cli.
  ExpectSecretsOnlyInConfig({"Pr0file-S3cret", "Gate-S3cret"});
}

// ---- uploads ----

TEST_F(NetE2e, BackupUploadsTheMediaFileInPassiveAndActiveModeAndReplacesIt) {
  // One job serves both runs; job set switches the mode before each backup.
  StartFtp();
  AddFtpJob("passive");
  // Either the extended or the classic FTP command counts as proof of the mode: EPSV or PASV for
  // passive, EPRT or PORT for active.
  const struct {
    const char* mode;
    std::vector<std::string> dataCommands;  // one of them opens the data connection
  } runs[] = {{"passive", {"CMD EPSV", "CMD PASV"}}, {"active", {"CMD EPRT", "CMD PORT"}}};
  std::string previous;
  for (const auto& run : runs) {
    ASSERT_EQ(Cli({"job", "set", "Net", "--ftp-mode", run.mode}).exitCode, 0);
    // Records where the log ends, so only this run's commands are searched.
    const size_t logBefore = FtpLog().size();
    ProcessResult r = Backup();
    EXPECT_RUN(r, 0);
    EXPECT_FALSE(Has(r.out, "Error: ")) << r.out;
    const std::string local = ReadFileBytes(media);
    ASSERT_TRUE(fs::exists(Remote())) << run.mode;
    EXPECT_EQ(ReadFileBytes(Remote()), local) << run.mode;
    // In the first pass, previous is empty. In the second, it holds the first run's media, which
    // must differ.
    EXPECT_NE(local, previous) << "the second backup appends a session, so its media differs";
    // The interrupt test shows bytes arriving under a ".part" name. After a finished run, no such
    // file may remain.
    EXPECT_FALSE(fs::exists(Remote().string() + ".part")) << run.mode;
    const std::string log = FtpLog().substr(logBefore);
    bool sawMode = false;
    // ORs over both command names; a single match is enough.
    for (const auto& cmd : run.dataCommands) sawMode = sawMode || Has(log, cmd);
    EXPECT_TRUE(sawMode) << run.mode << ":\n" << log;
    previous = local;
  }
  ExpectSecretsOnlyInConfig({kFtpPassword});
}

TEST_F(NetE2e, UploadFailuresReportTheReasonAndKeepTheEarlierCopy) {
  StartFtp();
  AddFtpJob("passive");
  // The first successful backup makes the earlier copy that every failure below must leave
  // unchanged.
  ASSERT_EQ(Backup().exitCode, 0);
  const std::string earlier = ReadFileBytes(Remote());
  const std::string wrongPassword = "Wr0ng-Passw0rd-Given";

  // The cases run in order, and their changes pile up. The wrong password stays until the second
  // case stores the right one along with a missing folder, and the third case stops the server
  // while that folder is still set.
  const struct {
    const char* name;
    std::function<void()> breakIt;
    const char* reasonHas;
  } cases[] = {
      {"wrong password",
       [&] {
         ASSERT_EQ(Cli({"job", "set", "Net", "--ftp-password-stdin"}, wrongPassword + "\n").exitCode, 0);
       },
       "login refused"},
      {"missing folder",
       [&] {
         // Restores the right password, so that this case can fail only on the folder.
         ASSERT_EQ(Cli({"job", "set", "Net", "--ftp-password-stdin", "--ftp-dir", "nothere"},
                       std::string(kFtpPassword) + "\n")
                       .exitCode,
                   0);
       },
       "missing folder"},
      {"stopped server", [&] { ftp.Stop(); }, "cannot connect"},
  };
  for (const auto& c : cases) {
    // Each breakIt runs before its own backup; nothing is undone between cases.
    c.breakIt();
    ProcessResult r = Backup();
    // The backup itself is done: exit 3, the reason in the report, the summary after it.
    EXPECT_RUN(r, 3);
    // Uses the first "Error: " line in the output; the reason is expected on that line.
    const size_t error = r.out.find("Error: ");
    ASSERT_NE(error, std::string::npos) << c.name << ":\n" << r.out;
    // The length is the distance to the next newline. For example, with the error at 10 and the
    // newline at 40, the line is 30 bytes. If there is no newline, npos minus error makes substr
    // run to the end.
    const std::string errorLine = r.out.substr(error, r.out.find('\n', error) - error);
    EXPECT_TRUE(Has(errorLine, c.reasonHas)) << c.name << ": " << errorLine;
    // The summary must come after the error line in stdout.
    EXPECT_GT(r.out.find("Backup Ended"), error) << c.name << ":\n" << r.out;
    // The same error line has to appear in log.txt as well.
    EXPECT_TRUE(Has(ReadFileBytes(data / "log.txt"), errorLine)) << c.name;
    EXPECT_EQ(ReadFileBytes(Remote()), earlier) << c.name;
  }
  // The missing-folder case must not create that folder on the server.
  EXPECT_FALSE(fs::exists(ftpHome / "nothere"));
  // The rejected password given in the first case must not leak either.
  ExpectSecretsOnlyInConfig({kFtpPassword, wrongPassword});
}

TEST_F(NetE2e, InterruptDuringASlowUploadStopsPromptlyAndSendsNoMail) {
  MakeTree(src / "big", 1500000, 8);  // random data: about 12 s at the server's rate
  // The server's --rate slows the upload, so that it is still running when the interrupt comes.
  StartFtp({"--rate", "131072"});
  StartSink();
  AddFtpJob("passive");
  // Mail is switched on, so a finished run would send one; the test checks at the end that none
  // arrived.
  ASSERT_EQ(Cli({"settings", "email", "--server", "127.0.0.1", "--port", std::to_string(smtp.Port()), "--security",
                 "none", "--from", "a@x.org", "--to", "b@x.org", "--subject", "Done", "--on"})
                .exitCode,
            0);
  // A known earlier copy at the remote name, which the interrupted upload must leave as it is.
  WriteFileBytes(Remote(), "earlier copy");

  // Unlike RunCli, this runs the CLI in the background, so the test can poll and interrupt it.
  CliProcess run({"--data-dir", data.string(), "backup", "Net"});
  // Interrupted in the middle of the upload: the server has some of the bytes.
  const fs::path arriving = Remote().string() + ".part";
  // Waits until STOR has been logged and the ".part" file holds bytes. The error_code form of
  // file_size does not throw while the file is absent; it then returns the value (uintmax_t)-1,
  // which is greater than 0, so the !ec check is needed.
  ASSERT_TRUE(run.WaitWhileRunning([&] {
    std::error_code ec;
    return Has(FtpLog(), "CMD STOR") && fs::file_size(arriving, ec) > 0 && !ec;
  })) << "the upload sent no bytes while the backup ran";
  // Time is measured from the interrupt to the end of Wait, and must stay under 5 s.
  const auto interruptedAt = Clock::now();
  run.Interrupt();
  ProcessResult r = run.Wait();
  const auto stoppedAfter = Clock::now() - interruptedAt;

  // A canceled run exits with 4, unlike 3 (the run ended with a reported error) and 1 (the run
  // failed).
  EXPECT_RUN(r, 4);
  EXPECT_TRUE(Has(r.out, "Backup Canceled")) << r.out;
  EXPECT_LT(stoppedAfter, std::chrono::seconds(5));
  EXPECT_EQ(ReadFileBytes(Remote()), "earlier copy");
  EXPECT_EQ(MailsReceived(), 0u);
}

// ---- the confirmation e-mail ----

TEST_F(NetE2e, ConfirmationMailCarriesTheSettingsAndOnlySuccessfulRunsSendIt) {
  // The sink demands this login, so a mail only arrives if the CLI logs in.
  StartSink({"--user", kMailUser, "--password", kMailPassword});
  AddFileJob(media);
  // The blank line checks that the body keeps its empty lines.
  WriteFileBytes(tmp / "body.txt", "The backup ran.\nSecond line\n\nLast line\n");
  // From has a display name. The sink's envelope-from must still be the bare address (checked
  // below). The sink offers no STARTTLS, so --allow-plain-login with security none is needed for
  // the login to be sent.
  ProcessResult set = Cli({"settings",
                           "email",
                           "--server",
                           "127.0.0.1",
                           "--port",
                           std::to_string(smtp.Port()),
                           "--security",
                           "none",
                           "--from",
                           "Quillbay <backup@host.example>",
                           "--to",
                           "admin@host.example",
                           "--subject",
                           "Nightly backup done",
                           "--body-file",
                           (tmp / "body.txt").string(),
                           "--on",
                           "--user",
                           kMailUser,
                           "--password-stdin",
                           "--allow-plain-login"},
                          std::string(kMailPassword) + "\n");
  ASSERT_EQ(set.exitCode, 0) << set.err;

  ProcessResult r = Backup();
  EXPECT_RUN(r, 0);
  EXPECT_FALSE(Has(r.out, "Error: ")) << r.out;
  ASSERT_EQ(MailsReceived(), 1u);
  const std::string mail = ReadFileBytes(sinkDir / "1.txt");
  // Each line is matched as a substring of the sink's text file. The trailing newline keeps a
  // longer value from matching.
  for (const char* line :
       {"envelope-from: backup@host.example\n", "envelope-to: admin@host.example\n",
        "from: Quillbay <backup@host.example>\n", "to: admin@host.example\n", "subject: Nightly backup done\n",
        "defects: 0\n", "body:\nThe backup ran.\nSecond line\n\nLast line"})
    EXPECT_TRUE(Has(mail, line)) << line << " in\n" << mail;

  // A run that fails sends nothing.
  WriteFileBytes(tmp / "blocker", "a file where the media folder should be");
  // The media's parent is a regular file, so its folder cannot be made and the run fails with exit
  // 1.
  ASSERT_EQ(Cli({"job", "set", "Net", "--media", (tmp / "blocker" / "backup.qvd").string()}).exitCode, 0);
  ProcessResult failed = Backup();
  EXPECT_RUN(failed, 1);
  EXPECT_TRUE(Has(failed.out, "Error: ")) << failed.out;
  // The count stays at 1: the failed run sent nothing.
  EXPECT_EQ(MailsReceived(), 1u);

  ExpectSecretsOnlyInConfig({kMailPassword});
  // The raw message file must not contain the password either.
  EXPECT_FALSE(Has(ReadFileBytes(sinkDir / "1.eml"), kMailPassword));
}

// The job's --mail-on choice against the program-wide switch: a clean run, then one
// that misses a source folder (exit code 3), for each row.
TEST_F(NetE2e, MailOnDecidesWhichRunsSendTheConfirmation) {
  StartSink();
  AddFileJob(media);
  WriteFileBytes(tmp / "body.txt", "The run is over.\n");
  const std::string port = std::to_string(smtp.Port());
  // afterClean and afterFailing are the numbers of mails expected from the clean run and from the
  // failing run in that row.
  struct Case {
    const char* mailOn;
    bool emailConfirm;  // "settings email --on"
    size_t afterClean, afterFailing;
  };
  // In this table, "failure" mails only failing runs whatever the switch says, "always" mails even
  // with the switch off, and "never" mails nothing even with it on. "default" follows the switch.
  const Case cases[] = {
      {"failure", false, 0, 1}, {"failure", true, 0, 1}, {"always", false, 1, 1},
      {"never", true, 0, 0},    {"default", true, 1, 1}, {"default", false, 0, 0},
  };
  // A failing run appends this line after the body (checked at 398).
  const std::string errorLine = "Backup job \"Net\" ended with errors. See the report.";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mailOn) + (c.emailConfirm ? " --on" : " --off"));
    // The e-mail settings are rewritten for each row, so the switch matches that row.
    ASSERT_EQ(Cli({"settings", "email", "--server", "127.0.0.1", "--port", port, "--security", "none", "--from",
                   "a@x.org", "--to", "b@x.org", "--subject", "Backup", "--body-file", (tmp / "body.txt").string(),
                   c.emailConfirm ? "--on" : "--off"})
                  .exitCode,
              0);
    // A single --folder resets the source list, dropping the unplugged folder the previous row
    // added. Otherwise the clean run would exit 3.
    ASSERT_EQ(Cli({"job", "set", "Net", "--mail-on", c.mailOn, "--folder", src.string()}).exitCode, 0);
    const size_t before = MailsReceived();
    EXPECT_RUN(Backup(), 0);
    // Compares the difference in count, because the sink folder keeps the mails of earlier rows.
    ASSERT_EQ(MailsReceived() - before, c.afterClean);
    // The newest mail is the file with the highest number, i.e. the current count.
    if (c.afterClean) EXPECT_FALSE(Has(ReadFileBytes(sinkDir / (std::to_string(MailsReceived()) + ".txt")), errorLine));

    // The second folder is never created, so the run misses it and exits 3.
    ASSERT_EQ(Cli({"job", "set", "Net", "--folder", src.string(), "--folder", (tmp / "unplugged").string()}).exitCode,
              0);
    const size_t beforeFailing = MailsReceived();
    EXPECT_RUN(Backup(), 3);
    ASSERT_EQ(MailsReceived() - beforeFailing, c.afterFailing);
    if (c.afterFailing) {
      const std::string mail = ReadFileBytes(sinkDir / (std::to_string(MailsReceived()) + ".txt"));
      // The body is followed by an empty line, then the error line.
      EXPECT_TRUE(Has(mail, "body:\nThe run is over.\n\n" + errorLine)) << mail;
    }
  }
}

// A run that a failure ends (here: its media folder cannot be made) sends for
// "failure" and "always", and as before for a job that follows the switch: nothing.
TEST_F(NetE2e, AbortedRunsMailUnlessTheJobSaysNeverOrFollowsTheSwitch) {
  StartSink();
  // A regular file where the media folder should be, so every run ends with exit 1.
  WriteFileBytes(tmp / "blocker", "a file where the media folder should be");
  AddFileJob(tmp / "blocker" / "backup.qvd");
  ASSERT_EQ(Cli({"settings", "email", "--server", "127.0.0.1", "--port", std::to_string(smtp.Port()), "--security",
                 "none", "--from", "a@x.org", "--to", "b@x.org", "--subject", "Backup", "--on"})
                .exitCode,
            0);
  // Each entry pairs a --mail-on value with the number of mails expected from one aborted run.
  const std::pair<const char*, size_t> cases[] = {{"failure", 1}, {"always", 1}, {"never", 0}, {"default", 0}};
  for (auto [mailOn, mails] : cases) {
    SCOPED_TRACE(mailOn);
    ASSERT_EQ(Cli({"job", "set", "Net", "--mail-on", mailOn}).exitCode, 0);
    const size_t before = MailsReceived();
    ProcessResult r = Backup();
    EXPECT_RUN(r, 1);
    // The absence of a "not sent" line shows that the zero-mail cases come from --mail-on, not
    // from a failed send.
    EXPECT_FALSE(Has(r.out, "Confirmation e-mail not sent")) << r.out;
    EXPECT_EQ(MailsReceived() - before, mails);
  }
}

// The sink offers no STARTTLS and takes a login on the plain connection. The login
// goes out only after "--allow-plain-login" with security "none"; every other
// setting ends the mail with a report line that says what to do.
TEST_F(NetE2e, TheMailLoginIsSentInClearOnlyWhenAllowed) {
  // The sink writes logins to this file. It is removed before each run, so finding the user there
  // means this run logged in.
  const fs::path authLog = tmp / "auth.log";
  StartSink({"--user", kMailUser, "--password", kMailPassword, "--auth-log", authLog.string()});
  AddFileJob(media);
  // No --security is given, so the first step shows how the default setting treats a server
  // without STARTTLS.
  ASSERT_EQ(Cli({"settings", "email", "--server", "127.0.0.1", "--port", std::to_string(smtp.Port()), "--from",
                 "a@x.org", "--to", "b@x.org", "--subject", "s", "--on", "--user", kMailUser, "--password-stdin"},
                std::string(kMailPassword) + "\n")
                .exitCode,
            0);
  // The report line must name the server's host and port.
  const std::string where = "127.0.0.1:" + std::to_string(smtp.Port());
  const struct {
    std::vector<std::string> settings;  // added to "settings email"
    const char* shown;                  // "plain login:" as "settings email" shows it
    const char* reportHas;              // empty: the mail is sent
  } steps[] = {
      {{}, "not allowed", "does not offer STARTTLS; the login was not sent."},
      {{"--allow-plain-login"}, "allowed", "does not offer STARTTLS; the login was not sent."},
      {{"--security", "none", "--no-allow-plain-login"}, "not allowed", "would be sent without encryption"},
      {{"--allow-plain-login"}, "allowed", ""},
  };
  size_t mails = 0;
  // The steps build on each other. Step 2 allows plain login under the same security; step 3 sets
  // none but forbids it; step 4 allows it again with none still set.
  for (const auto& step : steps) {
    std::vector<std::string> args = {"settings", "email"};
    args.insert(args.end(), step.settings.begin(), step.settings.end());
    // The first step changes nothing and only shows and runs the settings as they are.
    if (!step.settings.empty()) {
      ASSERT_EQ(Cli(args).exitCode, 0);
    }
    SCOPED_TRACE(::testing::PrintToString(args));
    ProcessResult shown = Cli({"settings", "email"});
    // Two spaces follow the label, as "settings email" aligns it; the newline keeps "not allowed"
    // from matching "allowed".
    EXPECT_TRUE(Has(shown.out, std::string("plain login:  ") + step.shown + "\n")) << shown.out;
    fs::remove(authLog);
    ProcessResult r = Backup();
    EXPECT_RUN(r, 0);
    const bool sent = std::string(step.reportHas).empty();
    // The bool adds 1 only when this step is expected to send.
    mails += sent;
    EXPECT_EQ(MailsReceived(), mails);
    // The user must be in the auth log exactly when a mail is sent.
    EXPECT_EQ(fs::exists(authLog) && Has(ReadFileBytes(authLog), kMailUser), sent);
    if (!sent) {
      EXPECT_TRUE(Has(r.out, "Error: Confirmation e-mail not sent: ")) << r.out;
      EXPECT_TRUE(Has(r.out, step.reportHas)) << r.out;
      EXPECT_TRUE(Has(r.out, where)) << r.out;
    }
  }
  // Checks only that the key is present in config.dat, not its value.
  EXPECT_TRUE(Has(ReadFileBytes(data / "config.dat"), "EmailAllowPlainLogin=\"")) << "stored in config.dat";
  // Both flags at once is a conflict and must be rejected.
  EXPECT_NE(Cli({"settings", "email", "--allow-plain-login", "--no-allow-plain-login"}).exitCode, 0);
  ExpectSecretsOnlyInConfig({kMailPassword});
}

TEST_F(NetE2e, UnreachableMailServerGivesAReportLineAndTheRunStillSucceeds) {
  AddFileJob(media);
  // No server is started on the port from UnusedLocalPort, so the send fails.
  ASSERT_EQ(Cli({"settings", "email", "--server", "127.0.0.1", "--port", std::to_string(UnusedLocalPort()), "--from",
                 "a@x.org", "--to", "b@x.org", "--subject", "s", "--on", "--user", kMailUser, "--password-stdin"},
                std::string(kMailPassword) + "\n")
                .exitCode,
            0);
  ProcessResult r = Backup();
  // The failed mail still leaves exit code 0.
  EXPECT_RUN(r, 0);
  // Both lines must be present; their order is not checked here.
  const size_t ended = r.out.find("Backup Ended");
  const size_t error = r.out.find("Error: Confirmation e-mail not sent: ");
  ASSERT_NE(ended, std::string::npos) << r.out;
  ASSERT_NE(error, std::string::npos) << r.out;
  EXPECT_TRUE(Has(ReadFileBytes(data / "log.txt"), "Error: Confirmation e-mail not sent: "));
  ExpectSecretsOnlyInConfig({kMailPassword});
}

TEST_F(NetE2e, EmailSettingsRejectBadValuesAndNeverPrintThePassword) {
  // mail.example is never contacted, because these settings are only stored and shown.
  ASSERT_EQ(Cli({"settings", "email", "--server", "mail.example", "--port", "587", "--security", "STARTTLS", "--from",
                 "a@x.org", "--to", "b@x.org", "--user", kMailUser, "--password-stdin"},
                std::string(kMailPassword) + "\n")
                .exitCode,
            0);
  const std::string before = ReadFileBytes(data / "config.dat");
  // Each command must fail and leave config.dat byte for byte as it was. The third argument (the
  // flag) names the case.
  const struct {
    std::vector<std::string> args;
  } rejected[] = {
      {{"settings", "email", "--port", "0"}},
      {{"settings", "email", "--security", "ssl"}},
      {{"settings", "email", "--on", "--off"}},
      {{"settings", "email", "--subject", "two\nlines"}},
      {{"settings", "email", "--body-file", (tmp / "missing.txt").string()}},
      {{"settings", "email", "--to", "", "--on"}},
  };
  for (const auto& c : rejected) EXPECT_NE(Cli(c.args).exitCode, 0) << c.args[2];
  EXPECT_EQ(ReadFileBytes(data / "config.dat"), before);

  ProcessResult shown = Cli({"settings", "email"});
  EXPECT_RUN(shown, 0);
  // "starttls" is shown in lower case although "STARTTLS" was given, and the password shows only
  // as "stored".
  for (const char* part : {"mail.example", "587", "starttls", kMailUser, "password:     stored"})
    EXPECT_TRUE(Has(shown.out, part)) << part << " in\n" << shown.out;

  // Another login name drops the stored password.
  ASSERT_EQ(Cli({"settings", "email", "--user", "other"}).exitCode, 0);
  // Loads the model to see that the login change cleared the password, while security and port
  // kept their values.
  TManagerOptions options;
  options.DataDir = data;
  TBackupManager m(options);
  m.Load();
  EXPECT_EQ(m.EmailUser, "other");
  EXPECT_EQ(m.EmailPassword, "");
  EXPECT_EQ(m.EmailSecurity, "starttls");
  EXPECT_EQ(m.EmailPort, 587);
  ExpectSecretsOnlyInConfig({kMailPassword});
}

}  // namespace
}  // namespace qb::test
