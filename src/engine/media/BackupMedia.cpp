/*
 * Backs the engine's media file with a single-file container: it opens or creates the container
 * with a password derived from the job's password or the manager's, copies disk files into it
 * (whole, through a feeder that packs ahead, or as slices of a shared pack), and restores,
 * compares and lists what it holds. Callers name themselves by an Owner; a Scope lets one owner at
 * a time hold the media, re-entrantly, while m_mutex guards the per-owner maps of feeders, disk
 * writers, pack streams and pack readers. Writing starts with Open in a write mode, which makes
 * the caller the writer, and ends with EndWriting, which commits or rolls back and closes the
 * container on failure. Objects taken out of those maps are destroyed outside the mutex but before
 * the container goes. Write failures pass through RaiseWriteFailure, which reports a full disk as
 * EDiskFull with the free space beside the file.
 */
#include "engine/media/BackupMedia.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "container/Compaction.h"
#include "container/SFSError.h"
#include "container/BlockFeeder.h"
#include "container/DIRArray.h"
#include "container/DIRManager.h"
#include "container/MediaJournal.h"
#include "container/StorageEnv.h"
#include "container/SFSFileStream.h"
#include "container/SFSTime.h"
#include "container/SingleFileSystem.h"
#include "engine/media/DiskWriter.h"
#include "model/BackupJob.h"
#include "model/BackupManager.h"
#include "model/MediaKey.h"
#include "model/Messages.h"
#include "platform/FileDescriptor.h"
#include "platform/Platform.h"

namespace qb {

namespace {

// A disk file opened for reading; the open failures of a locked or vanished file
// read as the "in use" text the reports use.
class DiskReader {
 public:
  // The descriptor is opened in the initializer, so errno still holds the open's failure when
  // Valid() is checked below.
  explicit DiskReader(const std::string& path) : m_file(platform::TFileDescriptor::Open(path, O_RDONLY | O_CLOEXEC)) {
    if (!m_file.Valid()) {
      int err = errno;
      // A missing file is reported as in use as well, as a file removed between listing and
      // copying would be.
      if (err == ENOENT || err == EBUSY || err == ETXTBSY || err == EAGAIN) throw std::runtime_error(msg::FileInUse);
      throw std::runtime_error("Cannot open " + path + ": " + std::strerror(err));
    }
    struct stat st {};
    // When fstat fails the size stays 0, and AddFileLocked then stores an empty file for this
    // source.
    if (::fstat(m_file.Get(), &st) == 0) m_size = st.st_size;
    m_path = path;
  }

  int64_t Size() const { return m_size; }
  // Reads exactly n bytes (fewer only at the end of the file).
  size_t Read(char* buffer, size_t n) {
    // A negative count is a read error; 0 is the end of the file, which callers use to stop when a
    // file shrank.
    const int64_t got = m_file.Read(buffer, n);
    if (got < 0) throw std::runtime_error("Cannot read " + m_path + ": " + std::strerror(errno));
    return static_cast<size_t>(got);
  }

