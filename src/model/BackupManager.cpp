/*
 * Implements the manager that owns jobs, media objects, plug-ins, FTP profiles and global
 * settings, and keeps them in config.dat. Load reads the root attributes and the job and profile
 * children, then RememberSync records which job and session IDs were seen. Save rewrites the whole
 * file under the config lock; it first copies a file that Load could not read, and it merges in
 * jobs and sessions that other programs added, using that record. Scheduled runs are claimed in
 * scheduled-runs.txt under the same lock before a job starts. log.txt is replaced as a whole under
 * a process mutex and a lock file.
 */
#include "model/BackupManager.h"

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>
#include <mutex>
#include <stdexcept>

#include "model/NoticeHost.h"
#include "model/Utils.h"
#include "platform/Platform.h"

namespace qb {

namespace {

// A function-local static, so the slot exists whenever it is first used. It stays empty until
// SetMediaFactory is called, and while it is empty MakeMedia falls back to TDetachedMedia.
TMediaFactory& MediaFactorySlot() {
  static TMediaFactory factory;
  return factory;
}

// The media object of a manager that no media layer was installed for (the
// model's own tests): it holds the file name; every operation on the file raises,
// and those documented never to raise find nothing.
class TDetachedMedia final : public TCustomBackupMedia {
 public:
  void Acquire(Owner) override { Refuse(); }
  // Refuse is [[noreturn]], so these non-void overrides need no return statement.
  bool MediaExists() const override { Refuse(); }
  bool Open(Owner, TSFSCompressionLevel, TMediaHandle) override { Refuse(); }
  bool Close(Owner) override { Refuse(); }
  void Release(Owner) override { Refuse(); }
  // Nothing was changed.
  void DiscardChanges(Owner) override {}
  bool ForceFolder(Owner, const std::string&) override { Refuse(); }
  void AddFile(Owner, const std::string&, const std::string&) override { Refuse(); }
  TPackSlice AddToPack(Owner, const std::string&, const std::string&) override { Refuse(); }
  void ClosePack(Owner) override { Refuse(); }
  void ExtractFile(Owner, const std::string&, const std::string&) override { Refuse(); }
  void DeleteSession(Owner, const std::string&) override { Refuse(); }
  bool CompareFile(Owner, const std::string&, const std::string&) override { Refuse(); }
  bool CompareSlice(Owner, const std::string&, const std::string&, const TPackSlice&) override { Refuse(); }
  void ReadStream(Owner, const std::string&, std::string&) override { Refuse(); }
  void WriteStream(Owner, const std::string&, std::string_view) override { Refuse(); }
  // The listing calls return empty results instead of raising, so code that only browses sees an
  // empty media.
  void ListSessions(Owner, std::vector<std::string>& list) override { list.clear(); }
  std::vector<TFolderEntry> ListFolder(Owner, const std::string&) override { return {}; }
  void CollectFiles(Owner, std::vector<std::string>&, const std::string&, const std::string&, int64_t&) override {}

