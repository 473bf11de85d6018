// job add / job set / job schedule: define and change jobs in config.dat.
//
// Every command reads config.dat, checks all of its input, changes the model and
// saves once at the end; any failure before the save leaves config.dat as it was.

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <limits>
#include <sstream>
#include <optional>
#include <regex>

#include "cli/Commands.h"
#include "cli/JobText.h"
#include "model/BackupJob.h"
#include "model/BackupManager.h"
#include "model/MediaKey.h"
#include "model/Utils.h"
#include "platform/Platform.h"
#include "scheduler/Scheduler.h"

namespace qb::cli {

namespace {

// ---- the settings shared by "job add" and "job set" ----

struct JobOptions {
  // Made absolute by ApplyJobOptions before it is stored; left empty with `job set`, which keeps
  // the current media file.
  std::string media;
  // Given folders replace only the job's folder entries, and given files only its file entries.
  std::vector<std::string> folders;
  std::vector<std::string> files;
  std::vector<std::string> plugins;
  std::string compression;
  bool verify = false;
  std::string mediaHandle;
  std::string backupType;
  TRetentionPolicy keep;
  bool passwordStdin = false;
  bool encryptMedia = false;
  // The flag's value alone cannot tell "not given" from --no-encrypt-media, so ApplyJobOptions
  // asks this option's count().
  CLI::Option* encryptOpt = nullptr;
  bool rememberPassword = false;
  bool forgetPassword = false;
  // Destination and upload settings.
  std::string to;
  // The port is kept as text and checked by CheckFtpPort; an empty one is shown as 21 elsewhere.
  std::string ftpServer, ftpUser, ftpPort, ftpDir, ftpMode;
  bool ftpPasswordStdin = false;
  std::string proxy, proxyUser;
  bool proxyPasswordStdin = false;
  // Off-site copies.
  std::string remote, s3Endpoint, s3Region, sshKey, knownHosts, caFile;
  int32_t limitUpload = 0;
  // Exclude rules.
  std::vector<std::string> excludes;
  bool noExcludes = false;
  bool excludeNoBackup = false;
  bool excludeCaches = false;
  // Files below this size share the session's pack stream ("0"/"off": none do).
  std::string packSmall;
  std::string mailOn;
  // How restores treat existing files, and what the run's report lists.
  std::string replace;
  bool reportAllFiles = false, reportNotBackedUp = false, reportErrors = false, reportSummary = false;
  // job set: take the password off the job (the current one is asked for).
  bool noPassword = false;

