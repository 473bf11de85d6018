// The job's media file kept in shape: `forget JOB` takes the sessions a retention
// policy does not keep out of the media file and out of the job; `reencrypt JOB`
// writes the media file anew encrypted with the job's password.

#include <algorithm>
#include <iostream>
#include <memory>
#include <set>

#include "cli/Commands.h"
#include "engine/Retention.h"
#include "engine/media/BackupMedia.h"
#include "model/BackupManager.h"
#include "model/BackupSession.h"
#include "model/MediaKey.h"
#include "model/Messages.h"
#include "model/Utils.h"

namespace qb::cli {

namespace {

// Implements the `forget` and `reencrypt` subcommands. Each takes the config file lock, opens the
// manager, installs the media factory and resolves the job before it touches the media file.
// RunForget collects the job's sessions that live in its current media file and lets
// DecideRetention mark each one kept or forgotten. It prints that listing and, outside a dry run,
// deletes the forgotten sessions from the media, closes it, removes them from the job, saves and
// then compacts. RunReencrypt needs an encrypting job and its password from standard input, then
// rewrites the media file. The parsed arguments sit in shared_ptr objects that the CLI callbacks
// capture, so they outlive the registration functions.
struct ForgetArgs {
  std::string jobRef;
  TRetentionPolicy policy;
  bool dryRun = false;
  bool passwordStdin = false;
};

// The job's password from standard input, checked against the job.
std::string ReadJobPassword(const TCustomBackupJob& job) {
  // A job without a password fails the same way as a wrong line. The line is wiped before the
  // throw because the caller never receives it.
  std::string line = ReadSecretLine("--password-stdin");
  if (!job.Password || !JobPasswordMatches(job.PasswordText, line)) {
    WipeSecret(line);
    throw CommandError(msg::InvalidPassword);
  }
  // The caller gets the secret itself and must wipe it; both callers do so right after handing it
  // to the media.
  return line;
}

int RunForget(const GlobalOptions& global, const ForgetArgs& args) {
  ConfigFileLock lock(global);
  auto manager = OpenManager(global);
  InstallBackupMediaFactory();
  TCustomBackupJob& job = ResolveJob(*manager, args.jobRef);
  // When no --keep option changed args.policy, it is Empty() and the job's stored policy applies.
  // If both are empty, the command stops before any media file is opened.
  const TRetentionPolicy policy = args.policy.Empty() ? job.Retention : args.policy;
  if (policy.Empty())
    throw CommandError("The job \"" + job.Name +
                       "\" has no retention policy: give --keep-last, --keep-daily, "
                       "--keep-weekly, --keep-monthly or --keep-yearly.");

  // The sessions in the job's media file; sessions recorded in other files stay.
  std::vector<TSessionSnapshot> sessions;
  // SessionMediaFile resolves each session's recorded file name against the job's current one.
  // Only sessions whose result names the same file, by SamePathName, are candidates; the others
  // are never forgotten here.
  for (const auto& s : job.Sessions)
    if (platform::SamePathName(SessionMediaFile(s->MediaFileName, job.MediaFileName), job.MediaFileName))
      sessions.push_back({s.get(), s->ID, s->MediaFileName, s->Date, s->BackupType, {}});
  // Returning here never opens the media, so a missing media file is not an error when the job has
  // no sessions in it.
  if (sessions.empty()) {
    std::cout << "Nothing to forget.\n";
    return kOk;
  }
  TBackupMedia media(manager.get(), job.MediaFileName);
  if (args.passwordStdin) {
    std::string password = ReadJobPassword(job);
    // The password is handed over before any open and wiped immediately afterwards, so only the
    // media holds it from here on.
    media.UseJobPassword(password, false);
    WipeSecret(password);
  }
  // Only the address of `self` matters: it is the owner token that every Open, Release, Close and
  // DeleteSession call passes.
  const int self = 0;
  // The guard releases and closes the media on every way out, including exceptions. It swallows
  // errors because a destructor that throws during unwinding would terminate the program.
  struct CloseAtEnd {
    TBackupMedia& media;
    const void* owner;
    ~CloseAtEnd() {
      try {
        media.Release(owner);
        media.Close(owner);
      } catch (...) {
      }
    }
  } closeAtEnd{media, &self};
  if (!media.MediaExists()) throw CommandError(job.MediaFileName + ": the media file does not exist");
  // A dry run opens the file for scanning only; a real run opens it for append because it deletes
  // sessions. The open runs as a callback of WaitWhileMediaInUse.
  WaitWhileMediaInUse(global, [&] {
    if (!media.Open(&self, job.GetCompressionLevel(),
                    args.dryRun ? TMediaHandle::mhOpenForScan : TMediaHandle::mhAppend))
      throw CommandError(job.MediaFileName + ": cannot be opened");
  });

  // DecideRetention reads the already opened media through the same owner token. Kept decisions
  // carry a Why text, which the listing prints after the date.
  const std::vector<TRetentionDecision> decisions = DecideRetention(media, &self, sessions, policy);
  // A set drops duplicate IDs and makes the deletions run in ID order.
  std::set<std::string> forget;
  for (const TRetentionDecision& d : decisions) {
    std::cout << (d.Keep ? "keep   " : "forget ") << d.ID << "  " << DateTimeToText(d.Date);
    if (d.Keep) std::cout << "  (" << d.Why << ")";
    std::cout << "\n";
    if (!d.Keep) forget.insert(d.ID);
  }
  // Both early returns leave the media open; the guard closes it on the way out.
  if (args.dryRun || forget.empty()) {
    std::cout << (forget.empty() ? "Nothing to forget.\n" : "Dry run: nothing was changed.\n");
    return kOk;
  }
  // The job and config.dat change only after Close has returned. A Close that throws therefore
  // leaves the job's session list and the saved config untouched.
  for (const std::string& id : forget) media.DeleteSession(&self, id);
  media.Release(&self);
  media.Close(&self);  // commits: the sessions are gone together or not at all
  job.RemoveSessionsIf([&](const TCustomBackupSession& s) { return forget.count(s.ID) > 0; });
  // Config is saved before compaction, so a failed compaction cannot bring the forgotten sessions
  // back into the job.
  manager->Save();
  std::cout << "Forgot " << forget.size() << (forget.size() == 1 ? " session.\n" : " sessions.\n");
  // The space they held is given back when it is worth a rewrite of the file.
  try {
    // When Compact returns an empty result, nothing is printed; otherwise the old and new sizes
    // are shown.
    if (const auto done = media.Compact(&self, TerminalProgress("Compacting")))
      std::cout << "Compacted the media file from " << FormatSize(static_cast<uint64_t>(done->OldSize)) << " to "
                << FormatSize(static_cast<uint64_t>(done->NewSize)) << ".\n";
  } catch (const std::exception& e) {
    // By now the sessions are gone from both the media and config.dat, and the message says so
    // rather than reporting a plain failure.
    throw CommandError(job.MediaFileName +
                       ": the sessions were forgotten, but the media file could not be "
                       "compacted (nothing was lost): " +
                       e.what());
  }
  return kOk;
}

// The encryption check comes before ReadJobPassword, so a refused job fails without consuming the
// password line from standard input.
int RunReencrypt(const GlobalOptions& global, const std::string& jobRef) {
  ConfigFileLock lock(global);
  auto manager = OpenManager(global);
  InstallBackupMediaFactory();
  TCustomBackupJob& job = ResolveJob(*manager, jobRef);
  if (!job.EncryptMedia)
    throw CommandError("The job \"" + job.Name + "\" does not encrypt its media file: turn that on first (job set \"" +
                       job.Name + "\" --encrypt-media --password-stdin).");
  std::string password = ReadJobPassword(job);
  TBackupMedia media(manager.get(), job.MediaFileName);
  media.UseJobPassword(password, true, job.PasswordText);
  WipeSecret(password);
  if (!media.MediaExists()) throw CommandError(job.MediaFileName + ": the media file does not exist");
  const int self = 0;
  int64_t files = 0;
  // The file count is assigned inside the callback that WaitWhileMediaInUse runs, and is printed
  // only when that call returns normally.
  WaitWhileMediaInUse(global, [&] { files = media.Reencrypt(&self, TerminalProgress("Re-encrypting")); });
  std::cout << "Re-encrypted " << job.MediaFileName << " with the job's password (" << files << " files).\n";
  return kOk;
}

}  // namespace

// `global` and `exitCode` are captured by reference and must outlive parsing. The ForgetArgs
// object is held by a shared_ptr that the callback keeps alive.
void AddForgetCommands(CLI::App& app, const GlobalOptions& global, int& exitCode) {
  auto a = std::make_shared<ForgetArgs>();
  auto* forget =
      app.add_subcommand("forget", "Take the sessions a retention policy does not keep out of a job's media file");
  forget->add_option("job", a->jobRef, "Name or ID of the job")->required();
  // These options fill args.policy directly. If none is given, RunForget falls back to the job's
  // own policy.
  forget->add_option("--keep-last", a->policy.KeepLast, "Keep the newest N sessions");
  forget->add_option("--keep-daily", a->policy.KeepDaily, "Keep the newest session of each of the last N days");
  forget->add_option("--keep-weekly", a->policy.KeepWeekly, "... of each of the last N weeks");
  forget->add_option("--keep-monthly", a->policy.KeepMonthly, "... of each of the last N months");
  forget->add_option("--keep-yearly", a->policy.KeepYearly, "... of each of the last N years");
  forget->add_flag("--dry-run", a->dryRun, "Only say which sessions would be forgotten");
  forget->add_flag("--password-stdin", a->passwordStdin,
                   "Read the job's password (for a media file encrypted with it) from standard input");
  forget->footer(
      "Without --keep options the job's own retention policy applies. A session that a kept session builds on "
      "(an incremental or differential session reads unchanged files from it) is kept, and the listing says so.");
  forget->callback([&global, &exitCode, a] { exitCode = RunCommand([&] { return RunForget(global, *a); }); });

  auto reencryptJob = std::make_shared<std::string>();
  auto* reencrypt = app.add_subcommand(
      "reencrypt", "Write a job's media file anew, every session included, encrypted with the job's password");
  reencrypt->add_option("job", *reencryptJob, "Name or ID of the job")->required();
  // The flag is bound to no variable: it only has to be present, because RunReencrypt always reads
  // the password line.
  reencrypt->add_flag("--password-stdin")
      ->description("Read the job's password from standard input (required)")
      ->required();
  reencrypt->footer(
      "The new file takes the old one's name in one step: if the command is stopped, the media file "
      "stays as it was. Afterwards the sessions open only with the job's password.");
  reencrypt->callback([&global, &exitCode, reencryptJob] {
    exitCode = RunCommand([&] { return RunReencrypt(global, *reencryptJob); });
  });
}

}  // namespace qb::cli