 private:
  // FileName is filled in by MakeMedia after construction, so the message names the file the media
  // was made for.
  [[noreturn]] void Refuse() const { throw std::logic_error("No media layer is installed for " + FileName); }
};

// Runs of several jobs may end together; their log appends take turns.
std::mutex g_logMutex;

// Returns false when the file cannot be opened or a read error sets badbit. Reaching the end sets
// eof and fail, which is normal here. Binary mode keeps CRLF pairs intact for LoadLog and
// AppendLog.
bool ReadWholeFile(const std::filesystem::path& file, std::string& bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// An unset or empty HOME falls back to "/". For example, HOME=/home/u gives /home/u/My
// Backups/backup0001.qvd.
std::string DefaultMediaPath() {
  const char* home = std::getenv("HOME");
  std::filesystem::path base = home && *home ? home : "/";
  return (base / "My Backups" / "backup0001.qvd").string();
}

// "none", "starttls" or "tls" in any case, kept in lower case; absent = "starttls".
std::string ReadEmailSecurity(const std::optional<std::string>& value) {
  // Only ASCII letters are folded. "TLS" is accepted as "tls", while an unknown word raises with
  // the value as it was written.
  if (!value) return kEmailSecurityStartTls;
  std::string text = *value;
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* known : {kEmailSecurityNone, kEmailSecurityStartTls, kEmailSecurityTls})
    if (text == known) return text;
  throw EConvertError("\"" + *value + "\" is not a valid value for EmailSecurity");
}

std::string JoinList(const std::vector<std::string>& items) {
  std::string text;
  // For example, {"a","b"} gives "a, b", and an empty list gives "".
  for (size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + items[i];
  return text;
}

}  // namespace

// Replaces any earlier factory. MakeMedia reads the slot on every call, so only media made after
// this call use the new factory.
void SetMediaFactory(TMediaFactory factory) { MediaFactorySlot() = std::move(factory); }

TBackupManager::TBackupManager(TManagerOptions options)
    : m_clock(options.Clock ? options.Clock : &SystemClock()),
      m_arguments(std::move(options.Arguments)),
      m_secrets([dataDir = options.DataDir.empty() ? platform::DataDir() : options.DataDir,
                 prompt = options.KeyringPrompt] { return OpenSecretStore(dataDir, prompt); }) {
  std::filesystem::path dataDir = options.DataDir.empty() ? platform::DataDir() : options.DataDir;
  ConfigFileName = dataDir / "config.dat";
  LogFileName = dataDir / "log.txt";
  DefaultMediaFileName = DefaultMediaPath();
  MediaPassword = kDefaultMediaPassword;
  // Discovered plug-ins are owned through m_ownedPlugins and listed first. Caller-supplied ones
  // follow and are only pointed to.
  if (!options.PluginFolders.empty()) m_ownedPlugins = DiscoverPlugins(options.PluginFolders);
  for (const auto& plugin : m_ownedPlugins) Plugins.push_back(plugin.get());
  Plugins.insert(Plugins.end(), options.Plugins.begin(), options.Plugins.end());
}

// m_ownedPlugins belongs to this class, so it is destroyed before the base's Jobs would be.
// Clearing Jobs in this body is what destroys the jobs while their plug-ins still exist.
TBackupManager::~TBackupManager() {
  // Jobs refer to plug-ins: they go first.
  Jobs.clear();
  Plugins.clear();
}

// ---- config.dat ----

void TBackupManager::Load() {
  // The error_code overload turns a path that cannot be checked into "missing" instead of an
  // exception. In that case defaults stay and m_loadFailed stays false.
  std::error_code ec;
  if (!std::filesystem::exists(ConfigFileName, ec)) return;
  const std::string where = ConfigFileName.string() + ": ";
  // From here on, any failure means config.dat holds more than we could read.
  m_loadFailed = true;
  std::string bytes;
  // A read failure raises with m_loadFailed still true, so the next Save keeps a copy of the file
  // before writing.
  if (!ReadWholeFile(ConfigFileName, bytes))
    throw std::runtime_error("Cannot read " + ConfigFileName.string() + ": " + platform::LastErrorText());
  try {
    auto doc = TXmlDocument::Parse(bytes);
    TXmlElement root = doc->DocumentElement();
    if (!root || std::string(root.name()) != "Configuration")
      throw EConvertError("the document has no \"Configuration\" element");
    m_secrets.Resolve(root);

    auto attr = [&](const char* name) { return GetAttribute(root, name); };
    RestoreLocation = static_cast<uint8_t>(ReadInteger(attr("RestoreLocation"), 0, "RestoreLocation"));
    RestoreCustomLocation = ReadString(attr("RestoreCustomLocation"), "");
    RestoreFolderStructure = ReadBoolean(attr("RestoreFolderStructure"), true, "RestoreFolderStructure");
    StartProgramWhenWindowsStarts =
        ReadBoolean(attr("StartProgramWhenWindowsStarts"), false, "StartProgramWhenWindowsStarts");
    DoBackupWhenWindowsStarts = ReadBoolean(attr("DoBackupWhenWindowsStarts"), false, "DoBackupWhenWindowsStarts");
    JobStartID = ReadString(attr("JobStartID"), "");
    MinimizeApplication = ReadBoolean(attr("MinimizeApplication"), false, "MinimizeApplication");
    MinimizeCurrentBackupRestoreForm =
        ReadBoolean(attr("MinimizeCurrentBackupRestoreForm"), false, "MinimizeCurrentBackupRestoreForm");
    EmailConfirm = ReadBoolean(attr("EmailConfirm"), false, "EmailConfirm");
    EmailFrom = ReadString(attr("EmailFrom"), "");
    EmailTo = ReadString(attr("EmailTo"), "");
    EmailSubject = ReadString(attr("EmailSubject"), "");
    EmailBody = DecodeLineBreaks(ReadString(attr("EmailBody"), ""));
    // The defaults used here for absent attributes match the values that Save omits, so a saved
    // file loads back unchanged.
    MediaPassword = ReadString(attr("MediaPassword"), kDefaultMediaPassword);
    EmailServer = ReadString(attr("EmailServer"), "localhost");
    // The range is checked before assigning. For example, 0 or 70000 raises, and EmailPort keeps
    // its earlier value, although the fields read before it have already changed.
    const int32_t port = ReadInteger(attr("EmailPort"), 25, "EmailPort");
    if (port < 1 || port > 65535)
      throw EConvertError("\"" + std::to_string(port) + "\" is not a valid value for EmailPort");
    EmailPort = port;
    EmailSecurity = ReadEmailSecurity(attr("EmailSecurity"));
    EmailUser = ReadString(attr("EmailUser"), "");
    EmailPassword = ReadString(attr("EmailPassword"), "");
    EmailAllowPlainLogin = ReadBoolean(attr("EmailAllowPlainLogin"), false, "EmailAllowPlainLogin");

    if (TXmlElement jobs = FindChild(root, "Jobs")) {
      int index = 0;
      for (TXmlElement item : jobs.children()) {
        // Non-element children such as comments or text are neither loaded nor counted, so `index`
        // numbers only the job elements, starting at 1.
        if (item.type() != pugi::node_element) continue;
        ++index;
        auto job = std::make_unique<TBackupJob>(*m_clock);
        job->Manager = this;
        // ActiveJob is restored on failure, so it never points at the job that is destroyed when
        // `job` leaves scope.
        TCustomBackupJob* activeBefore = ActiveJob;
        try {
          job->LoadFromXML(item);
        } catch (const std::exception& e) {
          ActiveJob = activeBefore;  // the failed job is not kept
          // For example, a failure in the third job element reads "job 3: …". The outer catch then
          // prefixes the file path.
          throw EConvertError("job " + std::to_string(index) + ": " + e.what());
        }
        Jobs.push_back(std::move(job));
      }
    }
    FTPSessions.clear();
    if (TXmlElement profiles = FindChild(root, "FTPManager")) {
      for (TXmlElement item : profiles.children()) {
        if (item.type() != pugi::node_element) continue;
        auto profile = std::make_unique<TFTPManagerSession>();
        profile->LoadFromXML(item);
        FTPSessions.push_back(std::move(profile));
      }
    }
  } catch (const std::exception& e) {
    // Every failure inside the parse becomes a runtime_error prefixed with the path, and
    // m_loadFailed stays true.
    throw std::runtime_error(where + e.what());
  }
  m_loadFailed = false;
  // The sync record is replaced only after a load that fully succeeded.
  RememberSync();
}

// Returns nullopt when the store is not the keyring or Get raises ESecretStore. Other exceptions
// propagate.
std::optional<std::string> TBackupManager::RememberedJobPassword(const std::string& jobId) {
  ISecretStore& store = m_secrets.Store();
  if (store.Place() != TSecretPlace::spKeyring) return std::nullopt;
  try {
    return store.Get(JobPasswordSecretKey(jobId));
  } catch (const ESecretStore&) {
    return std::nullopt;
  }
}

void TBackupManager::RememberJobPassword(const std::string& jobId, const std::string& password) {
  ISecretStore& store = m_secrets.Store();
  if (store.Place() != TSecretPlace::spKeyring)
    throw ESecretStore("A job's password is kept only in the desktop keyring, and there is none here (" +
                       (store.Note().empty() ? std::string("no keyring found") : store.Note()) + ").");
  store.Set(JobPasswordSecretKey(jobId), password);
}

void TBackupManager::ForgetJobPassword(const std::string& jobId) {
  ISecretStore& store = m_secrets.Store();
  // Does nothing without a keyring, since these passwords are never written to config.dat.
  if (store.Place() == TSecretPlace::spKeyring) store.Remove(JobPasswordSecretKey(jobId));
}

// For example, with keys a and b missing and the keyring present, the text ends "which does not
// have them: a, b. They are empty until they are entered again."
std::string TBackupManager::MissingSecretsText() {
  const std::vector<std::string>& missing = m_secrets.Missing();
  if (missing.empty()) return {};
  const ISecretStore& store = m_secrets.Store();
  std::string text = "These passwords are kept in the desktop keyring, ";
  text += store.Place() == TSecretPlace::spKeyring ? "which does not have them"
                                                   : "which cannot be used now (" + store.Note() + ")";
  text += ": " + JoinList(missing) + ". They are empty until they are entered again.";
  return text;
}

void TBackupManager::KeepBrokenConfig() {
  std::error_code ec;
  if (!std::filesystem::exists(ConfigFileName, ec)) return;
  // The stamp is local time as year, month and day, a hyphen, then hour, minute and second. Two
  // copies within the same second overwrite each other because of overwrite_existing.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::filesystem::path kept = ConfigFileName;
  kept += std::string(".broken-") + stamp;
  std::filesystem::copy_file(ConfigFileName, kept, std::filesystem::copy_options::overwrite_existing, ec);
  // Raising here happens before anything is written, so the unreadable file is still on disk
  // unchanged.
  if (ec)
    throw std::runtime_error("Cannot keep the unreadable " + ConfigFileName.string() + " as " + kept.string() + ": " +
                             ec.message());
  ShowInfo(ConfigFileName.string() + " could not be read completely. It was kept as " + kept.string() +
           " before saving the settings that could be read.");
}

namespace {

// Errors from create_directories are ignored. The lock path is the config path with ".lock"
// appended.
std::filesystem::path LockFileBeside(const std::filesystem::path& configFile) {
  std::error_code ec;
  std::filesystem::create_directories(configFile.parent_path(), ec);
  return configFile.string() + ".lock";
}

}  // namespace

TConfigFileLock::TConfigFileLock(const std::filesystem::path& configFile) : m_lock(LockFileBeside(configFile)) {}

void TBackupManager::Save() {
  // The lock is held for the whole Save, from reading the disk copy in KeepOthersAdditions to the
  // atomic write. That way no other holder can write in between.
  TConfigFileLock lock(ConfigFileName);
  const bool keptBroken = m_loadFailed;
  if (m_loadFailed) {
    KeepBrokenConfig();
    m_loadFailed = false;
  }
  TXmlDocument doc;
  TXmlElement root = doc.AddDocumentElement("Configuration");
  SetAttribute(root, "RestoreLocation", static_cast<int>(RestoreLocation));
  SetAttribute(root, "RestoreCustomLocation", RestoreCustomLocation);
  SetAttribute(root, "RestoreFolderStructure", RestoreFolderStructure);
  SetAttribute(root, "StartProgramWhenWindowsStarts", StartProgramWhenWindowsStarts);
  SetAttribute(root, "DoBackupWhenWindowsStarts", DoBackupWhenWindowsStarts);
  SetAttribute(root, "JobStartID", JobStartID);
  SetAttribute(root, "MinimizeApplication", MinimizeApplication);
  SetAttribute(root, "MinimizeCurrentBackupRestoreForm", MinimizeCurrentBackupRestoreForm);
  SetAttribute(root, "EmailConfirm", EmailConfirm);
  SetAttribute(root, "EmailFrom", EmailFrom);
  SetAttribute(root, "EmailTo", EmailTo);
  SetAttribute(root, "EmailSubject", EmailSubject);
  SetAttribute(root, "EmailBody", EncodeLineBreaks(EmailBody));
  // Default values are left out of the file. Load supplies them again when the attribute is
  // absent.
  if (MediaPassword != kDefaultMediaPassword) SetAttribute(root, "MediaPassword", MediaPassword);
  if (EmailServer != "localhost") SetAttribute(root, "EmailServer", EmailServer);
  if (EmailPort != 25) SetAttribute(root, "EmailPort", static_cast<int>(EmailPort));
  if (EmailSecurity != kEmailSecurityStartTls) SetAttribute(root, "EmailSecurity", EmailSecurity);
  if (!EmailUser.empty()) SetAttribute(root, "EmailUser", EmailUser);
  if (!EmailPassword.empty()) SetAttribute(root, "EmailPassword", EmailPassword);
  if (EmailAllowPlainLogin) SetAttribute(root, "EmailAllowPlainLogin", true);

  TXmlElement jobs = AddChild(root, "Jobs");
  for (const auto& job : Jobs) job->SaveToXML(AddChild(jobs, "Item"), nullptr);
  // Runs after this manager's own jobs are written, because it looks up the written Item elements
  // by job ID.
  if (!keptBroken) KeepOthersAdditions(jobs);
  TXmlElement profiles = AddChild(root, "FTPManager");
  for (const auto& profile : FTPSessions) profile->SaveToXML(AddChild(profiles, "Item"));
  m_secrets.Stow(root);

  // Owner-only because passwords that the keyring did not take stay in this file.
  platform::WriteFileAtomically(ConfigFileName, doc.SaveToString(), /*ownerOnly=*/true);
  // Runs after the write, so the next Save treats every job and session written now as known here.
  RememberSync();
  if (!m_secrets.NotStowed().empty())
    ShowInfo("The desktop keyring did not take " + JoinList(m_secrets.NotStowed()) +
             ": they stay in config.dat, which only you can read.");
}

// For example, job A with sessions s1 and s2 gives {A: {s1, s2}}. A job with no sessions still
// gets an empty entry, which KeepOthersAdditions reads as "known here" rather than "added
// elsewhere".
void TBackupManager::RememberSync() {
  m_syncedJobs.clear();
  for (const auto& job : Jobs) {
    std::set<std::string>& sessions = m_syncedJobs[job->ID];
    for (const auto& s : job->Sessions) sessions.insert(s->ID);
  }
}

namespace {

// An element without an ID gives "", so all such elements share that key.
std::string IdOf(TXmlElement e) { return ReadString(GetAttribute(e, "ID"), ""); }

// The "Sessions" element of a job element, made where the job writes it (before
// the schedule) when the job has none.
TXmlElement SessionsOf(TXmlElement job) {
  // Reuses an existing Sessions element. Otherwise a new one goes before Scheduler when there is
  // one, else at the end.
  if (TXmlElement sessions = FindChild(job, "Sessions")) return sessions;
  if (TXmlElement scheduler = FindChild(job, "Scheduler")) return job.insert_child_before("Sessions", scheduler);
  return AddChild(job, "Sessions");
}

// A copy of `session` among `sessions`, before the first one of a later date, so
// that the job's last session stays its newest.
void InsertByDate(TXmlElement sessions, TXmlElement session) {
  // A session without a readable Date is appended at the end. Siblings with unreadable dates are
  // skipped as comparison points. For example, a date of 2 among dates 1 and 3 goes before 3.
  TDateTime date = 0;
  try {
    date = RequireDateTime(session, "Date");
  } catch (const std::exception&) {
    sessions.append_copy(session);
    return;
  }
  for (TXmlElement s = sessions.first_child(); s; s = s.next_sibling()) {
    try {
      if (RequireDateTime(s, "Date") > date) {
        sessions.insert_copy_before(session, s);
        return;
      }
    } catch (const std::exception&) {
    }
  }
  sessions.append_copy(session);
}

}  // namespace

void TBackupManager::KeepOthersAdditions(TXmlElement jobs) const {
  std::string disk;
  // A disk file that cannot be read or parsed adds nothing, and the written file replaces it.
  if (!ReadWholeFile(ConfigFileName, disk)) return;
  std::unique_ptr<TXmlDocument> doc;
  try {
    doc = TXmlDocument::Parse(disk);
  } catch (const std::exception&) {
    return;  // nothing readable to keep: written over, as without other programs
  }
  std::map<std::string, TXmlElement> written;
  for (TXmlElement job = jobs.first_child(); job; job = job.next_sibling()) written[IdOf(job)] = job;
  // With no Jobs element on disk, the handle is empty and the loop runs zero times.
  TXmlElement diskJobs = FindChild(doc->DocumentElement(), "Jobs");
  for (TXmlElement diskJob = diskJobs.first_child(); diskJob; diskJob = diskJob.next_sibling()) {
    const std::string id = IdOf(diskJob);
    const auto synced = m_syncedJobs.find(id);
    const auto mine = written.find(id);
    if (mine == written.end()) {
      // Unknown here: another program added it. Known but gone: removed here.
      if (synced == m_syncedJobs.end()) jobs.append_copy(diskJob);
      continue;
    }
    // Every session of a job that is on disk and written here is checked. A session this manager
    // held at the last sync is skipped, so one removed here stays removed.
    for (TXmlElement session = FindChild(diskJob, "Sessions").first_child(); session;
         session = session.next_sibling()) {
      const std::string sessionId = IdOf(session);
      if (synced != m_syncedJobs.end() && synced->second.count(sessionId)) continue;
      TXmlElement sessions = SessionsOf(mine->second);
      bool present = false;
      // A session whose ID the written job already has is not copied again.
      for (TXmlElement s = sessions.first_child(); s && !present; s = s.next_sibling()) present = IdOf(s) == sessionId;
      if (!present) InsertByDate(sessions, session);
    }
  }
}

// ---- scheduling and start-up ----

namespace {

// Beside config.dat: one "<job ID> <start of its last scheduled run>" line per job,
// the time as the TDateTime number written to round-trip exactly.
constexpr const char* kScheduledRunsFile = "scheduled-runs.txt";

// Each line holds two whitespace-separated tokens. A time that does not parse in full, such as
// "12.5x", drops that entry, and for a repeated ID the last line wins.
std::map<std::string, TDateTime> ReadScheduledRuns(const std::filesystem::path& file) {
  std::map<std::string, TDateTime> runs;
  std::ifstream in(file);
  std::string id, time;
  while (in >> id >> time) {
    TDateTime value = 0;
    auto [end, ec] = std::from_chars(time.data(), time.data() + time.size(), value);
    if (ec == std::errc() && end == time.data() + time.size()) runs[id] = value;
  }
  return runs;
}

// to_chars writes the shortest text that parses back to the same value. The map keeps the lines
// sorted by job ID.
std::string ScheduledRunsText(const std::map<std::string, TDateTime>& runs) {
  std::string text;
  for (const auto& [id, time] : runs) {
    char number[64];
    auto [end, ec] = std::to_chars(number, number + sizeof number, time);
    if (ec != std::errc()) continue;
    text += id + " " + std::string(number, end) + "\n";
  }
  return text;
}

}  // namespace

// Under the lock, a newer time in the file than the scheduler's last run is taken over. If the job
// is then not due, nullopt is returned and nothing is written. Otherwise the claim is stamped anew
// and recorded. For example, scheduler T1 with file T2 greater than T1 moves the scheduler to T2
// first.
std::optional<TBackupManager::TRunClaim> TBackupManager::ClaimScheduledRun(TCustomBackupJob& job) {
  TRunClaim claim;
  claim.Claimed = m_clock->Now();
  const std::filesystem::path folder = ConfigFileName.parent_path();
  std::error_code ec;
  // Without a data folder there is nothing to coordinate with, so the run is claimed at the
  // current time.
  if (ConfigFileName.empty() || !std::filesystem::is_directory(folder, ec)) return claim;
  TConfigFileLock lock(ConfigFileName);
  const std::filesystem::path file = folder / kScheduledRunsFile;
  std::map<std::string, TDateTime> runs = ReadScheduledRuns(file);
  TCustomScheduler& scheduler = job.Scheduler();
  if (auto it = runs.find(job.ID); it != runs.end()) {
    claim.Previous = it->second;
    if (claim.Previous > scheduler.LastRunTime()) {
      scheduler.SetLastRunTime(claim.Previous);
      if (!scheduler.IsDue()) return std::nullopt;
      claim.Claimed = m_clock->Now();
    }
  }
  // Overwrites or creates this job's entry, whether or not a previous one existed.
  runs[job.ID] = claim.Claimed;
  try {
    platform::WriteFileAtomically(file, ScheduledRunsText(runs), /*ownerOnly=*/true);
  } catch (const std::exception&) {
    // A data folder we cannot write: no other program can claim there either.
  }
  return claim;
}

void TBackupManager::UnclaimScheduledRun(const TCustomBackupJob& job, TDateTime claimed, TDateTime previous) {
  const std::filesystem::path folder = ConfigFileName.parent_path();
  std::error_code ec;
  if (ConfigFileName.empty() || !std::filesystem::is_directory(folder, ec)) return;
  TConfigFileLock lock(ConfigFileName);
  const std::filesystem::path file = folder / kScheduledRunsFile;
  std::map<std::string, TDateTime> runs = ReadScheduledRuns(file);
  auto it = runs.find(job.ID);
  // Gives back only the claim made here. If another program has changed the entry since, it is
  // left alone.
  if (it == runs.end() || it->second != claimed) return;
  // A previous value of 0 means there was no earlier claim, so the entry is removed instead of
  // restored.
  if (previous > 0)
    it->second = previous;
  else
    runs.erase(it);
  try {
    platform::WriteFileAtomically(file, ScheduledRunsText(runs), /*ownerOnly=*/true);
  } catch (const std::exception&) {
  }
}

void TBackupManager::SchedulerTimer() {
  // `count` is fixed before the loop, so jobs added during Execute wait for the next tick. The
  // size check also stops the loop if Jobs shrinks.
  const size_t count = Jobs.size();
  for (size_t i = 0; i < count && i < Jobs.size(); ++i) {
    TCustomScheduler& scheduler = Jobs[i]->Scheduler();
    if (!scheduler.Enabled() || !scheduler.IsDue()) continue;
    try {
      const std::optional<TRunClaim> claim = ClaimScheduledRun(*Jobs[i]);
      if (!claim) continue;
      scheduler.Execute();
      // A job that has no Engine after Execute is treated as not started, and its claim is given
      // back so another program can run it.
      if (!Jobs[i]->Engine) UnclaimScheduledRun(*Jobs[i], claim->Claimed, claim->Previous);
    } catch (const std::exception& e) {
      // One job that cannot start must not keep the others from theirs.
      ShowError(e.what());
    }
  }
}

void TBackupManager::RunStartupJob() {
  // Needs the exact "/startup" argument, DoBackupWhenWindowsStarts set, and a job whose ID equals
  // JobStartID.
  if (!ParamExists("/startup")) return;
  TCustomBackupJob* job = FindJob(JobStartID);
  if (DoBackupWhenWindowsStarts && job) job->Backup(false);
}

// An exact, case-sensitive comparison with each argument.
bool TBackupManager::ParamExists(const std::string& sw) const {
  for (const auto& arg : m_arguments)
    if (arg == sw) return true;
  return false;
}

// ---- media, jobs, plug-ins ----

std::unique_ptr<TCustomBackupMedia> TBackupManager::MakeMedia(const std::string& fileName) {
  const TMediaFactory& factory = MediaFactorySlot();
  // Manager and FileName are set here for both kinds of media, after the object is made.
  std::unique_ptr<TCustomBackupMedia> media = factory ? factory(*this, fileName) : std::make_unique<TDetachedMedia>();
  media->Manager = this;
  media->FileName = fileName;
  return media;
}

TCustomBackupMedia* TBackupManager::NewMedia(const std::string& fileName) {
  Medias.push_back(MakeMedia(fileName));
  return Medias.back().get();
}

void TBackupManager::AddMedia(std::unique_ptr<TCustomBackupMedia> media) { Medias.push_back(std::move(media)); }

TCustomBackupMedia* TBackupManager::FindMedia(const std::string& fileName) {
  // Both names are trimmed and compared by the platform's path rule. With no match, a new media
  // object is made and entered under the trimmed name, so the result is never null.
  std::string name = Trim(fileName);
  for (const auto& media : Medias)
    if (platform::SamePathName(Trim(media->FileName), name)) return media.get();
  return NewMedia(name);
}

TCustomBackupJob* TBackupManager::NewJob() {
  auto job = std::make_unique<TBackupJob>(*m_clock);
  job->Manager = this;
  Jobs.push_back(std::move(job));
  return Jobs.back().get();
}

// Unlike NewJob, this does not set the job's Manager.
TCustomBackupJob* TBackupManager::AddJob(std::unique_ptr<TCustomBackupJob> job) {
  Jobs.push_back(std::move(job));
  return Jobs.back().get();
}

TCustomBackupJob* TBackupManager::FindJob(const std::string& id) const {
  for (const auto& job : Jobs)
    if (job->ID == id) return job.get();
  return nullptr;
}

TCustomPlugin* TBackupManager::FindPlugin(const std::string& id) const {
  for (TCustomPlugin* plugin : Plugins)
    if (plugin->ID == id) return plugin;
  return nullptr;
}

// ---- reports and log.txt ----

void TBackupManager::AddReportLine(std::vector<std::string>& report, const std::string& line) const {
  // Touches only the caller's vector and no manager state, which is why engine threads may call
  // it.
  report.push_back(line);
}

// Splits on CR, LF or CRLF. For example, "a\r\nb\nc\n" gives a, b, c, with no empty last line,
// while a blank line between reports gives "".
void TBackupManager::LoadLog(std::vector<std::string>& lines) const {
  lines.clear();
  std::string bytes;
  std::lock_guard lock(g_logMutex);
  if (!ReadWholeFile(LogFileName, bytes)) return;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(pos));
      break;
    }
    lines.push_back(bytes.substr(pos, end - pos));
    pos = end + ((bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ? 2 : 1);
  }
}