  // AddJobSettingOptions sets each of these pointers. ApplyJobOptions calls count() on them to
  // change only the settings that were given, so it must not run before the options are added.
  CLI::Option* mediaOpt = nullptr;
  CLI::Option* foldersOpt = nullptr;
  CLI::Option* filesOpt = nullptr;
  CLI::Option* pluginsOpt = nullptr;
  CLI::Option* compressionOpt = nullptr;
  CLI::Option* verifyOpt = nullptr;
  CLI::Option* mediaHandleOpt = nullptr;
  CLI::Option* backupTypeOpt = nullptr;
  // The order is KeepLast, KeepDaily, KeepWeekly, KeepMonthly, KeepYearly. ApplyJobOptions pairs
  // the pointers by index with its `rules` and `given` arrays.
  std::array<CLI::Option*, 5> keepOpts{};
  CLI::Option *toOpt = nullptr, *ftpServerOpt = nullptr, *ftpUserOpt = nullptr, *ftpPortOpt = nullptr;
  CLI::Option *ftpDirOpt = nullptr, *ftpModeOpt = nullptr, *proxyOpt = nullptr, *proxyUserOpt = nullptr;
  CLI::Option *remoteOpt = nullptr, *s3EndpointOpt = nullptr, *s3RegionOpt = nullptr, *sshKeyOpt = nullptr;
  CLI::Option *knownHostsOpt = nullptr, *caFileOpt = nullptr, *limitUploadOpt = nullptr;
  CLI::Option *excludesOpt = nullptr, *excludeNoBackupOpt = nullptr, *excludeCachesOpt = nullptr;
  CLI::Option* packSmallOpt = nullptr;
  CLI::Option* mailOnOpt = nullptr;
  CLI::Option* replaceOpt = nullptr;
  CLI::Option *reportAllFilesOpt = nullptr, *reportNotBackedUpOpt = nullptr, *reportErrorsOpt = nullptr,
              *reportSummaryOpt = nullptr;
};

// Like every Check function here, it returns an empty string for valid text and the error message
// otherwise, as CLI::Validator expects.
std::string CheckExcludePattern(const std::string& text) {
  // A whitespace-only pattern is refused; valid patterns are stored trimmed.
  if (Trim(text).empty()) return "--exclude takes a pattern, not an empty text";
  return {};
}

std::string CheckFtpPort(const std::string& text) {
  int port = 0;
  // from_chars must use up the whole text. "21x" stops at 'x' and fails, and so do "0", "70000", a
  // leading space or '+'. A value too large for int gives an error code and fails too.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535) return {};
  return "--ftp-port takes a port number from 1 to 65535, not \"" + text + "\"";
}

std::string CheckRemote(const std::string& text) {
  const size_t sep = text.find("://");
  const std::string scheme = sep == std::string::npos ? std::string() : text.substr(0, sep);
  for (const char* known : {"sftp", "https", "http", "s3", "file", "ftp", "ftps"})
    if (scheme == known) return {};
  return "--remote takes an address such as sftp://host/folder, https://host/folder (WebDAV), s3://bucket/prefix, "
         "file:///folder, ftp://host or ftps://host, not \"" +
         text + "\"";
}

std::string CheckPackSmall(const std::string& text) {
  // The check runs in two steps so that a malformed size and a size over kMaxPackSmallFiles get
  // different messages.
  const std::optional<uint64_t> bytes = PackSizeFromText(text);
  if (!bytes)
    return "--pack-small takes a size in bytes, with K or M for KiB or MiB (4096, 64K, 1M), or 0 or off, not \"" +
           text + "\"";
  if (*bytes > static_cast<uint64_t>(kMaxPackSmallFiles))
    return "--pack-small takes at most 16M (" + std::to_string(kMaxPackSmallFiles) + " bytes), not \"" + text + "\"";
  return {};
}

std::string CheckMailOn(const std::string& text) {
  if (MailOnFromText(text)) return {};
  return "--mail-on takes failure, always, never or default, not \"" + text + "\"";
}

std::string CheckCompression(const std::string& text) {
  // The three short names select fixed compression types. Any other text must be a level name that
  // CompressionLevelFromName knows, and ApplyJobOptions later dereferences that result without
  // checking it again.
  if (text == "none" || text == "fast" || text == "max" || CompressionLevelFromName(text)) return {};
  return "--compression takes none, fast, max or a level name (clNone, clZLIBFastest, clZLIBNormal, "
         "clZLIBMax, clPPMFastest, clPPMNormal, clPPMMax, clBZIPFastest, clBZIPNormal, clBZIPMax), "
         "not \"" +
         text + "\"";
}

// `forSet`: the options only "job set" has (--no-password).
void AddJobSettingOptions(CLI::App* cmd, JobOptions& o, bool forSet) {
  // `job add` requires --media. `job set` keeps the current media file when it is left out.
  const bool mediaRequired = !forSet;
  o.mediaOpt = cmd->add_option("--media", o.media, "Media file the backups go to");
  if (mediaRequired) o.mediaOpt->required();
  o.foldersOpt = cmd->add_option("--folder", o.folders, "Folder to back up (repeatable)");
  o.filesOpt = cmd->add_option("--file", o.files, "File to back up (repeatable)");
  o.pluginsOpt = cmd->add_option("--plugin", o.plugins, "ID of a source plug-in to back up (repeatable)");
  o.compressionOpt =
      cmd->add_option("--compression", o.compression, "none, fast, max, or a custom level name (clZLIBFastest, ...)")
          ->check(CLI::Validator(CheckCompression, "none|fast|max|LEVEL"));
  // The negated name belongs to the same option: count() is non-zero for either spelling, so `job
  // set --no-verify` turns checking off.
  o.verifyOpt = cmd->add_flag("--verify,!--no-verify", o.verify, "Compare each file after writing it");
  o.mediaHandleOpt = cmd->add_option("--media-handle", o.mediaHandle, "How a run opens the media file")
                         ->check(CLI::IsMember({"append", "overwrite", "ask"}));
  o.backupTypeOpt = cmd->add_option("--backup-type", o.backupType, "Which files a backup takes")
                        ->check(CLI::IsMember({"normal", "incremental", "differential"}));
  // The braces keep this order, which ApplyJobOptions relies on.
  o.keepOpts = {
      cmd->add_option("--keep-last", o.keep.KeepLast, "Retention: keep the newest N sessions (0: rule off)"),
      cmd->add_option("--keep-daily", o.keep.KeepDaily, "Retention: the newest session of each of the last N days"),
      cmd->add_option("--keep-weekly", o.keep.KeepWeekly, "Retention: ... of each of the last N weeks"),
      cmd->add_option("--keep-monthly", o.keep.KeepMonthly, "Retention: ... of each of the last N months"),
      cmd->add_option("--keep-yearly", o.keep.KeepYearly, "Retention: ... of each of the last N years")};
  // Zero is allowed; the help text calls it "rule off".
  for (CLI::Option* keep : o.keepOpts) keep->check(CLI::NonNegativeNumber);
  auto* passwordStdin = cmd->add_flag("--password-stdin", o.passwordStdin,
                                      "Protect the job with a password read as one line from standard input "
                                      "(with --no-password: the job's current password)");
  auto* remember = cmd->add_flag("--remember-password", o.rememberPassword,
                                 "Keep the job's password (--password-stdin) in the desktop keyring, so that "
                                 "scheduled runs of a password-protected job can start");
  cmd->add_flag("--forget-password", o.forgetPassword, "Take the job's password out of the desktop keyring")
      ->excludes(remember);
  // The same option object covers both spellings, so excluding it below also excludes
  // --no-encrypt-media.
  o.encryptOpt = cmd->add_flag("--encrypt-media,!--no-encrypt-media", o.encryptMedia,
                               "Encrypt new media files with a key derived from the job's password (needs "
                               "--password-stdin when it changes)");
  // --no-password cannot be combined with any encryption flag. Turning encryption off therefore
  // takes a separate `job set`, which matches the refusal in ApplyJobOptions for an encrypting
  // job.
  if (forSet) {
    cmd->add_flag("--no-password", o.noPassword,
                  "Take the password off the job; asks for the current one (at the terminal, or one line "
                  "of standard input with --password-stdin)")
        ->excludes(remember)
        ->excludes(o.encryptOpt);
  }
  (void)passwordStdin;

  o.toOpt = cmd->add_option("--to", o.to, "Where the media file goes after a backup")
                ->check(CLI::IsMember({"file", "cd", "dvd", "ftp", "remote"}));
  o.ftpServerOpt =
      cmd->add_option("--ftp-server", o.ftpServer, "FTP server (host name or address; ftps:// selects FTP over TLS)");
  // --remote and --ftp-server both end up as the job's server name, so only one of them may be
  // given.
  o.remoteOpt = cmd->add_option("--remote", o.remote,
                                "Keep an off-site copy at ADDRESS after each backup (sets --to remote): "
                                "sftp://host/folder, https://host/folder (WebDAV), s3://bucket/prefix, "
                                "file:///folder; ftp:// and ftps:// upload the whole media file")
                    ->check(CLI::Validator(CheckRemote, "ADDRESS"))
                    ->excludes(o.ftpServerOpt);
  o.ftpUserOpt =
      cmd->add_option("--ftp-user,--remote-user", o.ftpUser, "User name on the server (S3: the access key ID)");
  // Both option names fill the same flag. Its line is read after the job password's line and
  // before the proxy's.
  cmd->add_flag("--ftp-password-stdin,--remote-password-stdin", o.ftpPasswordStdin,
                "Read the server's password (S3: the secret key) as one line from standard input (after the job "
                "password)");
  o.s3EndpointOpt = cmd->add_option("--s3-endpoint", o.s3Endpoint,
                                    "S3: http[s]://host[:port] of a self-hosted store (path-style requests); "
                                    "\"\" for AWS");
  o.s3RegionOpt = cmd->add_option("--s3-region", o.s3Region, "S3: the region (default us-east-1)");
  o.sshKeyOpt = cmd->add_option("--ssh-key", o.sshKey, "SFTP: log in with this private key file; \"\" for a password");
  o.knownHostsOpt = cmd->add_option("--known-hosts", o.knownHosts,
                                    "SFTP: the known_hosts file the server's key must be in (default "
                                    "~/.ssh/known_hosts)");
  o.caFileOpt = cmd->add_option("--ca-file", o.caFile,
                                "TLS: a PEM file of certificates to trust besides the system's (self-signed servers)");
  // The limit is given in KiB/s, from 0 to 1024*1024*1024; ApplyJobOptions stores it as given.
  o.limitUploadOpt =
      cmd->add_option("--limit-upload", o.limitUpload, "Send and fetch at most this many KiB/s (0: no limit)")
          ->check(CLI::Range(0, 1024 * 1024 * 1024));
  o.ftpPortOpt = cmd->add_option("--ftp-port", o.ftpPort, "Port of the FTP server (default 21)")
                     ->check(CLI::Validator(CheckFtpPort, "PORT"));
  o.ftpDirOpt = cmd->add_option("--ftp-dir", o.ftpDir, "Existing folder on the server the media file goes to");
  o.ftpModeOpt =
      cmd->add_option("--ftp-mode", o.ftpMode, "FTP connection mode")->check(CLI::IsMember({"active", "passive"}));
  // The value is trimmed when stored, and ProxyEnabled follows whether the result is non-empty.
  // Giving "" therefore clears the server and switches the proxy off.
  o.proxyOpt = cmd->add_option("--proxy", o.proxy, "Proxy HOST[:PORT] for the upload; \"\" switches it off");
  o.proxyUserOpt = cmd->add_option("--proxy-user", o.proxyUser, "User name on the proxy");
  cmd->add_flag("--proxy-password-stdin", o.proxyPasswordStdin,
                "Read the proxy password as one line from standard input (after the FTP password)");

  o.excludesOpt = cmd->add_option("--exclude", o.excludes,
                                  "Leave out what matches PATTERN (repeatable; replaces the job's list): "
                                  "*.tmp, node_modules/, build/out/*.o, **/cache/, ~/Downloads/")
                      ->check(CLI::Validator(CheckExcludePattern, "PATTERN"));
  // --no-excludes clears the list and --exclude replaces it, so the two cannot be given together.
  auto* noExcludes = cmd->add_flag("--no-excludes", o.noExcludes, "Clear the job's exclude patterns");
  noExcludes->excludes(o.excludesOpt);
  o.excludeNoBackupOpt = cmd->add_flag("--exclude-nobackup,!--no-exclude-nobackup", o.excludeNoBackup,
                                       "Leave out folders that hold a file named .nobackup");
  o.excludeCachesOpt = cmd->add_flag("--exclude-caches,!--no-exclude-caches", o.excludeCaches,
                                     "Leave out cache folders tagged with a CACHEDIR.TAG file");
  o.packSmallOpt = cmd->add_option("--pack-small", o.packSmall,
                                   "Store files smaller than SIZE bytes (K: KiB, M: MiB; at most 16M) one after "
                                   "another in a pack file of each session; other readers of the media see the "
                                   "pack as one file. 0 or off: every file on its own (the default)")
                       ->check(CLI::Validator(CheckPackSmall, "SIZE"));
  o.mailOnOpt = cmd->add_option("--mail-on", o.mailOn,
                                "When the confirmation e-mail goes out after a backup: failure (only after "
                                "a run with errors), always, never, or default (as \"settings email\" says)")
                    ->check(CLI::Validator(CheckMailOn, "failure|always|never|default"));
  o.replaceOpt = cmd->add_option("--replace", o.replace,
                                 "How the job's restores treat files that exist: never (replace none), "
                                 "older (replace older files), always")
                     ->check(CLI::IsMember({"never", "older", "always"}));
  o.reportAllFilesOpt = cmd->add_flag("--report-all-files,!--no-report-all-files", o.reportAllFiles,
                                      "The run's report lists every file backed up");
  o.reportNotBackedUpOpt = cmd->add_flag("--report-not-backed-up,!--no-report-not-backed-up", o.reportNotBackedUp,
                                         "The run's report lists the files that were not backed up");
  o.reportErrorsOpt =
      cmd->add_flag("--report-errors,!--no-report-errors", o.reportErrors, "The run's report lists the errors");
  o.reportSummaryOpt = cmd->add_flag("--report-summary,!--no-report-summary", o.reportSummary,
                                     "The desktop program shows the report when a run ends");
}

// Both "ftp" and "remote" become btFTP; the server text tells the two apart. Any other text falls
// back to btFile, although IsMember already limits the input.
TBackupTo BackupToFromText(const std::string& text) {
  if (text == "cd") return TBackupTo::btCD;
  if (text == "dvd") return TBackupTo::btDVD;
  if (text == "ftp" || text == "remote") return TBackupTo::btFTP;
  return TBackupTo::btFile;
}

// Paths are kept absolute: the daemon and later runs start from other folders.
std::string AbsolutePath(const std::string& text) {
  // An empty path is refused first, before it can reach std::filesystem::absolute.
  if (text.empty()) throw CommandError("An empty path was given.", kUsage);
  // A relative path is resolved against the current folder and normalized lexically, without
  // touching the disk. The loop below then strips trailing slashes except a lone "/"; for example
  // "/data/x/" becomes "/data/x".
  std::filesystem::path p = std::filesystem::absolute(text).lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Unlike ReadSecretLine, an empty line is refused here. This reader is used only for a new job
// password.
std::string ReadPasswordLine() {
  std::string line;
  // Only a read that yields nothing throws. A last line without a newline still counts, because
  // end of file alone does not make getline fail.
  if (!std::getline(std::cin, line) && line.empty())
    throw CommandError("--password-stdin: no password on standard input.");
  // A CRLF line ending leaves '\r' behind, which must not become part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) throw CommandError("--password-stdin: the password is empty.");
  return line;
}

// The job's current password, typed at the terminal without echo.
std::string PromptCurrentPassword(const TCustomBackupJob& job) {
  std::string typed;
  // ReadTerminalSecret reporting false, for example without a terminal, turns into a usage error
  // that points to --password-stdin.
  if (!platform::ReadTerminalSecret("Current password of the job \"" + job.Name + "\": ", typed))
    throw CommandError(
        "--no-password needs the job's current password: type it at a terminal or give it "
        "with --password-stdin.",
        kUsage);
  return typed;
}

std::string InstalledPluginList(const TBackupManager& manager) {
  // The text starts with a space because it is appended directly after the error sentence.
  if (manager.Plugins.empty()) return " No plug-ins are installed.";
  std::string text = " Installed plug-ins:";
  for (const auto* plugin : manager.Plugins) text += "\n  " + plugin->ID + "  " + plugin->Name;
  return text;
}

// Checks every given value against the manager, then changes the job. Throws
// before touching the job when something is wrong.
void ApplyJobOptions(TBackupManager& manager, TCustomBackupJob& job, const JobOptions& o) {
  // All plug-in IDs are resolved first, so an unknown one throws before the job changes.
  std::vector<TCustomPlugin*> plugins;
  for (const auto& id : o.plugins) {
    TCustomPlugin* plugin = manager.FindPlugin(id);
    if (!plugin) throw CommandError("The plug-in " + id + " is not installed." + InstalledPluginList(manager));
    plugins.push_back(plugin);
  }
  std::string media;
  // Paths are made absolute before anything is written to the job; an empty one throws a usage
  // error here.
  if (o.mediaOpt->count()) media = AbsolutePath(o.media);
  std::vector<std::string> folders, files;
  for (const auto& f : o.folders) folders.push_back(AbsolutePath(f));
  for (const auto& f : o.files) files.push_back(AbsolutePath(f));
  // The check text of the password follows the encryption setting: a verifier
  // for a job that encrypts its media, the MD5 text otherwise. Either change
  // needs the password itself.
  const bool encrypt = o.encryptOpt->count() ? o.encryptMedia : job.EncryptMedia;
  // Turning encryption on or off changes the form of the stored PasswordText, so the password
  // itself is needed.
  if (o.encryptOpt->count() && encrypt != job.EncryptMedia && !o.passwordStdin)
    throw CommandError(std::string(encrypt ? "--encrypt-media" : "--no-encrypt-media") +
                           " needs the job's password: give it with --password-stdin.",
                       kUsage);
  if (o.rememberPassword && !o.passwordStdin)
    throw CommandError("--remember-password needs the job's password: give it with --password-stdin.", kUsage);
  std::string passwordText, password;
  // The guard is bound before `password` gets a value. The secret is then wiped on every exit,
  // including each throw below.
  struct Wipe {
    std::string& secret;
    ~Wipe() { WipeSecret(secret); }
  } wipe{password};
  // --no-password on a job that has no password drops nothing. Its stdin line, if one was given,
  // is still read in the next branch.
  const bool dropPassword = o.noPassword && job.Password;
  if (dropPassword) {
    // The key of an encrypted job's media files comes from its password: without
    // one, its next runs could neither write nor read them.
    if (job.EncryptMedia)
      throw CommandError(
          "The job encrypts its media files with its password, so the password stays. Switch "
          "that off first (job set JOB --no-encrypt-media --password-stdin); media files "
          "encrypted before still need the password to be read.");
    // ReadSecretLine accepts an empty line, which then simply fails the match. The job keeps its
    // password when this throws.
    password = o.passwordStdin ? ReadSecretLine("--password-stdin") : PromptCurrentPassword(job);
    if (!JobPasswordMatches(job.PasswordText, password))
      throw CommandError("That is not the job's password; the job keeps it.");
  } else if (o.noPassword && o.passwordStdin) {
    // The line is the job's, also when it has no password: the FTP and proxy lines follow it.
    password = ReadSecretLine("--password-stdin");
  } else if (o.passwordStdin) {
    password = ReadPasswordLine();
    if (encrypt && password.empty())
      throw CommandError("An encrypted media file needs a password that is not empty.", kUsage);
    // The check text follows the resulting encryption setting, so a job that turns encryption on
    // in the same call gets the verifier form.
    passwordText = JobPasswordText(password, encrypt);
  }
  // Several passwords on standard input come one line each: job, FTP, proxy.
  std::string ftpPassword, proxyPassword;
  // The reads happen in a fixed order: job, FTP, proxy. An empty line is stored as an empty FTP or
  // proxy password.
  if (o.ftpPasswordStdin) ftpPassword = ReadSecretLine("--ftp-password-stdin");
  if (o.proxyPasswordStdin) proxyPassword = ReadSecretLine("--proxy-password-stdin");
  const TBackupTo backupTo = o.toOpt->count()       ? BackupToFromText(o.to)
                             : o.remoteOpt->count() ? TBackupTo::btFTP
                                                    : job.BackupTo;
  const std::string ftpServer = o.ftpServerOpt->count() ? Trim(o.ftpServer)
                                : o.remoteOpt->count()  ? Trim(o.remote)
                                                        : job.FTPServerName;
  // This check also covers a job that already uploads but whose server name is empty.
  if (backupTo == TBackupTo::btFTP && ftpServer.empty())
    throw CommandError("A job that goes to a server needs --remote or --ftp-server.", kUsage);

  if (o.mediaOpt->count()) job.MediaFileName = media;
  // Given folders replace the job's folder entries, given files its file entries;
  // the other kind stays as it was.
  auto replaceEntries = [&job](uint8_t type, const std::vector<std::string>& paths) {
    std::erase_if(job.UserFolders, [type](const auto& e) { return e->Type == type; });
    for (const auto& p : paths) type == 0 ? job.AddUserFolder(p) : job.AddUserFile(p);
  };
  if (o.foldersOpt->count()) replaceEntries(0, folders);
  if (o.filesOpt->count()) replaceEntries(1, files);
  if (o.pluginsOpt->count()) {
    job.ClearPlugins();
    for (auto* plugin : plugins) job.AddPlugin(plugin);
  }
  if (o.compressionOpt->count()) {
    if (o.compression == "none") {
      job.CompressionType = TCompressionType::ctNoCompress;
    } else if (o.compression == "fast") {
      job.CompressionType = TCompressionType::ctFastCompress;
    } else if (o.compression == "max") {
      job.CompressionType = TCompressionType::ctMaximizeCompression;
    } else {
      job.CompressionType = TCompressionType::ctCustom;
      job.CustomCompressionLevel = *CompressionLevelFromName(o.compression);
    }
  }
  if (o.verifyOpt->count()) job.VerifyBackupAccuracy = o.verify;
  if (o.mediaHandleOpt->count()) job.MediaHandle = *MediaHandleFromText(o.mediaHandle);
  if (o.backupTypeOpt->count()) job.BackupType = *BackupTypeFromText(o.backupType);
  // Each rule given replaces that rule; the policy applies after every run.
  int32_t* rules[] = {&job.Retention.KeepLast, &job.Retention.KeepDaily, &job.Retention.KeepWeekly,
                      &job.Retention.KeepMonthly, &job.Retention.KeepYearly};
  const int32_t given[] = {o.keep.KeepLast, o.keep.KeepDaily, o.keep.KeepWeekly, o.keep.KeepMonthly, o.keep.KeepYearly};
  for (size_t i = 0; i < o.keepOpts.size(); ++i)
    if (o.keepOpts[i]->count()) *rules[i] = given[i];
  // Password and PasswordText are always changed together, so the flag and the check text stay
  // consistent.
  if (o.noPassword) {
    job.Password = false;
    job.PasswordText.clear();
  } else if (o.passwordStdin) {
    job.Password = true;
    job.PasswordText = passwordText;
  }
  // The encryption and destination settings are always written; when not given they equal the
  // current values computed above.
  job.EncryptMedia = encrypt;
  job.BackupTo = backupTo;
  job.FTPServerName = ftpServer;
  if (o.ftpUserOpt->count()) job.FTPUserName = o.ftpUser;
  if (o.ftpPasswordStdin) job.FTPPassword = ftpPassword;
  if (o.ftpPortOpt->count()) job.FTPPort = o.ftpPort;
  if (o.ftpDirOpt->count()) job.FTPDirectory = o.ftpDir;
  // The stored connection type: 0 uploads in passive mode, 1 in active mode.
  if (o.ftpModeOpt->count()) job.FTPConnectionType = o.ftpMode == "active" ? 1 : 0;
  if (o.proxyOpt->count()) {
    job.ProxyServerName = Trim(o.proxy);
    job.ProxyEnabled = !job.ProxyServerName.empty();
  }
  if (o.proxyUserOpt->count()) job.ProxyUserName = o.proxyUser;
  if (o.proxyPasswordStdin) job.ProxyPassword = proxyPassword;
  if (o.s3EndpointOpt->count()) job.RemoteEndpoint = Trim(o.s3Endpoint);
  if (o.s3RegionOpt->count()) job.RemoteRegion = Trim(o.s3Region);
  if (o.sshKeyOpt->count()) job.RemoteKeyFile = o.sshKey;
  if (o.knownHostsOpt->count()) job.RemoteKnownHosts = o.knownHosts;
  if (o.caFileOpt->count()) job.RemoteCaFile = o.caFile;
  if (o.limitUploadOpt->count()) job.UploadLimitKiB = o.limitUpload;
  // --no-excludes and --exclude exclude each other, so only one of these two clearings happens.
  if (o.noExcludes) job.ExcludePatterns.clear();
  if (o.excludesOpt->count()) {
    job.ExcludePatterns.clear();
    for (const auto& pattern : o.excludes) job.ExcludePatterns.push_back(Trim(pattern));
  }
  if (o.excludeNoBackupOpt->count()) job.ExcludeNoBackupFile = o.excludeNoBackup;
  if (o.excludeCachesOpt->count()) job.ExcludeCacheTags = o.excludeCaches;
  // CheckPackSmall has already accepted this text, so the optional has a value and is at most
  // kMaxPackSmallFiles.
  if (o.packSmallOpt->count()) job.PackSmallFiles = static_cast<int32_t>(*PackSizeFromText(o.packSmall));
  if (o.mailOnOpt->count()) job.MailOn = *MailOnFromText(o.mailOn);
  if (o.replaceOpt->count()) job.RestoreType = *RestoreTypeFromText(o.replace);
  if (o.reportAllFilesOpt->count()) job.ReportListAllFiles = o.reportAllFiles;
  if (o.reportNotBackedUpOpt->count()) job.ReportListFilesNotBackedUp = o.reportNotBackedUp;
  if (o.reportErrorsOpt->count()) job.ReportListErrors = o.reportErrors;
  if (o.reportSummaryOpt->count()) job.ReportShowSummary = o.reportSummary;
  // --remember-password requires --password-stdin and excludes --no-password, so `password` here
  // is the new job password that was just read.
  if (o.rememberPassword) manager.RememberJobPassword(job.ID, password);
  // A password taken off the job goes from the keyring too.
  if (o.forgetPassword || dropPassword) manager.ForgetJobPassword(job.ID);
}

int AddJob(const GlobalOptions& global, const std::string& name, const JobOptions& o) {
  // The name is checked before the lock is taken or config is read. Duplicate names are matched
  // exactly, case included.
  if (Trim(name).empty()) throw CommandError("The job name is empty.", kUsage);
  ConfigFileLock lock(global);
  auto manager = OpenManager(global);
  for (const auto& job : manager->Jobs)
    if (job->Name == name) throw CommandError("A job named \"" + name + "\" exists already (" + job->ID + ").");
  // Built apart and added only when every value is accepted.
  auto job = std::make_unique<TBackupJob>(manager->Clock());
  job->Manager = manager.get();
  job->Name = name;
  ApplyJobOptions(*manager, *job, o);
  TCustomBackupJob* added = manager->AddJob(std::move(job));
  manager->Save();
  // The new job's ID goes to standard output so that scripts can capture it.
  std::cout << added->ID << "\n";
  return kOk;
}

int SetJob(const GlobalOptions& global, const std::string& nameOrId, const JobOptions& o) {
  ConfigFileLock lock(global);
  auto manager = OpenManager(global);
  TCustomBackupJob& job = ResolveJob(*manager, nameOrId);
  // The resolved job is changed in place. If ApplyJobOptions throws, Save is skipped and
  // config.dat keeps its old contents.
  ApplyJobOptions(*manager, job, o);
  manager->Save();
  return kOk;
}

// ---- job schedule ----

struct ScheduleOptions {
  bool off = false;
  std::string once, hourly, daily, weekly, monthly;
  // The defaults of 1 mean every day, every week and the first of the month when --days, --weeks
  // or --day is left out.
  int every = 0, days = 1, weeks = 1, day = 1;
  std::string on, nth, weekday, months;

  // ScheduleJob uses these pointers' count() to find which kind, and which monthly form, was
  // given.
  CLI::Option *onceOpt, *everyOpt, *hourlyOpt, *dailyOpt, *weeklyOpt, *monthlyOpt;
  CLI::Option *dayOpt, *nthOpt;
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "H:MM" or "HH:MM" with hours up to maxHours; nullopt when it is not that.
std::optional<std::pair<int, int>> ParseHoursMinutes(const std::string& text, int maxHours) {
  // The hours have one to three digits and the minutes exactly two. "7:05" gives (7, 5); "24:00"
  // with maxHours 23 and "1:5" give nullopt.
  static const std::regex form(R"((\d{1,3}):(\d{2}))");
  std::smatch m;
  if (!std::regex_match(text, m, form)) return std::nullopt;
  int h = std::stoi(m[1]), min = std::stoi(m[2]);
  if (h > maxHours || min > 59) return std::nullopt;
  return std::pair{h, min};
}

std::string CheckTimeOfDay(const std::string& text) {
  return ParseHoursMinutes(text, 23) ? std::string{} : "\"" + text + "\" is not a time of day (HH:MM, 00:00 to 23:59)";
}

// The text must already have passed CheckTimeOfDay, because the result is dereferenced without a
// check.
TDateTime TimeOfDay(const std::string& text) {
  auto hm = ParseHoursMinutes(text, 23);
  return EncodeTime(hm->first, hm->second, 0);
}

std::optional<TDateTime> ParseOnceDate(const std::string& text) {
  // The date and time may be separated by a space or a 'T', and the seconds are optional,
  // defaulting to 0.
  static const std::regex form(R"((\d{4})-(\d{2})-(\d{2})[ T](\d{1,2}):(\d{2})(?::(\d{2}))?)");
  std::smatch m;
  if (!std::regex_match(text, m, form)) return std::nullopt;
  auto date = TryEncodeDate(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]));
  auto time = TryEncodeTime(std::stoi(m[4]), std::stoi(m[5]), m[6].matched ? std::stoi(m[6]) : 0);
  // A well-formed text with an impossible value, such as month 13 or hour 25, is refused when
  // either TryEncode call yields nothing.
  if (!date || !time) return std::nullopt;
  return *date + *time;
}

std::string CheckOnceDate(const std::string& text) {
  return ParseOnceDate(text) ? std::string{} : "\"" + text + "\" is not a date and time (\"YYYY-MM-DD HH:MM\")";
}

// Index in `names` (matched by their first three letters, any case) of each item
// of a comma list; nullopt when an item is unknown or the list is empty.
std::optional<std::vector<int>> ParseNameList(const std::string& text, const std::vector<std::string>& names) {
  // For example, "Mon, thu" gives "mon" and "thu" after lowering and trimming, which are indexes 0
  // and 3 in kWeekdays. "mon,,tue" fails on the empty item, and an empty text fails because it
  // gives no items.
  std::vector<int> result;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, ',')) {
    item = Lower(Trim(item));
    auto it = std::find_if(names.begin(), names.end(),
                           [&](const std::string& n) { return item == n.substr(0, 3) || item == n; });
    if (it == names.end()) return std::nullopt;
    result.push_back(static_cast<int>(it - names.begin()));
  }
  if (result.empty()) return std::nullopt;
  return result;
}