 private:
  platform::TFileDescriptor m_file;
  int64_t m_size = 0;
  std::string m_path;
};

// The last-write time of a disk file as a local DOS date-time (two-second steps).
uint32_t DiskDosTime(const std::string& path) {
  struct stat st {};
  // A file that cannot be stat'ed gives 0, which KeepsTarget compares as older than any stored
  // time, so such a target is replaced.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return FileTimeToLocalDosDateTime(UnixToFileTime(st.st_mtim.tv_sec));
}

// FILETIME (100 ns since 1601) of a time of the system.
int64_t FileTimeOf(const timespec& t) { return UnixToFileTime(t.tv_sec) + t.tv_nsec / 100; }

// The times a stored entry keeps of its disk file: creation (the change time where
// the system has no birth time at hand), last access, last write.
struct TStoredTimes {
  int64_t Creation = 0, Access = 0, Write = 0;
};
std::optional<TStoredTimes> DiskTimes(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // The change time stands in for the creation time.
  return TStoredTimes{FileTimeOf(st.st_ctim), FileTimeOf(st.st_atim), FileTimeOf(st.st_mtim)};
}

// A stored FILETIME as the system's time, or nullopt where it is no time a file
// could have had (before 1980: a writer that left it out).
std::optional<timespec> DiskTimeOf(int64_t fileTime) {
  constexpr int64_t k1980 = 119600064000000000LL;  // FILETIME of 1980-01-01
  if (fileTime < k1980) return std::nullopt;
  // The remainder of ticks becomes nanoseconds: a sinceUnix of 15,000,000 gives 1 s and 5,000,000
  // × 100 = 500,000,000 ns.
  const int64_t sinceUnix = fileTime - UnixToFileTime(0);
  return timespec{static_cast<time_t>(sinceUnix / 10000000), static_cast<long>(sinceUnix % 10000000) * 100};
}

// Writes all of `data` to a container stream; a short write means the container
// could not grow.
void WriteAll(TSFSFileStream& out, const char* data, size_t n, const std::string& entry) {
  size_t done = 0;
  while (done < n) {
    // The stream takes an int32_t count, so writes go in steps of at most 1 GiB: 3 GiB takes three
    // writes.
    int32_t chunk = static_cast<int32_t>(std::min<size_t>(n - done, 1 << 30));
    int32_t wrote = out.Write(data + done, chunk);
    // Zero or a negative count stops the loop at once instead of retrying without progress.
    if (wrote <= 0)
      throw std::runtime_error("Cannot write " + entry + " into the media file: the container could not grow.");
    done += static_cast<size_t>(wrote);
  }
}

// Reads up to n bytes; fewer only at the end of the stored file.
size_t ReadAll(TSFSFileStream& in, char* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    int32_t chunk = static_cast<int32_t>(std::min<size_t>(n - done, 1 << 30));
    int32_t got = in.Read(data + done, chunk);
    // Zero or negative ends the read, so a caller sees a short count and decides whether that is
    // an error.
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

// Bytes free for us on the file system that holds `file`.
uint64_t FreeBytesBeside(const std::string& file) {
  std::filesystem::path folder = std::filesystem::path(file).parent_path();
  // A bare file name has an empty parent; the current folder is the one that holds it.
  if (folder.empty()) folder = ".";
  struct statvfs vfs {};
  // Zero when statvfs fails, so EDiskFull then reports no free bytes.
  if (::statvfs(folder.c_str(), &vfs) != 0) return 0;
  // f_bavail counts the blocks free to unprivileged users, in units of f_frsize.
  return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

bool SaysNoSpace(const std::string& text) {
  // Matches on the system's text for ENOSPC or EDQUOT inside the message, since failures reach
  // here as text such as DiskReader's strerror messages.
  return text.find(std::strerror(ENOSPC)) != std::string::npos || text.find(std::strerror(EDQUOT)) != std::string::npos;
}

// The owner's entry of a per-owner map, taken out of it; null when it had none.
template <typename T>
std::unique_ptr<T> TakeOut(std::map<TCustomBackupMedia::Owner, std::unique_ptr<T>>& map,
                           TCustomBackupMedia::Owner owner) {
  auto it = map.find(owner);
  if (it == map.end()) return nullptr;
  // Moved out before the erase so the caller decides where the object is destroyed, usually after
  // it has let go of m_mutex.
  std::unique_ptr<T> taken = std::move(it->second);
  map.erase(it);
  return taken;
}

// The next `length` bytes of `disk` and of `stored` are the same.
bool SameBytes(DiskReader& disk, TSFSFileStream& stored, int64_t length) {
  // Both buffers are made once and reused for every chunk.
  std::string a(TBackupMedia::kChunkSize, '\0'), b(TBackupMedia::kChunkSize, '\0');
  for (int64_t position = 0; position < length;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(TBackupMedia::kChunkSize, length - position));
    // A short read on either side counts as a difference, so a stored copy shorter than `length`
    // never compares equal.
    if (disk.Read(a.data(), want) != want || ReadAll(stored, b.data(), want) != want ||
        std::memcmp(a.data(), b.data(), want) != 0)
      return false;
    position += static_cast<int64_t>(want);
  }
  return true;
}

// The slice lies within the pack.
bool SliceFits(TSFSFileStream& pack, const TPackSlice& slice) {
  // Written as Offset <= Size - Length so Offset + Length cannot overflow: with a pack of 100
  // bytes, offset 90 and length 10 fit (90 <= 90), length 11 does not (90 <= 89 fails).
  return slice.Offset >= 0 && slice.Length >= 0 && slice.Offset <= pack.GetSize() - slice.Length;
}

// Only these two handles open without writing; every other mode is a write.
bool IsReadMode(TMediaHandle mode) { return mode == TMediaHandle::mhOpenForScan || mode == TMediaHandle::mhJustOpen; }

}  // namespace

// ---- ownership ----

class TBackupMedia::Scope {
 public:
  // Waits until nobody holds the media or this owner already does, so nested scopes of one owner
  // never block each other; the depth counts them.
  Scope(TBackupMedia& media, Owner owner) : m_media(media) {
    std::unique_lock lock(media.m_mutex);
    media.m_released.wait(lock, [&] { return !media.m_owner || media.m_owner == owner; });
    media.m_owner = owner;
    ++media.m_depth;
    // Each owner appears once among the users however often it enters.
    if (std::find(media.m_users.begin(), media.m_users.end(), owner) == media.m_users.end())
      media.m_users.push_back(owner);
  }
  ~Scope() {
    std::lock_guard lock(m_media.m_mutex);
    // The owner is dropped and waiters woken only when the outermost scope ends; the clamp at 0
    // also covers a depth that an earlier Close reset.
    if (--m_media.m_depth <= 0) {
      m_media.m_depth = 0;
      m_media.m_owner = nullptr;
      m_media.m_released.notify_all();
    }
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  TBackupMedia& m_media;
};

TBackupMedia::TBackupMedia(TCustomBackupManager* manager, std::string fileName) {
  Manager = manager;
  FileName = std::move(fileName);
}

// Closing first lets the streams and the container go while the password is still kept, then the
// job password is wiped.
TBackupMedia::~TBackupMedia() {
  CloseContainer();
  WipeSecret(m_jobPassword);
}

// Takes the media without raising the depth, so the hold lasts until the end of this owner's next
// Scope, whose destructor finds the depth at 0.
void TBackupMedia::Acquire(Owner owner) {
  std::unique_lock lock(m_mutex);
  m_released.wait(lock, [&] { return !m_owner || m_owner == owner; });
  m_owner = owner;
  if (std::find(m_users.begin(), m_users.end(), owner) == m_users.end()) m_users.push_back(owner);
}

bool TBackupMedia::IsWriter(Owner owner) const {
  std::lock_guard lock(m_mutex);
  return owner != nullptr && m_writer == owner;
}

void TBackupMedia::Release(Owner owner) {
  // A writer that releases the media keeps its work: EndWriting with keep commits the container.
  if (IsWriter(owner)) EndWriting(owner, true);
  {
    // The streams go while the owner holds the media: closing one reaches the container.
    Scope scope(*this, owner);
    // Declared before the guard, so the readers are destroyed after m_mutex is unlocked but while
    // the Scope still holds the media.
    std::unique_ptr<TPackReaders> readers;
    std::lock_guard lock(m_mutex);
    readers = TakeOut(m_packReaders, owner);
  }
  // The feeder and writer are declared before the guard as well, so they stop after m_mutex is
  // unlocked and cannot block other callers.
  std::unique_ptr<TBlockFeeder> feeder;
  std::unique_ptr<TDiskWriter> writer;
  std::lock_guard lock(m_mutex);
  std::erase(m_users, owner);
  feeder = TakeOut(m_feeders, owner);
  writer = TakeOut(m_writers, owner);
}

bool TBackupMedia::MediaExists() const {
  std::error_code ec;
  // The error_code overload does not throw; a file that cannot be checked counts as missing.
  return std::filesystem::exists(FileName, ec);
}

struct TBackupMedia::TPreparedKeys {
  std::string Question;             // the media file's question when the keys were made
  std::string OpenPassword;         // derived for Question
  std::optional<TMediaKdf> NewKdf;  // for a media file made now; taken once
  std::string NewPassword;
  // The derived passwords are wiped when the last holder of the shared keys lets them go.
  ~TPreparedKeys() {
    WipeSecret(OpenPassword);
    WipeSecret(NewPassword);
  }
};

void TBackupMedia::UseJobPassword(const std::string& password, bool encryptNew, const std::string& passwordText) {
  std::lock_guard lock(m_mutex);
  // The same password, mode and text with a derivation already under way leave it running instead
  // of starting over.
  if (password == m_jobPassword && encryptNew == m_encryptNew && passwordText == m_passwordText && m_prepared.valid())
    return;
  m_passwordText = passwordText;
  WipeSecret(m_jobPassword);
  // Dropping the old shared future does not wait on it here; the new inputs get a new derivation.
  m_prepared = {};
  m_jobPassword = password;
  m_encryptNew = encryptNew;
  // Without a password there is nothing to derive; the manager's password opens the file.
  if (password.empty()) return;
  // The derivation takes a noticeable moment: it starts now, and the first open
  // takes its result.
  // The key a run needs: the existing file's, or a new file's. A file replaced
  // by an overwriting run derives its new key when it is made.
  std::string question;
  const bool exists = MediaExists();
  try {
    if (exists) question = TSingleFileSystem::QuestionOf(FileName);
  } catch (const std::exception&) {
    // Opening will say what is wrong with the file.
  }
  // An empty question, from a missing or unreadable file, parses to no KDF.
  std::optional<TMediaKdf> kdf = ParseKdfQuestion(question);
  const bool makeNew = encryptNew && !exists;
  // Neither an existing file encrypted with the job's password nor a new encrypted file to make:
  // no key is needed.
  if (!kdf && !makeNew) return;
  // The lambda takes copies of the password and question, so it does not depend on this object's
  // fields while the member copies change or are wiped.
  m_prepared = std::async(std::launch::async, [password, question, kdf, makeNew, passwordText] {
                 auto keys = std::make_shared<TPreparedKeys>();
                 if (kdf) {
                   keys->Question = question;
                   keys->OpenPassword = DeriveMediaPassword(password, *kdf);
                 }
                 if (makeNew) {
                   keys->NewKdf = NewMediaKdf(passwordText);
                   keys->NewPassword = DeriveMediaPassword(password, *keys->NewKdf);
                 }
                 return keys;
               }).share();
}

std::shared_ptr<TBackupMedia::TPreparedKeys> TBackupMedia::PreparedKeys() {
  // The future is copied under the mutex and waited on outside it, so the derivation does not hold
  // up other callers of the media.
  std::shared_future<std::shared_ptr<TPreparedKeys>> prepared;
  {
    std::lock_guard lock(m_mutex);
    prepared = m_prepared;
  }
  if (!prepared.valid()) return nullptr;
  try {
    return prepared.get();
  } catch (const std::exception&) {
    // A derivation that threw gives null, and PasswordToOpen or OpenContainer derive again.
    return nullptr;  // derived again where it is needed, which reports the failure
  }
}

bool TBackupMedia::EncryptedWithJobPassword() const {
  // True only while the container is open and its question parses as a KDF question; a closed
  // media gives false.
  return m_fileSystem && ParseKdfQuestion(m_fileSystem->ControlQuestion()).has_value();
}

std::string TBackupMedia::PasswordToOpen() {
  // The question is read from the file each time, so prepared keys made for an earlier file of the
  // same name are not used once its question differs.
  const std::string question = TSingleFileSystem::QuestionOf(FileName);
  const std::optional<TMediaKdf> kdf = ParseKdfQuestion(question);
  if (!kdf) return ContainerPassword();
  const std::shared_ptr<TPreparedKeys> keys = PreparedKeys();
  std::lock_guard lock(m_mutex);
  // The prepared key is used only when it was made for this very question.
  if (keys && keys->Question == question) return keys->OpenPassword;
  if (m_jobPassword.empty())
    throw std::runtime_error("The media file " + FileName +
                             " is encrypted with its job's password; it opens only with that password.");
  // The job key behind it is kept by DeriveMediaPassword: a second open costs no derivation.
  return DeriveMediaPassword(m_jobPassword, *kdf);
}

std::string TBackupMedia::ContainerPassword() const {
  // Without a manager the built-in default password opens the container.
  return Manager ? Manager->MediaPassword : std::string(kDefaultMediaPassword);
}

void TBackupMedia::CloseContainer() {
  // The maps are swapped out under the mutex and emptied after it, since destroying a stream
  // reaches the container and must not run while the mutex is held.
  std::map<Owner, std::unique_ptr<TBlockFeeder>> feeders;
  std::map<Owner, std::unique_ptr<TDiskWriter>> writers;
  std::map<Owner, std::unique_ptr<TPackReaders>> readers;
  {
    std::lock_guard lock(m_mutex);
    feeders.swap(m_feeders);
    writers.swap(m_writers);
    readers.swap(m_packReaders);
  }
  feeders.clear();
  writers.clear();
  readers.clear();
  // Packs go last among the streams and before the container, which every stream writes through.
  EndPacks(false);
  m_fileSystem.reset();
  // The media lock is released only after the container is gone, so no other process opens the
  // file while it is still being written.
  m_lock.Unlock();
  MediaStatus = TMediaStatus::msClosed;
  std::lock_guard lock(m_mutex);
  m_invalidEntries.clear();
}

bool TBackupMedia::Close(Owner owner) {
  {
    std::unique_lock lock(m_mutex);
    // While any user remains the container stays open; true means only that the call was handled.
    if (!m_users.empty()) return true;
    m_released.wait(lock, [&] { return !m_owner || m_owner == owner; });
    // Checked again, as a user may have come in while this call waited for the owner.
    if (!m_users.empty()) return true;
    // Nobody else may open the file while the container stores what it holds.
    m_owner = owner;
    // Raising the depth makes a Scope of this owner inside CloseContainer nest instead of
    // resetting the owner halfway.
    ++m_depth;
  }
  CloseContainer();
  std::lock_guard lock(m_mutex);
  m_owner = nullptr;
  // The hold is dropped outright, as the depth was raised here and not through a Scope.
  m_depth = 0;
  m_released.notify_all();
  return true;
}

namespace {

// A closed media file taken for a rewrite: its lock for the holder's scope, and
// the file as its last committed run left it.
class TRewriteLock {
 public:
  TRewriteLock(platform::TFileTryLock& lock, const std::string& file) : m_lock(lock) {
    // The lock is taken before the rollback, so no other run writes the file while its journal is
    // undone.
    if (!TryLockMedia(m_lock, file)) throw EMediaInUse(file);
    try {
      RollBackMediaJournal(file, TStorageEnv::Disk());
    } catch (...) {
      // The constructor threw, so the destructor will not run; the lock is released here instead.
      m_lock.Unlock();
      throw;
    }
  }
  ~TRewriteLock() { m_lock.Unlock(); }
  TRewriteLock(const TRewriteLock&) = delete;
  TRewriteLock& operator=(const TRewriteLock&) = delete;

