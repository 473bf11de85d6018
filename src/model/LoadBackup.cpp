// Import of jobs and sessions from the session documents stored in a media file.

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "model/BackupManager.h"
#include "model/NoticeHost.h"
#include "model/SessionDocument.h"

namespace qb {

// Reads "<sessionId>.session" from the media and loads a job, linked to the manager and not
// selectable, from the first element child of the root's Jobs element. A root not named
// Configuration, a missing Jobs element, no element child, or any std::exception while reading or
// parsing gives nullptr, so one unreadable document only skips that session.
std::unique_ptr<TBackupJob> ReadSessionDocument(TBackupManager& manager, TCustomBackupMedia& media,
                                                const std::string& sessionId) {
  try {
    auto job = std::make_unique<TBackupJob>(manager.Clock());
    job->Manager = &manager;
    job->AllowSelect = false;
    std::string bytes;
    media.ReadStream(&manager, sessionId + ".session", bytes);
    auto doc = TXmlDocument::Parse(bytes);
    TXmlElement root = doc->DocumentElement();
    if (!root || std::string(root.name()) != "Configuration") return nullptr;
    TXmlElement jobs = FindChild(root, "Jobs");
    if (!jobs) return nullptr;
    TXmlElement item = jobs.first_child();
    while (item && item.type() != pugi::node_element) item = item.next_sibling();
    if (!item) return nullptr;
    job->LoadFromXML(item);
    return job;
  } catch (const std::exception&) {
    return nullptr;
  }
}

namespace {

// Moves the unique_ptr owning `s` out of job.Sessions and erases the emptied slot; nullptr when
// the job does not hold `s`, for example after it was moved to setAside.
std::unique_ptr<TCustomBackupSession> TakeSession(TCustomBackupJob& job, TCustomBackupSession* s) {
  auto it = std::find_if(job.Sessions.begin(), job.Sessions.end(), [&](const auto& p) { return p.get() == s; });
  if (it == job.Sessions.end()) return nullptr;
  auto owned = std::move(*it);
  job.Sessions.erase(it);
  return owned;
}

}  // namespace

void TBackupManager::LoadBackup(const std::string& typedFileName, const std::string& jobPassword) {
  // Jobs and sessions record where the file is for later runs, whatever the
  // current folder is then.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(typedFileName, ec);
  // If absolute() fails, the name is kept as typed.
  const std::string mediaFileName = ec ? typedFileName : absolute.lexically_normal().string();
  std::unique_ptr<TCustomBackupMedia> media = MakeMedia(mediaFileName);
  media->UseJobPassword(jobPassword, false);
  // Releases and closes the media on every return path, including the early returns after a failed
  // Open or a declined choice; exceptions from either call are swallowed because they are raised
  // inside a destructor.
  struct CloseAtEnd {
    TBackupManager* manager;
    TCustomBackupMedia* media;
    ~CloseAtEnd() {
      try {
        media->Release(manager);
        media->Close(manager);
      } catch (...) {
      }
    }
  } closeAtEnd{this, media.get()};

  // A media file that cannot be opened for scanning ends the import without a message.
  if (!media->Open(this, TSFSCompressionLevel::sfsNone, TMediaHandle::mhOpenForScan)) return;
  std::vector<std::string> names;
  media->ListSessions(this, names);

  std::vector<std::unique_ptr<TBackupJob>> imported;
  for (const std::string& name : names) {
    std::unique_ptr<TBackupJob> job = ReadSessionDocument(*this, *media, name);
    if (!job) continue;
    // Documents of one job ID are merged: the first becomes the imported job and later ones only
    // add their sessions, re-parented to it. E.g. three documents of job 7 give one imported job
    // with three sessions.
    auto same = std::find_if(imported.begin(), imported.end(), [&](const auto& j) { return j->ID == job->ID; });
    if (same == imported.end()) {
      imported.push_back(std::move(job));
      continue;
    }
    for (auto& session : job->Sessions) {
      session->ParentJob = same->get();
      (*same)->Sessions.push_back(std::move(session));
    }
  }

  std::vector<TCustomBackupJob*> offered;
  for (const auto& job : imported) offered.push_back(job.get());
  std::vector<TCustomBackupSession*> chosen;
  // A false return imports nothing; the media is still closed by closeAtEnd.
  if (!NoticeHost().ChooseSessions(offered, chosen)) return;

  // Sessions taken off an imported job when it joined Jobs, kept for later choices.
  std::vector<std::unique_ptr<TCustomBackupSession>> setAside;
  auto inJobs = [&](const TCustomBackupJob* job) {
    return std::any_of(Jobs.begin(), Jobs.end(), [&](const auto& j) { return j.get() == job; });
  };
  for (TCustomBackupSession* session : chosen) {
    TCustomBackupJob* j = session->ParentJob;
    if (!j) continue;
    // Each session is read from the file it was imported from.
    session->MediaFileName = mediaFileName;
    TCustomBackupJob* existing = nullptr;
    // A job already in Jobs, other than j, with j's ID is the one this session must join.
    for (const auto& e : Jobs)
      if (e.get() != j && e->ID == j->ID) existing = e.get();
    // A session the job has already (the same media imported again) stays once.
    if (existing && std::any_of(existing->Sessions.begin(), existing->Sessions.end(),
                                [&](const auto& s) { return s->ID == session->ID; }))
      continue;
    // The session comes out of the imported job, or out of setAside if an earlier choice moved it
    // there, and is re-parented to the existing job.
    if (existing) {
      std::unique_ptr<TCustomBackupSession> owned = TakeSession(*j, session);
      if (!owned) {
        auto it = std::find_if(setAside.begin(), setAside.end(), [&](const auto& p) { return p.get() == session; });
        if (it == setAside.end()) continue;
        owned = std::move(*it);
        setAside.erase(it);
      }
      owned->ParentJob = existing;
      existing->Sessions.push_back(std::move(owned));
    } else if (!inJobs(j)) {
      j->MediaFileName = mediaFileName;
      for (auto& s : j->Sessions)
        if (s.get() != session) setAside.push_back(std::move(s));
      // Removes the null slots left in j->Sessions by the moves above.
      std::erase_if(j->Sessions, [](const auto& s) { return !s; });
      auto owner = std::find_if(imported.begin(), imported.end(), [&](const auto& p) { return p.get() == j; });
      Jobs.push_back(std::move(*owner));
    } else {
      auto it = std::find_if(setAside.begin(), setAside.end(), [&](const auto& p) { return p.get() == session; });
      if (it != setAside.end()) {
        j->Sessions.push_back(std::move(*it));
        setAside.erase(it);
      }
    }
  }
}

}  // namespace qb