// Monday is index 0. ScheduleJob uses these indexes directly for WeeklyDays and adds 1 for
// MonthlyDayOf.
const std::vector<std::string> kWeekdays{"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
const std::vector<std::string> kMonths{"january", "february", "march",     "april",   "may",      "june",
                                       "july",    "august",   "september", "october", "november", "december"};
// "last" is index 4, so it is stored as MonthlyDayIndexOf 5.
const std::vector<std::string> kNth{"first", "second", "third", "fourth", "last"};

CLI::Validator ListValidator(const std::vector<std::string>& names, const std::string& what) {
  return CLI::Validator(
      [&names, what](const std::string& text) {
        return ParseNameList(text, names) ? std::string{} : "\"" + text + "\" is not a list of " + what;
      },
      what);
}

void AddScheduleOptions(CLI::App* cmd, ScheduleOptions& s) {
  // With require_option(1), exactly one of these flags or options must be given.
  auto* kind = cmd->add_option_group("schedule kind");
  kind->add_flag("--off", s.off, "Switch the schedule off (its settings are kept)");
  s.onceOpt = kind->add_option("--once", s.once, "Run once after this local date and time")
                  ->check(CLI::Validator(CheckOnceDate, "\"YYYY-MM-DD HH:MM\""));
  s.everyOpt = kind->add_option("--every", s.every, "Run every MIN minutes")
                   ->check(CLI::Range(1, std::numeric_limits<int32_t>::max()));
  s.hourlyOpt = kind->add_option("--hourly", s.hourly, "Run every H hours and MM minutes")
                    ->check(CLI::Validator(
                        [](const std::string& t) {
                          auto hm = ParseHoursMinutes(t, 100);
                          // Up to 100 hours are allowed, but 0:00 is refused because an interval
                          // of zero would never advance.
                          return hm && (hm->first || hm->second)
                                     ? std::string{}
                                     : "\"" + t + "\" is not an interval H:MM (0:01 to 100:59)";
                        },
                        "H:MM"));
  s.dailyOpt = kind->add_option("--daily", s.daily, "Run every N days at or after HH:MM")
                   ->check(CLI::Validator(CheckTimeOfDay, "HH:MM"));
  s.weeklyOpt = kind->add_option("--weekly", s.weekly, "Run on the --on weekdays at or after HH:MM")
                    ->check(CLI::Validator(CheckTimeOfDay, "HH:MM"));
  s.monthlyOpt = kind->add_option("--monthly", s.monthly, "Run once a month at or after HH:MM")
                     ->check(CLI::Validator(CheckTimeOfDay, "HH:MM"));
  kind->require_option(1);

  // Each helper option requires its kind. --weekly and --on require each other, --nth excludes
  // --day, and --nth needs both --weekday and --months.
  cmd->add_option("--days", s.days, "--daily: every N days (default 1)")->check(CLI::Range(1, 100))->needs(s.dailyOpt);
  auto* on = cmd->add_option("--on", s.on, "--weekly: weekdays, e.g. mon,thu")
                 ->check(ListValidator(kWeekdays, "weekdays (mon,tue,wed,thu,fri,sat,sun)"))
                 ->needs(s.weeklyOpt);
  s.weeklyOpt->needs(on);
  cmd->add_option("--weeks", s.weeks, "--weekly: every N weeks (default 1)")
      ->check(CLI::Range(1, 100))
      ->needs(s.weeklyOpt);
  s.dayOpt =
      cmd->add_option("--day", s.day, "--monthly: day of the month")->check(CLI::Range(1, 31))->needs(s.monthlyOpt);
  s.nthOpt = cmd->add_option("--nth", s.nth, "--monthly: week of the month")
                 ->check(CLI::IsMember(kNth))
                 ->needs(s.monthlyOpt)
                 ->excludes(s.dayOpt);
  auto* weekday =
      cmd->add_option("--weekday", s.weekday, "--nth: the weekday (mon..sun)")
          ->check(CLI::Validator(
              [](const std::string& t) {
                auto list = ParseNameList(t, kWeekdays);
                // Exactly one weekday is accepted, because ScheduleJob takes only the first entry
                // of the list.
                return list && list->size() == 1 ? std::string{} : "\"" + t + "\" is not one weekday (mon..sun)";
              },
              "mon..sun"))
          ->needs(s.nthOpt);
  auto* months = cmd->add_option("--months", s.months, "--nth: months, e.g. jan,jul")
                     ->check(ListValidator(kMonths, "months (jan,feb,...,dec)"))
                     ->needs(s.nthOpt);
  s.nthOpt->needs(weekday)->needs(months);
}

int ScheduleJob(const GlobalOptions& global, const std::string& nameOrId, const ScheduleOptions& s) {
  // "--monthly needs --day or --nth" cannot be stated with needs(), so it is checked here, before
  // the lock and the config are touched.
  if (s.monthlyOpt->count() && !s.dayOpt->count() && !s.nthOpt->count())
    throw CommandError("--monthly needs --day N or --nth with --weekday and --months.", kUsage);
  ConfigFileLock lock(global);
  auto manager = OpenManager(global);
  TCustomBackupJob& job = ResolveJob(*manager, nameOrId);
  TScheduler& sched = job.Scheduler();
  // --off only disables the scheduler; its interval settings stay stored for a later switch back
  // on.
  if (s.off) {
    sched.SetEnabled(false);
    manager->Save();
    return kOk;
  }
  if (s.onceOpt->count()) {
    sched.Interval = TScheduleInterval::siOnce;
    sched.OnceDate = *ParseOnceDate(s.once);
    // A time already passed only prints a note; the schedule is still stored and enabled.
    if (sched.OnceDate <= manager->Clock().Now())
      std::cerr << "Note: " << s.once << " has passed; this schedule will not run.\n";
  } else if (s.everyOpt->count()) {
    sched.Interval = TScheduleInterval::siEvery;
    sched.EveryMinutes = s.every;
  } else if (s.hourlyOpt->count()) {
    // This text already passed the --hourly validator, so the dereference has a value.
    auto hm = ParseHoursMinutes(s.hourly, 100);
    sched.Interval = TScheduleInterval::siHourly;
    sched.HourlyHours = hm->first;
    sched.HourlyMinutes = hm->second;
  } else if (s.dailyOpt->count()) {
    sched.Interval = TScheduleInterval::siDaily;
    sched.DailyHour = TimeOfDay(s.daily);
    sched.DailyDays = s.days;
  } else if (s.weeklyOpt->count()) {
    sched.Interval = TScheduleInterval::siWeekly;
    sched.WeeklyHour = TimeOfDay(s.weekly);
    sched.WeeklyWeeks = s.weeks;
    // The weekday set is cleared first, so the listed days replace the old set rather than adding
    // to it.
    sched.WeeklyDays.fill(false);
    const std::vector<int> days = *ParseNameList(s.on, kWeekdays);
    for (int d : days) sched.WeeklyDays[d] = true;
  } else if (s.monthlyOpt->count()) {
    sched.Interval = TScheduleInterval::siMonthly;
    sched.MonthlyHour = TimeOfDay(s.monthly);
    if (s.dayOpt->count()) {
      sched.MonthlyAtDay = true;
      sched.MonthlyDay = s.day;
    } else {
      sched.MonthlyAtDay = false;
      auto nth = std::find(kNth.begin(), kNth.end(), s.nth);
      // The position in kNth plus 1 is stored: "second" becomes 2 and "last" becomes 5.
      sched.MonthlyDayIndexOf = static_cast<int32_t>(nth - kNth.begin()) + 1;
      // The single weekday is stored counting from 1, so "fri" (index 4) becomes 5.
      sched.MonthlyDayOf = ParseNameList(s.weekday, kWeekdays)->front() + 1;
      // The month set is cleared, then months are flagged by their index in kMonths from 0, so
      // "jan,jul" sets entries 0 and 6.
      sched.MonthlyMonths.fill(false);
      const std::vector<int> months = *ParseNameList(s.months, kMonths);
      for (int m : months) sched.MonthlyMonths[m] = true;
    }
  }
  // Switching on from off restarts the counting; an enabled schedule keeps its
  // last run, as the desktop program's Options page does.
  sched.SetEnabled(true);
  manager->Save();
  return kOk;
}

}  // namespace

