// quillbay-cli media sessions | media ls | import: what a media file holds, and
// taking its sessions into config.dat.

#include <algorithm>
#include <chrono>
#include <iostream>
#include <set>
#include <thread>

#include "cli/Commands.h"
#include "cli/Json.h"
#include "container/DIRArray.h"
#include "container/SFSFileStream.h"
#include "container/SingleFileSystem.h"
#include "engine/PathMapping.h"
#include "engine/media/BackupMedia.h"
#include "model/BackupManager.h"
#include "model/FileTable.h"
#include "model/MediaKey.h"
#include "model/Messages.h"
#include "model/NoticeHost.h"
#include "model/SessionDocument.h"

namespace qb::cli {

namespace {

// The job password given with --password-stdin, for a media file whose key is
// derived from it.
std::string& JobPassword() {
  static std::string password;
  return password;
}

void ReadJobPassword() {
  JobPassword() = ReadSecretLine("--password-stdin");
  if (JobPassword().empty()) throw CommandError("--password-stdin: the password is empty.");
}

// One session folder of a media file as the listings show it.
struct SessionInfo {
  std::string id;
  std::string jobName;
  std::string jobId;
  std::optional<TDateTime> date;
  struct File {
    std::string path;  // container path, or the item path of a file table entry
    int64_t size = 0;
    std::string restoresTo;  // file table entries: the disk path
    std::string heldBy;      // file table entries: the session holding the content
  };
  std::vector<File> files;
  int64_t bytes = 0;
};

// Reads every session of the media (or only `onlyId`), with its document's job and
// its files. Entries with a damaged name are left out and go to `invalid`. The
// media is released and closed on the way out.
std::vector<SessionInfo> ReadSessions(const GlobalOptions& global, TBackupManager& manager,
                                      const std::string& mediaFile, std::vector<std::string>& invalid,
                                      const std::string& onlyId = {}) {
  TBackupMedia media(&manager, mediaFile);
  media.UseJobPassword(JobPassword(), false);
  media.OnNotice = [](TCustomBackupMedia*, const std::string& text) { std::cerr << text << "\n"; };
  const int self = 0;
  struct CloseAtEnd {
    TBackupMedia& media;
    const void* owner;
    ~CloseAtEnd() {
      media.Release(owner);
      media.Close(owner);
    }
  } closeAtEnd{media, &self};
  WaitWhileMediaInUse(global, [&] { media.Open(&self, TSFSCompressionLevel::sfsNone, TMediaHandle::mhOpenForScan); });
  std::vector<std::string> ids;
  media.ListSessions(&self, ids);
  if (!onlyId.empty() && std::find(ids.begin(), ids.end(), onlyId) == ids.end())
    throw CommandError(mediaFile + ": no session " + onlyId + " in this media file");
  std::vector<SessionInfo> sessions;
  for (const auto& id : ids) {
    if (!onlyId.empty() && id != onlyId) continue;
    SessionInfo info;
    info.id = id;
    if (auto job = ReadSessionDocument(manager, media, id)) {
      info.jobName = job->Name;
      info.jobId = job->ID;
      for (const auto& s : job->Sessions)
        if (s->ID == id) info.date = s->Date;
    }
    // A session with a file table lists the state it recorded, files held by
    // earlier sessions included.
    const bool table =
        media.ReadFileTable(&self, id, [&](const TFileRecord& r, const std::vector<std::string>& holders) {
          if (r.Kind != TFileStat::TKind::File) return true;
          info.files.push_back({TableItemPath(id, r.Path), r.Size, r.Path, holders[r.Holder]});
          info.bytes += r.Size;
          return true;
        });
    if (table) {
      sessions.push_back(std::move(info));
      continue;
    }
    std::vector<std::string> paths;
    int64_t stored = 0;
    media.CollectFiles(&self, paths, "*.*", id, stored);
    // The streams below use the container directly: this command is the media's
    // only caller (an Acquire here, never given back, made the next session's
    // document read wait for ever).
    for (const auto& path : paths) {
      if (media.IsInvalidEntry(path)) continue;
      // The content's length, read from the stream's headers.
      TSFSFileStream stream(media.FileSystem(), path, fmOpenRead, "");
      info.files.push_back({path, stream.GetSize(), {}, {}});
      info.bytes += info.files.back().size;
    }
    sessions.push_back(std::move(info));
  }
  invalid = media.InvalidEntries();
  return sessions;
}

// Reports the entries with a damaged name: kFailed when there are any.
int ReportInvalid(const std::string& mediaFile, const std::vector<std::string>& invalid) {
  for (const auto& entry : invalid) std::cerr << mediaFile << ": " << entry << ": " << sfspath::kInvalidName << "\n";
  return invalid.empty() ? kOk : kFailed;
}

// Where a stored file goes back to here, or nullopt (with the reason) when it has
// no original place on this system.
std::optional<std::string> RestoresTo(const std::string& entry, std::string& reason) {
  try {
    return OriginalPlaceOf(entry).string();
  } catch (const std::exception& e) {
    reason = e.what();
    return std::nullopt;
  }
}

int ListSessionsCommand(const GlobalOptions& global, const std::string& mediaFile, bool json) {
  auto manager = OpenManager(global);
  std::vector<std::string> invalid;
  auto sessions = ReadSessions(global, *manager, mediaFile, invalid);
  const int result = ReportInvalid(mediaFile, invalid);
  if (json) {
    Json out = Json::array();
    for (const auto& s : sessions) {
      Json item;
      item["session"] = s.id;
      item["job"] = s.jobName;
      item["job_id"] = s.jobId;
      item["date"] = s.date ? Json(IsoDateTime(*s.date)) : Json(nullptr);
      item["files"] = s.files.size();
      item["bytes"] = s.bytes;
      out.push_back(std::move(item));
    }
    std::cout << JsonText(out) << "\n";
    return result;
  }
  for (const auto& s : sessions)
    std::cout << s.id << "  " << (s.date ? DateTimeToText(*s.date) : std::string("(no session document)")) << "  "
              << s.jobName << "  " << s.jobId << "  " << s.files.size() << " files, " << s.bytes << " bytes\n";
  return result;
}

int ListFilesCommand(const GlobalOptions& global, const std::string& mediaFile, const std::string& sessionId,
                     bool json) {
  auto manager = OpenManager(global);
  std::vector<std::string> invalid;
  auto sessions = ReadSessions(global, *manager, mediaFile, invalid, sessionId);
  const int result = ReportInvalid(mediaFile, invalid);
  Json out = Json::array();
  for (const auto& s : sessions) {
    for (const auto& file : s.files) {
      std::string reason;
      auto target = file.restoresTo.empty() ? RestoresTo(file.path, reason) : file.restoresTo;
      if (json) {
        Json item;
        item["session"] = s.id;
        item["path"] = file.path;
        item["size"] = file.size;
        item["restores_to"] = target ? Json(*target) : Json(nullptr);
        if (!file.heldBy.empty()) item["held_by"] = file.heldBy;
        out.push_back(std::move(item));
      } else {
        std::cout << file.path << "\t" << file.size << "\t" << (target ? *target : "(alternate location only)") << "\n";
      }
    }
  }
  if (json) std::cout << JsonText(out) << "\n";
  return result;
}

// Picks every session offered, or the ones named.
class ImportChooser : public INoticeHost {
 public:
  explicit ImportChooser(std::set<std::string> wanted) : m_wanted(std::move(wanted)) { SetNoticeHost(this); }
  ~ImportChooser() override { SetNoticeHost(nullptr); }
  void ShowError(const std::string& text) override { std::cerr << text << "\n"; }
  void ShowInfo(const std::string& text) override { std::cerr << text << "\n"; }
  bool AskPassword(const std::string&, std::string&) override { return false; }
  bool ChooseSessions(const std::vector<TCustomBackupJob*>& jobs, std::vector<TCustomBackupSession*>& chosen) override {
    for (auto* job : jobs)
      for (const auto& s : job->Sessions)
        if (m_wanted.empty() || m_wanted.count(s->ID)) {
          chosen.push_back(s.get());
          found.insert(s->ID);
          picked.emplace_back(s->ID, job->Name);
        }
    std::vector<std::string> missing;
    for (const auto& id : m_wanted)
      if (!found.count(id)) missing.push_back(id);
    if (!missing.empty()) {
      std::string list;
      for (const auto& id : missing) list += (list.empty() ? "" : ", ") + id;
      throw CommandError("no session document for " + list + " in this media file");
    }
    return true;
  }