 private:
  platform::TFileTryLock& m_lock;
};

}  // namespace

// Returns nullopt when the measured space is not worth a rewrite, otherwise the sizes before and
// after.
std::optional<TCustomBackupMedia::TCompaction> TBackupMedia::Compact(Owner owner, const TCompactionProgress& progress) {
  Scope scope(*this, owner);
  // A rewrite needs the file closed here; an open container would still hold the old layout.
  if (m_fileSystem) throw std::logic_error("TBackupMedia::Compact - the media file is open");
  const TRewriteLock taken(m_lock, FileName);
  std::string password = PasswordToOpen();
  {
    // The measuring reader lives in its own block so it is closed before CompactMedia rewrites the
    // file.
    TSingleFileSystem reader(FileName, fmOpenRead | fmShareDenyNone, password, "", "", TSFSCompressionLevel::sfsNone);
    if (!MeasureSpace(reader).WorthCompacting()) return std::nullopt;
  }
  TRewriteOptions options;
  options.Progress = progress;
  const TRewriteResult result = CompactMedia(FileName, password, options);
  WipeSecret(password);
  return TCompaction{result.OldSize, result.NewSize};
}

// Gives the count of files the rewrite carried over.
int64_t TBackupMedia::Reencrypt(Owner owner, const TCompactionProgress& progress) {
  Scope scope(*this, owner);
  if (m_fileSystem) throw std::logic_error("TBackupMedia::Reencrypt - the media file is open");
  if (m_jobPassword.empty()) throw std::runtime_error("Re-encrypting needs the job's password.");
  const TRewriteLock taken(m_lock, FileName);
  const std::string password = PasswordToOpen();
  // The password is checked before any rewrite starts, so a wrong one fails without touching the
  // file.
  if (!TSingleFileSystem::CheckPassword(FileName, password)) throw std::runtime_error(msg::InvalidPassword);
  // A new KDF for each run, so the rewritten file gets its own salt and question.
  const TMediaKdf kdf = NewMediaKdf(m_passwordText);
  TRewriteOptions options;
  options.Progress = progress;
  options.NewKey =
      TSingleFileSystem::TNewKey{DeriveMediaPassword(m_jobPassword, kdf), KdfQuestion(kdf), RandomSecret()};
  const TRewriteResult result = RewriteMedia(FileName, password, options);
  // The derived password and the answer are wiped once the rewrite is done; the old password is a
  // const copy that goes at the end of the call.
  WipeSecret(options.NewKey->Password);
  WipeSecret(options.NewKey->Answer);
  return result.Files;
}

bool TBackupMedia::Open(Owner owner, TSFSCompressionLevel level, TMediaHandle mode) {
  // Any mode other than scanning or just opening asks for writing.
  const bool write = !IsReadMode(mode);
  bool wasUser = false;
  {
    std::lock_guard lock(m_mutex);
    // Read before the Scope adds this owner to the users, so a refusal below can tell whether the
    // owner was a user before this call.
    wasUser = std::find(m_users.begin(), m_users.end(), owner) != m_users.end();
  }
  Scope scope(*this, owner);
  try {
    std::unique_lock lock(m_mutex);
    // A second writer is refused outright.
    if (m_writer && m_writer != owner) throw EMediaInUse(FileName);
    const bool othersRead = std::any_of(m_users.begin(), m_users.end(), [&](Owner u) { return u != owner; });
    // Writing to a container that others are reading is refused unless this owner is already the
    // writer.
    if (write && m_fileSystem && m_writer != owner && othersRead) throw EMediaInUse(FileName);
    lock.unlock();
    // An open container that is read-only and reached this point has no other readers left, so it
    // can be reopened for appending without dropping the media lock.
    if (m_fileSystem && write && m_fileSystem->ReadOnly()) {
      // Read by callers that have gone: reopened for writing, under the same lock.
      m_fileSystem.reset();
      OpenContainer(TMediaHandle::mhAppend, true);
    } else if (!m_fileSystem) {
      std::filesystem::path folder = std::filesystem::path(FileName).parent_path();
      std::error_code ec;
      // Missing folders are made quietly; a failure shows when the container is created.
      if (!folder.empty()) std::filesystem::create_directories(folder, ec);
      // Locked before anything is decided about the file, so that the missing-file
      // and overwrite questions are about a file nobody else is changing.
      if (!TryLockMedia(m_lock, FileName)) throw EMediaInUse(FileName);
      try {
        OpenContainer(mode, write);
      } catch (...) {
        m_lock.Unlock();
        throw;
      }
      // A prompt the user cancelled leaves no container, and the open reports false instead of
      // throwing.
      if (!m_fileSystem) return false;  // the user cancelled a prompt
    }
    if (write) {
      std::lock_guard guard(m_mutex);
      m_writer = owner;
    }
    m_fileSystem->SetDefaultCompressionLevel(level);
    MediaStatus = TMediaStatus::msOpened;
    return true;
  } catch (const EMediaInUse&) {
    if (!wasUser) {
      std::lock_guard lock(m_mutex);
      std::erase(m_users, owner);
    }
    throw;
  } catch (const std::exception& e) {
    // Every other failure is rethrown as a runtime_error with the same text.
    throw std::runtime_error(e.what());
  }
}

bool TBackupMedia::AskForFile(const TOnChooseAnotherMedia& ask) {
  bool cancel = false;
  std::string name = FileName;
  // The handler may change the name or set cancel.
  ask(this, name, cancel);
  if (cancel) {
    // Cancelling lets go of the media lock and marks the media as having no file.
    m_lock.Unlock();
    MediaStatus = TMediaStatus::msNoMediaFileSpecified;
    return false;
  }
  // A new name is locked before it is taken; one that cannot be locked still becomes FileName, so
  // the EMediaInUse names the file that was refused.
  if (name != FileName && !TryLockMedia(m_lock, name)) {
    FileName = name;
    throw EMediaInUse(FileName);
  }
  FileName = name;
  return true;
}

void TBackupMedia::OpenContainer(TMediaHandle mode, bool write) {
  // A read of a missing file gives the handler one chance to name another; with no handler, or
  // still missing afterwards, it fails.
  if (IsReadMode(mode) && !MediaExists()) {
    if (!OnInsertMedia) throw std::runtime_error("The media file " + FileName + " does not exist.");
    if (!AskForFile(OnInsertMedia)) return;
    if (!MediaExists()) throw std::runtime_error("The media file " + FileName + " does not exist.");
  }
  // A write creates the file when it is missing; an existing file is created afresh only for an
  // overwrite or after the user picked a file in reply to the ask prompt.
  bool create = write && !MediaExists();
  if (write && !create) {
    if (mode == TMediaHandle::mhOverwrite) {
      create = true;
    } else if (mode == TMediaHandle::mhAsk && OnChooseAnotherMedia) {
      if (!AskForFile(OnChooseAnotherMedia)) return;
      create = true;
    }
  }
  // Replaced is set only on writes: true when a new container takes the place of an existing file.
  if (write) Replaced = create && MediaExists();
  // A reader puts back what an interrupted writer left before it reads (a
  // writer's open does that by itself); on a file it cannot write it reads
  // through the journal instead.
  const bool rolledBack = !write && RollBackMediaJournal(FileName, TStorageEnv::Disk());
  // The flag is cleared for each opened container; the container's disk-full callback below sets
  // it.
  m_diskFull = false;
  std::string password, question, answer;
  // An existing file opens with its own password; a new one is encrypted with the job's password
  // only when the run asks for it and has one, and otherwise takes the manager's.
  if (!create) {
    password = PasswordToOpen();
  } else if (m_encryptNew && !m_jobPassword.empty()) {
    const std::shared_ptr<TPreparedKeys> keys = PreparedKeys();
    std::optional<TMediaKdf> kdf;
    {
      std::lock_guard lock(m_mutex);
      if (keys && keys->NewKdf) {
        // The swap leaves the prepared keys without a KDF, so a second file made from the same
        // keys derives a fresh salt below.
        kdf.swap(keys->NewKdf);  // one media file per salt
        password = keys->NewPassword;
      }
    }
    if (!kdf) {
      kdf = NewMediaKdf(m_passwordText);
      password = DeriveMediaPassword(m_jobPassword, *kdf);
    }
    question = KdfQuestion(*kdf);
    // The format keeps a question only with an answer, which enciphers a copy of
    // the password: a random answer nobody keeps leaves that copy unreadable.
    answer = RandomSecret();
  } else {
    password = ContainerPassword();
  }
  try {
    // kModeCreate for a new file, read-write for appending to an existing one, and a shared read
    // for scanning.
    m_fileSystem = std::make_unique<TSingleFileSystem>(FileName,
                                                       create  ? kModeCreate
                                                       : write ? fmOpenReadWrite
                                                               : (fmOpenRead | fmShareDenyNone),
                                                       password, question, answer, TSFSCompressionLevel::sfsNone);
  } catch (const ESFSError&) {
    WipeSecret(password);
    WipeSecret(answer);
    if (!create && !TSingleFileSystem::CheckPassword(FileName, password)) {
      MediaStatus = TMediaStatus::msInvalidPassword;
      throw std::runtime_error(msg::InvalidPassword);
    }
    throw;
  }
  WipeSecret(password);
  WipeSecret(answer);
  // The callback only sets m_diskFull; EndWriting and RaiseWriteFailure read it to report
  // EDiskFull.
  m_fileSystem->OnDiskFull = [this](TSingleFileSystem*) { m_diskFull = true; };
  // Either rollback, the reader's own or the one the container did on open, is reported once
  // through OnNotice.
  if ((rolledBack || m_fileSystem->RolledBack()) && OnNotice) OnNotice(this, FileName + ": " + msg::MediaRolledBack);
}

void TBackupMedia::EndWriting(Owner owner, bool keep) {
  Scope scope(*this, owner);
  {
    std::lock_guard lock(m_mutex);
    // The writer is cleared first, so the media accepts a new writer even when the commit fails.
    m_writer = nullptr;
  }
  if (!m_fileSystem) return;
  std::string failure;
  if (keep) {
    try {
      // Open packs are flushed before the commit so their tail is part of what is committed.
      EndPacks(true);
      m_fileSystem->Commit();
      return;
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  // A disk-full callback or a no-space text in the commit failure makes the report an EDiskFull.
  const bool full = m_diskFull || SaysNoSpace(failure);
  try {
    // Packs go unflushed here, as the rollback takes back what their end writes.
    EndPacks(false);
    m_fileSystem->Rollback();
  } catch (const std::exception& e) {
    // The commit's failure is kept over the rollback's, which is reported only when the commit did
    // not fail or nothing was to be kept.
    if (failure.empty()) failure = e.what();
  }
  // After a rollback the container is closed; the next Open starts from the file as last
  // committed.
  CloseContainer();
  // Discarding is silent; only a failed keep is reported.
  if (!keep) return;
  if (full) throw EDiskFull(FileName, FreeBytesBeside(FileName));
  throw std::runtime_error("The media file " + FileName + " could not be completed: " + failure);
}

void TBackupMedia::DiscardChanges(Owner owner) {
  // Only the writer's changes are rolled back; any other owner's call does nothing.
  if (IsWriter(owner)) EndWriting(owner, false);
}

// Must be called inside a catch handler: the bare throw rethrows the exception being handled, and
// without one std::terminate is called.
void TBackupMedia::RaiseWriteFailure(const std::exception& failure) {
  if (m_diskFull || SaysNoSpace(failure.what())) throw EDiskFull(FileName, FreeBytesBeside(FileName));
  throw;
}

// ---- folders and listings ----

bool TBackupMedia::ForceFolder(Owner owner, const std::string& path) {
  Scope scope(*this, owner);
  try {
    // A closed container or a failure gives false.
    return m_fileSystem && m_fileSystem->ForceDirectories(path);
  } catch (const std::exception&) {
    return false;
  }
}

void TBackupMedia::ListSessions(Owner owner, std::vector<std::string>& list) {
  Scope scope(*this, owner);
  list.clear();
  if (!m_fileSystem) return;
  try {
    TSearchRec rec;
    // Session folders are the container's top-level folders.
    int32_t r = m_fileSystem->FindFirst("\\*.*", faAnyFile, rec);
    while (r == 0) {
      // Entries whose names cannot be used are noted instead of listed.
      if (rec.InvalidName)
        NoteInvalidEntry("\\" + rec.Name);
      else if (rec.Attr & faDirectory)
        list.push_back(rec.Name);
      r = m_fileSystem->FindNext(rec);
    }
    m_fileSystem->FindClose(rec);
  } catch (const std::exception&) {
  }
}

void TBackupMedia::CollectFiles(Owner owner, std::vector<std::string>& list, const std::string& mask,
                                const std::string& path, int64_t& total) {
  Scope scope(*this, owner);
  if (!m_fileSystem) return;
  try {
    // Failures are swallowed, so the list and total keep what was gathered before the failure.
    CollectFilesLocked(list, mask, path, total);
  } catch (const std::exception&) {
  }
}

std::vector<TCustomBackupMedia::TFolderEntry> TBackupMedia::ListFolder(Owner owner, const std::string& folder) {
  Scope scope(*this, owner);
  std::vector<TFolderEntry> entries;
  if (!m_fileSystem) return entries;
  try {
    TSearchRec rec;
    // The folder is joined to the mask as it stands, so it is expected to end with a separator.
    for (int32_t r = m_fileSystem->FindFirst(folder + "*.*", faAnyFile, rec); r == 0; r = m_fileSystem->FindNext(rec)) {
      if (rec.InvalidName) continue;
      TFolderEntry entry;
      entry.Name = rec.Name;
      entry.Folder = (rec.Attr & faDirectory) != 0;
      const std::optional<int64_t> length =
          entry.Folder ? std::nullopt : StoredFileLength(m_fileSystem.get(), folder + rec.Name);
      entry.Size = length ? *length : rec.Size;
      entry.LastWrite = rec.FindData.ftLastWriteTime;
      entries.push_back(std::move(entry));
    }
    m_fileSystem->FindClose(rec);
  } catch (const std::exception&) {
  }
  return entries;
}

void TBackupMedia::CollectFilesLocked(std::vector<std::string>& list, const std::string& mask, const std::string& path,
                                      int64_t& total) {
  std::string base = path;
  // With a mask, path is a folder and gets a separator; with an empty mask, path names a single
  // entry and is searched as given.
  if (!mask.empty() && (base.empty() || base.back() != '\\')) base += '\\';
  TSearchRec rec;
  int32_t r = m_fileSystem->FindFirst(base + mask, faAnyFile, rec);
  struct Found {
    std::string name;
    int32_t index;
    bool folder;
    bool invalid;
  };
  std::vector<Found> found;
  while (r == 0) {
    // Every result is copied first and the search closed before any recursion, so no search is
    // left open while a subfolder is searched.
    found.push_back({rec.Name, rec.Index, (rec.Attr & faDirectory) != 0, rec.InvalidName});
    r = m_fileSystem->FindNext(rec);
  }
  m_fileSystem->FindClose(rec);
  for (const auto& [name, index, folder, invalid] : found) {
    if (invalid) {
      // Listed, so that it counts as a file that cannot be restored; never read.
      const std::string entry = mask.empty() ? path : base + name;
      list.push_back(entry);
      NoteInvalidEntry(entry);
      continue;
    }
    if (folder) {
      // Subfolders are searched with the same mask, down to any depth.
      CollectFilesLocked(list, mask, base + name, total);
      continue;
    }
    const std::string entry = mask.empty() ? path : base + name;
    list.push_back(entry);
    // What the restore writes: the content's length, also beyond 4 GiB (the
    // stored size where the stream does not tell).
    const std::optional<int64_t> length = StoredFileLength(m_fileSystem.get(), entry);
    // An entry without a stream length or directory index adds 0 to the total.
    total += length ? *length : index >= 0 ? m_fileSystem->DIR().ReadItem(index).Size : 0;
  }
}

void TBackupMedia::NoteInvalidEntry(const std::string& entry) {
  std::lock_guard lock(m_mutex);
  // Each entry is kept once.
  if (std::find(m_invalidEntries.begin(), m_invalidEntries.end(), entry) == m_invalidEntries.end())
    m_invalidEntries.push_back(entry);
}

bool TBackupMedia::IsInvalidEntry(const std::string& entry) const {
  std::lock_guard lock(m_mutex);
  return std::find(m_invalidEntries.begin(), m_invalidEntries.end(), entry) != m_invalidEntries.end();
}

std::vector<std::string> TBackupMedia::InvalidEntries() const {
  std::lock_guard lock(m_mutex);
  return m_invalidEntries;
}

// ---- copying ----

void TBackupMedia::ExpectFiles(Owner owner, std::vector<std::string> sources) {
  Scope scope(*this, owner);
  std::unique_ptr<TBlockFeeder> feeder;
  // A feeder is made only when the container compresses and there are files to expect; otherwise
  // the owner's old feeder is simply removed.
  if (m_fileSystem && !sources.empty() && m_fileSystem->DefaultCompressionLevel() != TSFSCompressionLevel::sfsNone)
    feeder = std::make_unique<TBlockFeeder>(m_fileSystem->DefaultCompressionLevel(), std::move(sources));
  std::unique_lock lock(m_mutex);
  std::swap(m_feeders[owner], feeder);
  // The swap made an entry even when no feeder was made, so an empty one is erased.
  if (!m_feeders[owner]) m_feeders.erase(owner);
  lock.unlock();
  // The replaced feeder stops here, outside the lock.
}

void TBackupMedia::AddFile(Owner owner, const std::string& source, const std::string& target) {
  Scope scope(*this, owner);
  if (!m_fileSystem) throw std::runtime_error("The media " + FileName + " is not open.");
  try {
    AddFileLocked(owner, source, target);
  } catch (const std::exception& e) {
    RaiseWriteFailure(e);
  }
}

void TBackupMedia::AddFileLocked(Owner owner, const std::string& source, const std::string& target) {
  // The directory bit is stripped, so the stored entry is always a file.
  const uint32_t attr = platform::FileAttributes(source) & ~uint32_t(faDirectory);
  // Taken before the content is read: a change while it is read shows as a later
  // time on disk than the stored one.
  const std::optional<TStoredTimes> times = DiskTimes(source);
  // Applied after the content is flushed; with no disk times the entry gets only the attributes.
  auto finish = [&] {
    if (times)
      m_fileSystem->FileSetAttrAndTimes(target, attr, times->Creation, times->Access, times->Write);
    else
      m_fileSystem->FileSetAttr(target, attr);
  };
  TBlockFeeder* feeder = nullptr;
  {
    std::lock_guard lock(m_mutex);
    // The feeder is used outside the mutex; the pointer stays valid as only this owner's own calls
    // replace or remove its feeder.
    if (auto it = m_feeders.find(owner); it != m_feeders.end()) feeder = it->second.get();
  }
  int64_t fedSize = 0;
  // Begin returns false for a source the feeder does not hold, and the plain copy below is used.
  if (feeder && feeder->Begin(source, fedSize)) {
    // Read and packed ahead: the packed blocks go to the stream as they are.
    TSFSFileStream out(m_fileSystem.get(), target, kModeCreate, "");
    int64_t position = 0;
    while (std::shared_ptr<TPackedBlock> block = feeder->Next()) {
      // A block the stream cannot take packed is written as its plain bytes.
      if (!out.WritePacked(block, feeder->Level()))
        WriteAll(out, reinterpret_cast<const char*>(block->plain.data()), block->plain.size(), target);
      position += static_cast<int64_t>(block->plain.size());
      // Progress counts plain bytes against the size the feeder reported.
      if (OnProgress) OnProgress(this, static_cast<uint32_t>(position), static_cast<uint32_t>(fedSize));
    }
    out.Flush();
    finish();
    return;
  }
  DiskReader in(source);
  TSFSFileStream out(m_fileSystem.get(), target, kModeCreate, "");
  std::string buffer(kChunkSize, '\0');
  // The size taken at opening bounds the copy, so bytes added during the copy are left out.
  const int64_t size = in.Size();
  int64_t position = 0;
  while (position < size) {
    size_t n = in.Read(buffer.data(), static_cast<size_t>(std::min<int64_t>(kChunkSize, size - position)));
    if (n == 0) break;  // the file shrank while we read it
    WriteAll(out, buffer.data(), n, target);
    position += static_cast<int64_t>(n);
    if (OnProgress) OnProgress(this, static_cast<uint32_t>(position), static_cast<uint32_t>(size));
  }
  out.Flush();
  finish();
}

// ---- packs ----

struct TBackupMedia::TOpenPack {
  std::string Entry;
  std::unique_ptr<TSFSFileStream> Stream;
  int64_t Size = 0;
};

// Keeps up to kKept open pack streams per owner, so switching between packs does not reopen each
// one.
struct TBackupMedia::TPackReaders {
  // The most recently used last; a restore of a chain of sessions switches
  // between the packs of a few of them.
  static constexpr size_t kKept = 4;
  std::vector<std::pair<std::string, std::unique_ptr<TSFSFileStream>>> Open;
};

void TBackupMedia::EndPacks(bool flush) {
  std::map<Owner, std::unique_ptr<TOpenPack>> packs;
  {
    std::lock_guard lock(m_mutex);
    // Taken out under the mutex; the streams are destroyed when this function returns.
    packs.swap(m_packs);
  }
  // Unflushed, a stream's end writes what it can; the rollback that follows
  // takes that back.
  if (flush)
    for (auto& [owner, pack] : packs) pack->Stream->Flush();
}

// Appends the file to the owner's open pack and returns where it lies there.
TPackSlice TBackupMedia::AddToPack(Owner owner, const std::string& source, const std::string& pack) {
  Scope scope(*this, owner);
  if (!m_fileSystem) throw std::runtime_error("The media " + FileName + " is not open.");
  // Read whole first: a file that fails part-way leaves nothing of it in the pack.
  std::string content;
  {
    DiskReader in(source);
    // One byte more than the expected size: filling the buffer completely shows the file grew. A
    // 1000-byte file reads into 1001 bytes, stops with 1000 read, and is cut back to 1000.
    content.resize(static_cast<size_t>(std::clamp<int64_t>(in.Size(), 0, kMaxPackSmallFiles)) + 1);
    size_t have = 0;
    for (;;) {
      const size_t n = in.Read(content.data() + have, content.size() - have);
      if (n == 0) break;
      have += n;
      if (have < content.size()) continue;
      // It grew while it was read.
      if (content.size() > 4 * static_cast<size_t>(kMaxPackSmallFiles))
        throw std::runtime_error("Cannot read " + source + ": it keeps growing while it is read");
      content.resize(content.size() * 2);
    }
    content.resize(have);
  }
  try {
    TOpenPack* open = nullptr;
    {
      std::lock_guard lock(m_mutex);
      if (auto it = m_packs.find(owner); it != m_packs.end()) open = it->second.get();
    }
    if (open && open->Entry != pack) {
      // A different pack name closes the current pack first; ClosePack's own Scope nests, as this
      // owner already holds the media.
      ClosePack(owner);
      open = nullptr;
    }
    if (!open) {
      auto made = std::make_unique<TOpenPack>();
      made->Entry = pack;
      // The stream is made before it goes into the map, which happens under the mutex.
      made->Stream = std::make_unique<TSFSFileStream>(m_fileSystem.get(), pack, kModeCreate, "");
      open = made.get();
      std::lock_guard lock(m_mutex);
      m_packs[owner] = std::move(made);
    }
    // The slice starts at the pack's current length, counted here instead of asked of the stream.
    const TPackSlice slice{open->Size, static_cast<int64_t>(content.size())};
    WriteAll(*open->Stream, content.data(), content.size(), pack);
    // Only a whole write advances the size; WriteAll throws on a short one.
    open->Size += slice.Length;
    if (OnProgress) OnProgress(this, static_cast<uint32_t>(slice.Length), static_cast<uint32_t>(slice.Length));
    return slice;
  } catch (const std::exception& e) {
    // RaiseWriteFailure always throws, so no slice is returned after a failure.
    RaiseWriteFailure(e);
  }
}

void TBackupMedia::ClosePack(Owner owner) {
  Scope scope(*this, owner);
  std::unique_ptr<TOpenPack> open;
  {
    std::lock_guard lock(m_mutex);
    // Removed before the flush, so a failing flush still leaves the owner with no open pack.
    open = TakeOut(m_packs, owner);
  }
  if (!open) return;
  try {
    open->Stream->Flush();
  } catch (const std::exception& e) {
    RaiseWriteFailure(e);
  }
}

TSFSFileStream* TBackupMedia::PackReader(Owner owner, const std::string& entry) {
  TPackReaders* readers = nullptr;
  {
    std::lock_guard lock(m_mutex);
    // Each owner gets its own list of readers, made on its first use.
    auto& slot = m_packReaders[owner];
    if (!slot) slot = std::make_unique<TPackReaders>();
    readers = slot.get();
  }
  auto& open = readers->Open;
  auto it = std::find_if(open.begin(), open.end(), [&](const auto& p) { return p.first == entry; });
  if (it != open.end()) {
    // Rotating moves the used reader to the back: with [A,B,C,D], using B gives [A,C,D,B].
    std::rotate(it, it + 1, open.end());
    return open.back().second.get();
  }
  TSearchRec rec;
  const bool found =
      m_fileSystem->FindFirst(entry, faReadOnly | faHidden | faSysFile | faVolumeID | faArchive, rec) == 0;
  m_fileSystem->FindClose(rec);
  // A pack missing from the container gives null, which callers report as not in the media file.
  if (!found) return nullptr;
  // The least recently used reader goes when the list is full: with [B,C,D,E], opening F drops B.
  if (open.size() >= TPackReaders::kKept) open.erase(open.begin());
  open.emplace_back(entry, std::make_unique<TSFSFileStream>(m_fileSystem.get(), entry, fmOpenRead, ""));
  return open.back().second.get();
}

void TBackupMedia::BeginExtracting(Owner owner) {
  auto writer = std::make_unique<TDiskWriter>(true);
  std::lock_guard lock(m_mutex);
  // The swap puts the new writer in place; the previous one is destroyed after the mutex is
  // unlocked, as it was declared before the guard.
  std::swap(m_writers[owner], writer);
}

std::vector<std::string> TBackupMedia::FinishExtracting(Owner owner) {
  std::unique_ptr<TDiskWriter> writer;
  {
    std::lock_guard lock(m_mutex);
    writer = TakeOut(m_writers, owner);
  }
  // An owner with no writer from BeginExtracting has nothing to finish.
  if (!writer) return {};
  // Waits for every queued file before collecting the failures.
  writer->Drain();
  return writer->TakeErrors();
}

void TBackupMedia::ExtractFile(Owner owner, const std::string& source, const std::string& target) {
  ExtractFile(owner, source, target, TRestoredMeta{});
}

void TBackupMedia::ExtractFile(Owner owner, const std::string& source, const std::string& target,
                               const TRestoredMeta& meta) {
  Scope scope(*this, owner);
  if (!m_fileSystem) throw std::runtime_error("The media " + FileName + " is not open.");
  TDiskWriter* writer = nullptr;
  {
    std::lock_guard lock(m_mutex);
    if (auto it = m_writers.find(owner); it != m_writers.end()) writer = it->second.get();
  }
  std::unique_ptr<TDiskWriter> inlineWriter;
  if (!writer) {
    // Without a writer from BeginExtracting the call uses its own, which lives only for this call.
    inlineWriter = std::make_unique<TDiskWriter>(false);
    writer = inlineWriter.get();
  } else if (writer->Pending(target)) {
    writer->Drain();  // the checks below must see that file as it will be
  }
  // Its path names another entry, or none.
  if (IsInvalidEntry(source)) throw std::runtime_error(source + ": " + sfspath::kInvalidName);
  if (meta.Slice) {
    ExtractSlice(owner, *writer, source, target, meta);
    return;
  }
  TSearchRec rec;
  const bool found =
      m_fileSystem->FindFirst(source, faReadOnly | faHidden | faSysFile | faVolumeID | faArchive, rec) == 0;
  m_fileSystem->FindClose(rec);
  // An entry named by the file table must exist; one from a listing that is gone is skipped
  // quietly.
  if (!found && meta.FromTable)
    throw std::runtime_error("Cannot read " + source + " from " + FileName + ": it is not in the media file");
  std::error_code ec;
  const bool replacing = std::filesystem::exists(target, ec);
  // A target the restore type keeps is left as it is.
  if (!found || (replacing && KeepsTarget(target, meta, rec.FindData.ftLastWriteTime))) return;

  // The writer puts the content in a temporary file beside the target and
  // replaces the target only once every block was read and checked: a damaged
  // media file never leaves a half-written file where a good one was.
  TSFSFileStream in(m_fileSystem.get(), source, fmOpenRead, "");
  const int64_t size = in.GetSize();
  TDiskWriter::TTimes restored;
  // The table's times win; without them the stored FILETIMEs are used, and ones before 1980 leave
  // the time unset.
  restored.Access = meta.Access ? TimespecOf(*meta.Access) : DiskTimeOf(rec.FindData.ftLastAccessTime);
  restored.Modify = meta.Modify ? TimespecOf(*meta.Modify) : DiskTimeOf(rec.FindData.ftLastWriteTime);
  restored.Mode = meta.Mode;
  restored.Uid = meta.Uid;
  restored.Gid = meta.Gid;
  // The read and progress lambdas capture the stream and size of this call by reference.
  writer->QueueFile(
      target, replacing, (rec.Attr & faReadOnly) != 0, restored, size,
      [&](uint8_t* data, size_t n) { return ReadAll(in, reinterpret_cast<char*>(data), n); },
      "Cannot read " + source + " from " + FileName + ": the stored file is shorter than its size",
      [&](int64_t done) {
        if (OnProgress) OnProgress(this, static_cast<uint32_t>(done), static_cast<uint32_t>(size));
      });
}

bool TBackupMedia::KeepsTarget(const std::string& target, const TRestoredMeta& meta,
                               std::optional<int64_t> storedWrite) const {
  switch (RestoreType) {
    // rtDoNotReplace keeps every existing target, rtAlwaysReplace none.
    case TRestoreType::rtDoNotReplace: return true;
    case TRestoreType::rtReplaceIfOlder: {
      if (meta.Modify) {
        // The table's time is exact: whole seconds against whole seconds.
        struct stat st {};
        // The target is kept unless its modification second is earlier than the table's; a target
        // that cannot be stat'ed is replaced.
        return ::stat(target.c_str(), &st) == 0 && !(st.st_mtim.tv_sec < SplitTime(*meta.Modify).Seconds);
      }
      // Both sides are compared as local DOS date-times in two-second steps: a disk time of
      // 10:00:04 and a stored 10:00:05 both become 10:00:04, so the target is kept. Without a
      // stored time it is kept.
      return !storedWrite || !(DiskDosTime(target) < FileTimeToLocalDosDateTime(*storedWrite));
    }
    case TRestoreType::rtAlwaysReplace: return false;
  }
  return true;
}

void TBackupMedia::ExtractSlice(Owner owner, TDiskWriter& writer, const std::string& source, const std::string& target,
                                const TRestoredMeta& meta) {
  const TPackSlice slice = *meta.Slice;
  // The pack is looked up before the target is checked, so a missing pack fails even when the
  // target would be kept.
  TSFSFileStream* pack = PackReader(owner, source);
  if (!pack) throw std::runtime_error("Cannot read " + source + " from " + FileName + ": it is not in the media file");
  std::error_code ec;
  const bool replacing = std::filesystem::exists(target, ec);
  // A slice has no stored write time: under rtReplaceIfOlder only the table's time can make it be
  // replaced.
  if (replacing && KeepsTarget(target, meta, std::nullopt)) return;
  // A table that names bytes past the pack's end fails before any bytes are queued.
  if (!SliceFits(*pack, slice))
    throw std::runtime_error("Cannot read " + target + " from " + source + " in " + FileName +
                             ": the pack is shorter than the file table says");
  // The reader is shared between slices, so each one seeks to its own offset.
  pack->Seek(slice.Offset, sfsFromBeginning);
  TDiskWriter::TTimes restored;
  if (meta.Access) restored.Access = TimespecOf(*meta.Access);
  if (meta.Modify) restored.Modify = TimespecOf(*meta.Modify);
  restored.Mode = meta.Mode;
  restored.Uid = meta.Uid;
  restored.Gid = meta.Gid;
  writer.QueueFile(
      target, replacing, false, restored, slice.Length,
      [&](uint8_t* data, size_t n) {
        try {
          return ReadAll(*pack, reinterpret_cast<char*>(data), n);
        } catch (const std::exception& e) {
          // The pack's failure, with the file it hit.
          throw std::runtime_error("Cannot read " + target + " from " + source + " in " + FileName + ": " + e.what());
        }
      },
      "Cannot read " + target + " from " + source + " in " + FileName + ": the pack is shorter than its size",
      [&](int64_t done) {
        if (OnProgress) OnProgress(this, static_cast<uint32_t>(done), static_cast<uint32_t>(slice.Length));
      });
}

bool TBackupMedia::CompareSlice(Owner owner, const std::string& diskFile, const std::string& entry,
                                const TPackSlice& slice) {
  Scope scope(*this, owner);
  if (!m_fileSystem) throw std::runtime_error("The media " + FileName + " is not open.");
  TSFSFileStream* pack = PackReader(owner, entry);
  // A missing pack or a slice past its end reads as a difference, not an error.
  if (!pack || !SliceFits(*pack, slice)) return false;
  DiskReader disk(diskFile);
  // Sizes are compared first, so only files of equal length are read.
  if (disk.Size() != slice.Length) return false;
  pack->Seek(slice.Offset, sfsFromBeginning);
  return SameBytes(disk, *pack, slice.Length);
}

bool TBackupMedia::CompareFile(Owner owner, const std::string& diskFile, const std::string& entry) {
  Scope scope(*this, owner);
  if (!m_fileSystem) throw std::runtime_error("The media " + FileName + " is not open.");
  DiskReader disk(diskFile);
  TSFSFileStream stored(m_fileSystem.get(), entry, fmOpenRead, "");
  // A stored copy longer than the disk file is a different file.
  if (stored.GetSize() > disk.Size()) return false;
  // A stored copy shorter than the disk file fails inside SameBytes on its short read.
  return SameBytes(disk, stored, disk.Size());
}

void TBackupMedia::ReadStream(Owner owner, const std::string& entry, std::string& data) {
  Scope scope(*this, owner);
  if (!m_fileSystem) throw std::runtime_error("The media " + FileName + " is not open.");
  TSFSFileStream in(m_fileSystem.get(), entry, fmOpenRead, "");
  // The buffer takes the stored size and is cut to what was actually read.
  data.assign(static_cast<size_t>(in.GetSize()), '\0');
  size_t got = ReadAll(in, data.data(), data.size());
  data.resize(got);
}

void TBackupMedia::WriteStream(Owner owner, const std::string& entry, std::string_view data) {
  Scope scope(*this, owner);
  if (!m_fileSystem) throw std::runtime_error("The media " + FileName + " is not open.");
  try {
    TSFSFileStream out(m_fileSystem.get(), entry, kModeCreate, "");
    WriteAll(out, data.data(), data.size(), entry);
    out.Flush();
  } catch (const std::exception& e) {
    RaiseWriteFailure(e);
  }
}

bool TBackupMedia::ReadFileTable(Owner owner, const std::string& id, const TTableVisitor& each) {
  Scope scope(*this, owner);
  if (!m_fileSystem) return false;
  const std::string entry = id + ".files";
  TSearchRec rec;
  const bool found =
      m_fileSystem->FindFirst(entry, faReadOnly | faHidden | faSysFile | faVolumeID | faArchive, rec) == 0;
  m_fileSystem->FindClose(rec);
  // A missing table, or a folder of that name, gives false.
  if (!found || (rec.Attr & faDirectory)) return false;
  TSFSFileStream in(m_fileSystem.get(), entry, fmOpenRead, "");
  // The reader pulls the table through the stream's reads until it ends.
  TFileTableReader reader([&in](char* data, size_t n) { return ReadAll(in, data, n); });
  TFileRecord record;
  while (reader.Next(record))
    if (!each(record, reader.Holders())) break;
  return true;
}

void TBackupMedia::DeleteSession(Owner owner, const std::string& id) {
  Scope scope(*this, owner);
  if (!m_fileSystem) throw std::runtime_error("The media " + FileName + " is not open.");
  try {
    // The session folder and its two companion entries; any that is missing is skipped.
    for (const std::string& entry : {"\\" + id, "\\" + id + ".session", "\\" + id + ".files"})
      if (m_fileSystem->FileExists(entry) && !m_fileSystem->DeleteFile(entry))
        throw std::runtime_error("Cannot remove " + entry + " from " + FileName + ".");
  } catch (const std::exception& e) {
    RaiseWriteFailure(e);
  }
}

void TBackupMedia::WriteFileTable(Owner owner, const std::string& id,
                                  const std::function<void(const TTableSink&)>& produce) {
  Scope scope(*this, owner);
  if (!m_fileSystem) throw std::runtime_error("The media " + FileName + " is not open.");
  const std::string entry = id + ".files";
  try {
    // Unlike other entries, the table is always stored with zlib compression, whatever the
    // container's default.
    TSFSFileStream out(m_fileSystem.get(), entry, kModeCreate, "", {}, {}, TSFSCompressionLevel::zlibNormal);
    produce([&](std::string_view bytes) { WriteAll(out, bytes.data(), bytes.size(), entry); });
    out.Flush();
  } catch (const std::exception& e) {
    RaiseWriteFailure(e);
  }
}

bool TryLockMedia(platform::TFileTryLock& lock, const std::string& mediaFile) {
  // The lock is taken on a companion file of the media file, with the mode the disk environment
  // gives it.
  return lock.TryLock(MediaLockFile(mediaFile), CreateModeForMedia(TStorageEnv::Disk(), mediaFile));
}

void InstallBackupMediaFactory() {
  // Each media the manager asks for becomes a TBackupMedia on this manager and file.
  SetMediaFactory([](TCustomBackupManager& manager, const std::string& fileName) {
    return std::make_unique<TBackupMedia>(&manager, fileName);
  });
}

}  // namespace qb
