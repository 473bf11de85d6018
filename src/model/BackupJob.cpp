/*
 * Implements the backup job: it maps the compression choice to a container level, keeps the
 * plugin, folder and session lists, starts runs through the installed engine factory once the
 * password is settled, and reads and writes the job as one XML element. A run never touches the
 * job itself: StartRun hands the factory a snapshot from MakeSnapshot, and EngineTerminated drops
 * the engine so the next run can start. Removed sessions are parked in m_removedSessions rather
 * than destroyed, because snapshots and restore selections may still hold their pointers.
 * LoadFromXML appends to the plugin, folder and session lists, so entries already in a job stay
 * when it loads.
 */
#include "model/BackupJob.h"

#include <algorithm>
#include <stdexcept>

#include "model/BackupManager.h"
#include "model/MediaKey.h"
#include "model/Messages.h"
#include "model/NoticeHost.h"
#include "model/Utils.h"
#include "scheduler/Scheduler.h"

namespace qb {

// The custom level is cast straight across. For example, a custom level of ordinal 3 becomes the
// container level of ordinal 3, so the two enums must keep matching orders.
TSFSCompressionLevel CompressionLevelFor(TCompressionType type, TCustomCompressionLevel custom) {
  switch (type) {
    case TCompressionType::ctNoCompress: return TSFSCompressionLevel::sfsNone;
    case TCompressionType::ctFastCompress: return TSFSCompressionLevel::zlibFastest;
    case TCompressionType::ctMaximizeCompression: return TSFSCompressionLevel::ppmNormal;
    case TCompressionType::ctCustom:
      // Custom levels land on the container level of the same ordinal.
      return static_cast<TSFSCompressionLevel>(custom);
  }
  // Reached only for a type value outside the four cases, such as an unknown integer cast by
  // ReadEnum in LoadFromXML; such a value gets no compression.
  return TSFSCompressionLevel::sfsNone;
}

// The callback captures this. That holds because the job owns the scheduler through m_scheduler.
// The clock is kept by reference, so it must outlive the job.
TBackupJob::TBackupJob(const IClock& clock) : m_clock(clock) {
  ID = NewGUIDString();
  m_scheduler = std::make_unique<TScheduler>(clock);
  m_scheduler->OnExecute = [this] { SchedulerExecute(); };
}

// Looked up by MediaFileName through the manager on every call, and null without a manager or a
// match. The media found gets this job's RestoreType stamped on it, so callers see the job's
// current choice.
TCustomBackupMedia* TBackupJob::GetMedia() {
  if (!Manager) return nullptr;
  TCustomBackupMedia* media = Manager->FindMedia(MediaFileName);
  if (media) media->RestoreType = RestoreType;
  return media;
}

TSFSCompressionLevel TBackupJob::GetCompressionLevel() const {
  return CompressionLevelFor(CompressionType, CustomCompressionLevel);
}

// Keeps Plugins free of duplicates, in the order they were added; this is also why RemovePlugin
// needs to erase only the first match.
void TBackupJob::AddPlugin(TCustomPlugin* plugin) {
  if (!HasPlugin(plugin)) Plugins.push_back(plugin);
}

void TBackupJob::RemovePlugin(TCustomPlugin* plugin) {
  auto it = std::find(Plugins.begin(), Plugins.end(), plugin);
  if (it != Plugins.end()) Plugins.erase(it);
}

void TBackupJob::ClearPlugins() { Plugins.clear(); }

bool TBackupJob::HasPlugin(const TCustomPlugin* plugin) const {
  return std::find(Plugins.begin(), Plugins.end(), plugin) != Plugins.end();
}

void TBackupJob::ClearUserFolders() { UserFolders.clear(); }

// Entry type 0 marks a folder and AddUserFile's type 1 a single file; SaveToXML writes these
// numbers as the Type attribute and LoadFromXML reads them back.
void TBackupJob::AddUserFolder(const std::string& path) {
  UserFolders.push_back(std::make_unique<TCustomBackupEntry>(0, path));
}

void TBackupJob::AddUserFile(const std::string& path) {
  UserFolders.push_back(std::make_unique<TCustomBackupEntry>(1, path));
}

// A new session starts with the job's current media file, backup type and the clock's time.
// LoadFromXML then overwrites these from the element. The returned pointer stays valid even after
// RemoveSession.
TCustomBackupSession* TBackupJob::NewSession() {
  auto session = std::make_unique<TBackupSession>();
  session->ID = NewGUIDString();
  session->Date = m_clock.Now();
  session->MediaFileName = MediaFileName;
  session->BackupType = BackupType;
  session->ParentJob = this;
  Sessions.push_back(std::move(session));
  return Sessions.back().get();
}

// A pointer not in Sessions is ignored. Otherwise the session is dropped from the restore
// selection first, then moved out of Sessions.
void TBackupJob::RemoveSession(TCustomBackupSession* session) {
  auto it = std::find_if(Sessions.begin(), Sessions.end(), [&](const auto& s) { return s.get() == session; });
  if (it == Sessions.end()) return;
  std::erase(SessionsToRestore, session);
  // Others may still point at the session (a restore selection, a run): it leaves
  // the list but lives on until the job goes.
  m_removedSessions.push_back(std::move(*it));
  Sessions.erase(it);
}

// Collects first and removes afterwards, because RemoveSession erases from Sessions and would
// break the loop's iteration.
void TCustomBackupJob::RemoveSessionsIf(const std::function<bool(const TCustomBackupSession&)>& which) {
  std::vector<TCustomBackupSession*> gone;
  for (const auto& s : Sessions)
    if (which(*s)) gone.push_back(s.get());
  for (TCustomBackupSession* s : gone) RemoveSession(s);
}

void TBackupJob::Backup(bool silent) { StartRun(kRunBackup, silent); }

void TBackupJob::Restore() { StartRun(kRunRestore, false); }

void TBackupJob::DryRun() { StartRun(kRunDryBackup, false); }

// Clearing Engine is what lets StartRun accept the next run; the engine object lives on while
// others still hold its shared_ptr.
void TBackupJob::EngineTerminated() { Engine.reset(); }

// A scheduled run is a silent backup. It may use the remembered password, and it is dropped
// quietly when a run is already going.
void TBackupJob::SchedulerExecute() { Backup(true); }

// The typed job password is wiped when the last holder of the snapshot releases it.
TJobSnapshot::~TJobSnapshot() { WipeSecret(JobPassword); }

// Two stored formats: a text IsPasswordVerifier recognises is checked by its own routine, and
// anything else is compared as the MD5 print of the typed text.
bool JobPasswordMatches(const std::string& passwordText, const std::string& typed) {
  if (IsPasswordVerifier(passwordText)) return CheckPasswordVerifier(passwordText, typed);
  return MD5Print(MD5String(typed)) == passwordText;
}

std::string JobPasswordText(const std::string& password, bool encryptMedia) {
  return encryptMedia ? MakePasswordVerifier(password) : MD5Print(MD5String(password));
}

void TBackupJob::StartRun(uint8_t runKind, bool silent) {
  std::string typed;
  // The guard wipes typed on every way out: the early returns, the prompt's cancel and an
  // exception from the factory check.
  struct Wipe {
    std::string& secret;
    ~Wipe() { WipeSecret(secret); }
  } wipe{typed};
  // A scheduled run nobody types for takes the password the keyring keeps for it.
  if (Password && silent && Manager) {
    // The remembered password is taken only if it still matches PasswordText. A stale one leaves
    // typed empty, and the prompt below follows even for a scheduled run. The kept copy is wiped
    // either way.
    if (std::optional<std::string> kept = Manager->RememberedJobPassword(ID)) {
      if (JobPasswordMatches(PasswordText, *kept)) typed = *kept;
      WipeSecret(*kept);
    }
  }
  // Repeats until the typed text matches or the user cancels, and a cancel ends StartRun without a
  // run. Each try wipes the previous text first.
  if (Password && typed.empty()) {
    while (true) {
      WipeSecret(typed);
      if (!NoticeHost().AskPassword(MediaFileName, typed)) return;
      if (JobPasswordMatches(PasswordText, typed)) break;
      ShowError(msg::InvalidPassword);
    }
  }
  // With a run already going, a silent backup returns without a word; any other request shows
  // whether a restore or a backup is busy. For example, the scheduler firing during a restore does
  // nothing.
  if (Engine) {
    if (runKind == kRunBackup && silent) return;
    ShowError(Engine->RunKind == kRunRestore ? msg::RestoreInProgress : msg::BackupInProgress);
    return;
  }
  const TEngineFactory& factory = EngineFactory();
  // Without an installed factory the request throws instead of running; typed is still wiped by
  // the guard.
  if (!factory) throw std::runtime_error("No backup engine is available in this program.");
  std::shared_ptr<TJobSnapshot> snapshot = MakeSnapshot();
  // Only the scheduler starts silent backups.
  snapshot->Scheduled = silent && runKind == kRunBackup;
  // Only password jobs carry the typed text into the snapshot; otherwise JobPassword stays empty.
  if (Password) snapshot->JobPassword = typed;
  Engine = factory(*this, runKind, std::move(snapshot));
  // Job and RunKind are set here, whatever the factory did, so both hold before Start launches the
  // worker.
  Engine->Job = this;
  Engine->RunKind = runKind;
  Engine->Start();
}

// Session keeps the live pointer for identity only. FilesToRestore is copied into a vector
// whatever container the session itself uses.
static TSessionSnapshot SnapshotOf(TCustomBackupSession* s) {
  return {s,       s->ID,         s->MediaFileName,
          s->Date, s->BackupType, std::vector<std::string>(s->FilesToRestore.begin(), s->FilesToRestore.end())};
}

std::shared_ptr<const TJobSnapshot> TBackupJob::TakeSnapshot() const { return MakeSnapshot(); }

// Everything is copied by value except the plugin pointers, which the manager owns, and the
// Session pointers, which stay valid because removed sessions are parked.
std::shared_ptr<TJobSnapshot> TBackupJob::MakeSnapshot() const {
  auto snap = std::make_shared<TJobSnapshot>();
  // Copies only the plain settings part of the job, leaving out the lists, manager and engine.
  snap->Settings = static_cast<const TBackupJobSettings&>(*this);
  snap->CompressionLevel = GetCompressionLevel();
  snap->Plugins = Plugins;
  for (const auto& entry : UserFolders) snap->UserFolders.push_back(*entry);
  for (const auto& s : Sessions) snap->Sessions.push_back(SnapshotOf(s.get()));
  for (auto* s : SessionsToRestore) snap->SessionsToRestore.push_back(SnapshotOf(s));
  return snap;
}

// ---- persistence ----

namespace {

// Reads the attribute as an integer, with the current value as its default, and casts it to the
// enum without a range check.
template <typename Enum>
Enum ReadEnum(TXmlElement e, const char* name, Enum current) {
  return static_cast<Enum>(ReadInteger(GetAttribute(e, name), static_cast<int>(current), name));
}

bool ReadBool(TXmlElement e, const char* name, bool def) { return ReadBoolean(GetAttribute(e, name), def, name); }

}  // namespace

// Most scalar fields default to their current value. ID, Name, MediaFileName, EncryptMedia and
// PackSmallFiles fall back to fixed defaults. Retention and the exclude settings are reset, and
// plugins, folders and sessions are appended.
void TBackupJob::LoadFromXML(TXmlElement e) {
  ID = ReadString(GetAttribute(e, "ID"), "");
  Name = ReadString(GetAttribute(e, "Name"), "Untitled");
  MediaFileName = ReadString(GetAttribute(e, "MediaFileName"), "");
  BackupType = ReadEnum(e, "BackupType", BackupType);
  RestoreType = ReadEnum(e, "RestoreType", RestoreType);
  BackupTo = ReadEnum(e, "BackupTo", BackupTo);
  // Needs a manager and AllowSelect. A false or missing Selected never clears another job's
  // selection.
  if (ReadBool(e, "Selected", false) && Manager && AllowSelect) Manager->ActiveJob = this;
  ReadFtpSettings(e, *this);
  VerifyBackupAccuracy = ReadBool(e, "VerifyBackupAccuracy", VerifyBackupAccuracy);
  CompressionType = ReadEnum(e, "CompressionType", CompressionType);
  CustomCompressionLevel = ReadEnum(e, "CustomCompressionLevel", CustomCompressionLevel);
  MediaHandle = ReadEnum(e, "MediaHandle", MediaHandle);
  Password = ReadBool(e, "Password", Password);
  PasswordText = ReadString(GetAttribute(e, "PasswordText"), PasswordText);
  ReportListAllFiles = ReadBool(e, "ReportListAllFiles", ReportListAllFiles);
  ReportListFilesNotBackedUp = ReadBool(e, "ReportListFilesNotBackedUp", ReportListFilesNotBackedUp);
  ReportListErrors = ReadBool(e, "ReportListErrors", ReportListErrors);
  ReportShowSummary = ReadBool(e, "ReportShowSummary", ReportShowSummary);
  EncryptMedia = ReadBool(e, "EncryptMedia", false);
  // Clamped to 0..kMaxPackSmallFiles: a stored 100000000 reads as 16777216, and a negative value
  // reads as 0, which means off.
  PackSmallFiles =
      std::clamp(ReadInteger(GetAttribute(e, "PackSmallFiles"), 0, "PackSmallFiles"), 0, kMaxPackSmallFiles);
  // A value this program does not know (written by a later one) reads as the default.
  MailOn = MailOnFromText(ReadString(GetAttribute(e, "MailOn"), "")).value_or(TMailOn::moSetting);

  // Reset first, so an element without Retention yields the empty policy (keep all) rather than
  // the earlier one.
  Retention = {};
  if (TXmlElement keep = FindChild(e, "Retention")) {
    Retention.KeepLast = ReadInteger(GetAttribute(keep, "KeepLast"), 0, "KeepLast");
    Retention.KeepDaily = ReadInteger(GetAttribute(keep, "KeepDaily"), 0, "KeepDaily");
    Retention.KeepWeekly = ReadInteger(GetAttribute(keep, "KeepWeekly"), 0, "KeepWeekly");
    Retention.KeepMonthly = ReadInteger(GetAttribute(keep, "KeepMonthly"), 0, "KeepMonthly");
    Retention.KeepYearly = ReadInteger(GetAttribute(keep, "KeepYearly"), 0, "KeepYearly");
  }
  if (TXmlElement plugins = FindChild(e, "Plugins")) {
    for (TXmlElement item : plugins.children()) {
      if (item.type() != pugi::node_element) continue;
      std::string id = RequireString(item, "ID");
      // Plugin IDs the manager does not know are dropped silently, and so is every plugin when the
      // job has no manager.
      if (TCustomPlugin* plugin = Manager ? Manager->FindPlugin(id) : nullptr) Plugins.push_back(plugin);
    }
  }
  if (TXmlElement folders = FindChild(e, "UserFolders")) {
    for (TXmlElement item : folders.children()) {
      if (item.type() != pugi::node_element) continue;
      int type = RequireInteger(item, "Type");
      std::string location = RequireString(item, "Location");
      UserFolders.push_back(std::make_unique<TCustomBackupEntry>(static_cast<uint8_t>(type), location));
    }
  }
  // Reset before reading, so an element without Excludes means nothing is excluded.
  ExcludePatterns.clear();
  ExcludeNoBackupFile = false;
  ExcludeCacheTags = false;
  if (TXmlElement excludes = FindChild(e, "Excludes")) {
    ExcludeNoBackupFile = ReadBool(excludes, "NoBackupFile", false);
    ExcludeCacheTags = ReadBool(excludes, "CacheTags", false);
    for (TXmlElement item : excludes.children()) {
      if (item.type() != pugi::node_element) continue;
      std::string pattern = RequireString(item, "Pattern");
      // Empty patterns are skipped, so they never reach ExcludePatterns.
      if (!pattern.empty()) ExcludePatterns.push_back(std::move(pattern));
    }
  }
  if (TXmlElement sessions = FindChild(e, "Sessions")) {
    for (TXmlElement item : sessions.children()) {
      if (item.type() != pugi::node_element) continue;
      // NewSession appends the session with the job's defaults; the element then overwrites them,
      // and pop_back below removes exactly that append before the exception goes on.
      TCustomBackupSession* session = NewSession();
      try {
        session->LoadFromXML(item);
      } catch (...) {
        // A session that does not read is not part of the job.
        Sessions.pop_back();
        throw;
      }
    }
  }
  // The scheduler reads its own settings from the same element as the job.
  m_scheduler->LoadFromXML(e);
}

void TBackupJob::SaveToXML(TXmlElement e, const TCustomBackupSession* session) const {
  // A session document travels inside the media file (to FTP servers and discs,
  // under a container password everybody shares): it never carries passwords.
  const bool sessionDocument = session != nullptr;
  SetAttribute(e, "ID", ID);
  SetAttribute(e, "Name", Name);
  SetAttribute(e, "MediaFileName", MediaFileName);
  SetAttribute(e, "BackupType", static_cast<int>(BackupType));
  SetAttribute(e, "RestoreType", static_cast<int>(RestoreType));
  SetAttribute(e, "BackupTo", static_cast<int>(BackupTo));
  // Written from the manager's ActiveJob, never from a field of the job.
  SetAttribute(e, "Selected", Manager != nullptr && Manager->ActiveJob == this);
  // For a session document the flag is false, the form the comment above requires.
  WriteFtpSettings(e, *this, !sessionDocument);
  SetAttribute(e, "VerifyBackupAccuracy", VerifyBackupAccuracy);
  SetAttribute(e, "CompressionType", static_cast<int>(CompressionType));
  SetAttribute(e, "CustomCompressionLevel", static_cast<int>(CustomCompressionLevel));
  SetAttribute(e, "MediaHandle", static_cast<int>(MediaHandle));
  SetAttribute(e, "Password", Password);
  SetAttribute(e, "PasswordText", PasswordText);
  SetAttribute(e, "ReportListAllFiles", ReportListAllFiles);
  SetAttribute(e, "ReportListFilesNotBackedUp", ReportListFilesNotBackedUp);
  SetAttribute(e, "ReportListErrors", ReportListErrors);
  SetAttribute(e, "ReportShowSummary", ReportShowSummary);
  // Absent unless on: other readers pass over it.
  if (EncryptMedia) SetAttribute(e, "EncryptMedia", true);
  // Written only when on, which matches the read default of 0.
  if (PackSmallFiles > 0) SetAttribute(e, "PackSmallFiles", PackSmallFiles);
  // Absent for the default, so a job that never chose reads the same everywhere.
  if (MailOn != TMailOn::moSetting) SetAttribute(e, "MailOn", MailOnText(MailOn));

  // An element of its own, absent when empty: other readers pass over it.
  if (!Retention.Empty()) {
    TXmlElement keep = AddChild(e, "Retention");
    SetAttribute(keep, "KeepLast", Retention.KeepLast);
    SetAttribute(keep, "KeepDaily", Retention.KeepDaily);
    SetAttribute(keep, "KeepWeekly", Retention.KeepWeekly);
    SetAttribute(keep, "KeepMonthly", Retention.KeepMonthly);
    SetAttribute(keep, "KeepYearly", Retention.KeepYearly);
  }
  if (!Plugins.empty()) {
    TXmlElement list = AddChild(e, "Plugins");
    for (const TCustomPlugin* plugin : Plugins) SetAttribute(AddChild(list, "Item"), "ID", plugin->ID);
  }
  if (!UserFolders.empty()) {
    TXmlElement list = AddChild(e, "UserFolders");
    for (const auto& entry : UserFolders) {
      TXmlElement item = AddChild(list, "Item");
      SetAttribute(item, "Type", static_cast<int>(entry->Type));
      SetAttribute(item, "Location", entry->Location);
    }
  }
  // Absent when the job excludes nothing; readers that do not know it skip it.
  if (!ExcludePatterns.empty() || ExcludeNoBackupFile || ExcludeCacheTags) {
    TXmlElement list = AddChild(e, "Excludes");
    SetAttribute(list, "NoBackupFile", ExcludeNoBackupFile);
    SetAttribute(list, "CacheTags", ExcludeCacheTags);
    for (const std::string& pattern : ExcludePatterns) SetAttribute(AddChild(list, "Item"), "Pattern", pattern);
  }
  if (!Sessions.empty()) {
    TXmlElement list = AddChild(e, "Sessions");
    // With a session given, only that one is written. A session that is not in Sessions leaves the
    // Sessions element empty.
    for (const auto& s : Sessions)
      if (!session || s.get() == session) s->SaveToXML(AddChild(list, "Item"));
  }
  // The schedule belongs to the whole-job form only, so the session form leaves it out.
  if (!session) m_scheduler->SaveToXML(e);
}

}  // namespace qb