void AddJobCommands(CLI::App& app, const GlobalOptions& global, int& exitCode) {
  // Each subcommand's parsed values live in shared_ptr objects captured by its callback, because
  // the callbacks run after this function has returned.
  auto* job = app.add_subcommand("job", "Define and change backup jobs");
  job->require_subcommand(1);

  auto* add = job->add_subcommand("add", "Add a backup job");
  auto addName = std::make_shared<std::string>();
  auto addOpts = std::make_shared<JobOptions>();
  add->add_option("NAME", *addName, "Name of the new job")->required();
  AddJobSettingOptions(add, *addOpts, /*forSet=*/false);
  add->callback([&global, &exitCode, addName, addOpts] {
    exitCode = RunCommand([&] { return AddJob(global, *addName, *addOpts); });
  });

  auto* set = job->add_subcommand("set", "Change the given settings of a job");
  auto setName = std::make_shared<std::string>();
  auto setOpts = std::make_shared<JobOptions>();
  set->add_option("JOB", *setName, "Name or ID of the job")->required();
  AddJobSettingOptions(set, *setOpts, /*forSet=*/true);
  set->callback([&global, &exitCode, setName, setOpts] {
    exitCode = RunCommand([&] { return SetJob(global, *setName, *setOpts); });
  });

  auto* show = job->add_subcommand("show", "Print a job's settings");
  auto showName = std::make_shared<std::string>();
  auto showJson = std::make_shared<bool>(false);
  show->add_option("JOB", *showName, "Name or ID of the job")->required();
  show->add_flag("--json", *showJson, "Print the job as a JSON object (as jobs --json does)");
  show->callback([&global, &exitCode, showName, showJson] {
    exitCode = RunCommand([&] { return ShowJob(global, *showName, *showJson); });
  });

  auto* schedule = job->add_subcommand("schedule", "Set or switch off a job's schedule");
  auto schedName = std::make_shared<std::string>();
  auto schedOpts = std::make_shared<ScheduleOptions>();
  schedule->add_option("JOB", *schedName, "Name or ID of the job")->required();
  AddScheduleOptions(schedule, *schedOpts);
  schedule->callback([&global, &exitCode, schedName, schedOpts] {
    exitCode = RunCommand([&] { return ScheduleJob(global, *schedName, *schedOpts); });
  });
}

// A password given with a --...-stdin option: one line of standard input; an empty line means no password.
std::string ReadSecretLine(const char* option) {
  // Unlike ReadPasswordLine, an empty line is accepted and returned as empty. Only standard input
  // that yields nothing at all throws.
  std::string line;
  if (!std::getline(std::cin, line) && line.empty())
    throw CommandError(std::string(option) + ": no password on standard input.");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace qb::cli