  std::set<std::string> found;
  std::vector<std::pair<std::string, std::string>> picked;  // session ID, job name

 private:
  std::set<std::string> m_wanted;
};

int ImportCommand(const GlobalOptions& global, const std::string& mediaFile, const std::vector<std::string>& ids) {
  ConfigFileLock lock(global);
  auto manager = OpenManager(global);
  InstallBackupMediaFactory();
  ImportChooser chooser({ids.begin(), ids.end()});
  std::set<std::string> before;
  for (const auto& job : manager->Jobs)
    for (const auto& s : job->Sessions) before.insert(s->ID);
  try {
    WaitWhileMediaInUse(global, [&] { manager->LoadBackup(mediaFile, JobPassword()); });
  } catch (const CommandError& e) {
    throw CommandError(mediaFile + ": " + e.what());
  }
  // A session a job holds already (the media imported before) is not added twice.
  bool added = false;
  for (const auto& [id, job] : chooser.picked) {
    if (before.count(id)) {
      std::cout << "Session " << id << " of job \"" << job << "\" is there already\n";
      continue;
    }
    std::cout << "Imported session " << id << " of job \"" << job << "\"\n";
    added = true;
  }
  if (!added) {
    std::cout << "Nothing to import.\n";
    return kOk;
  }
  manager->Save();
  return kOk;
}

}  // namespace

void WaitWhileMediaInUse(const GlobalOptions& global, const std::function<void()>& attempt) {
  bool said = false;
  for (;;) {
    try {
      attempt();
      return;
    } catch (const EMediaInUse& e) {
      if (global.noWait) throw CommandError(e.what());
      if (!said) std::cerr << e.what() << " Waiting until it is free ...\n";
      said = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

// media key: the container password of a media file encrypted with its job's
// password, for the container commands and other readers of the format.
int PrintMediaKey(const std::string& mediaFile) {
  if (JobPassword().empty()) throw CommandError("media key: give the job's password with --password-stdin.", kUsage);
  const auto kdf = ParseKdfQuestion(TSingleFileSystem::QuestionOf(mediaFile));
  if (!kdf) throw CommandError(mediaFile + ": the media file's key is not derived from a job password.");
  std::string key = DeriveMediaPassword(JobPassword(), *kdf);
  const bool opens = TSingleFileSystem::CheckPassword(mediaFile, key);
  if (opens) std::cout << key << "\n";
  WipeSecret(key);
  if (!opens) throw CommandError(mediaFile + ": " + msg::InvalidPassword);
  return kOk;
}

void AddMediaCommands(CLI::App& app, const GlobalOptions& global, int& exitCode) {
  auto* media = app.add_subcommand("media", "What a media file holds");
  media->require_subcommand(1);

  struct Options {
    std::string mediaFile, sessionId;
    bool json = false;
    bool all = false;
    bool passwordStdin = false;
    std::vector<std::string> sessions;
  };
  auto opt = std::make_shared<Options>();
  // A media file encrypted with its job's password opens with that password.
  auto jobPassword = [opt](CLI::App* cmd) {
    cmd->add_flag("--password-stdin", opt->passwordStdin,
                  "Read the job's password (for a media file encrypted with it) from standard input");
    cmd->preparse_callback([opt](size_t) { opt->passwordStdin = false; });
  };
  auto readJobPassword = [opt] {
    if (opt->passwordStdin) ReadJobPassword();
  };

  auto* sessions = media->add_subcommand("sessions", "List the sessions of a media file");
  sessions->add_option("MEDIA", opt->mediaFile, "Media file")->required();
  sessions->add_flag("--json", opt->json, "Print a JSON array");
  jobPassword(sessions);
  sessions->callback([&global, &exitCode, opt, readJobPassword] {
    exitCode = RunCommand([&] {
      readJobPassword();
      return ListSessionsCommand(global, opt->mediaFile, opt->json);
    });
  });

  auto* ls = media->add_subcommand("ls", "List the files of one session or of all");
  ls->add_option("MEDIA", opt->mediaFile, "Media file")->required();
  ls->add_option("SESSION_ID", opt->sessionId, "Session ID");
  ls->add_flag("--json", opt->json, "Print a JSON array");
  jobPassword(ls);
  ls->callback([&global, &exitCode, opt, readJobPassword] {
    exitCode = RunCommand([&] {
      readJobPassword();
      return ListFilesCommand(global, opt->mediaFile, opt->sessionId, opt->json);
    });
  });

  auto* key = media->add_subcommand(
      "key",
      "Print the container password of a media file encrypted with its job's password (for the container "
      "commands and other readers)");
  key->add_option("MEDIA", opt->mediaFile, "Media file")->required();
  jobPassword(key);
  key->callback([&exitCode, opt, readJobPassword] {
    exitCode = RunCommand([&] {
      readJobPassword();
      return PrintMediaKey(opt->mediaFile);
    });
  });

  auto* import = app.add_subcommand("import", "Take jobs and sessions of a media file into the settings");
  import->add_option("MEDIA", opt->mediaFile, "Media file")->required();
  auto* all = import->add_flag("--all", opt->all, "Import every session");
  auto* some = import->add_option("--session", opt->sessions, "Import this session (repeatable)");
  all->excludes(some);
  jobPassword(import);
  import->callback([&global, &exitCode, opt, import, readJobPassword] {
    if (!opt->all && opt->sessions.empty()) {
      std::cerr << "import: give --all or --session ID\n" << import->help();
  exitCode = kUsage;
  return;
}
exitCode = RunCommand([&] {
  readJobPassword();
  return ImportCommand(global, opt->mediaFile, opt->sessions);
});
}  // namespace qb::cli
);
}

}  // namespace qb::cli