void TBackupManager::AppendLog(const std::vector<std::string>& report) const {
  std::lock_guard lock(g_logMutex);
  try {
    std::error_code ec;
    std::filesystem::create_directories(LogFileName.parent_path(), ec);
    // Runs of other processes append too: from reading the log to replacing it,
    // nobody else may (or one of the two reports would be lost).
    platform::TFileLock others(LogFileName.string() + ".lock");
    std::string bytes;
    ReadWholeFile(LogFileName, bytes);
    // A file whose last line lacks a terminator gets one, so the new report starts on its own
    // line. Each report then ends with a blank line.
    if (!bytes.empty() && bytes.back() != '\n' && bytes.back() != '\r') bytes += "\r\n";
    for (const auto& line : report) bytes += line + "\r\n";
    bytes += "\r\n";
    platform::WriteFileAtomically(LogFileName, bytes, /*ownerOnly=*/true);
  } catch (const std::exception&) {
    // The log is a convenience: a run never fails because of it.
  }
}

// Leaves an empty file rather than removing it. Errors are ignored here, as in AppendLog.
void TBackupManager::ClearLog() const {
  std::lock_guard lock(g_logMutex);
  try {
    platform::TFileLock others(LogFileName.string() + ".lock");
    platform::WriteFileAtomically(LogFileName, "", /*ownerOnly=*/true);
  } catch (const std::exception&) {
  }
}

}  // namespace qb
