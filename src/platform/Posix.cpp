/*
 * Implements the operating-system services declared in Platform.h for POSIX systems. Folder
 * lookups read the environment, with a data-folder override kept under a mutex, and the executable
 * is located through /proc/self/exe. TFileTryLock keeps its own descriptor, so two objects exclude
 * each other. TFileLock shares one descriptor per normalized path across the whole process through
 * a mutex-guarded map with holder counts, and it waits on the file outside the mutex.
 * WriteFileAtomically writes a temporary file in the target's folder, syncs it and renames it over
 * the target, and the other functions wrap single system calls.
 */
#include "platform/Platform.h"

#include "platform/FileDescriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

namespace qb::platform {

namespace {

// Guards g_dataDir, which SetDataDir writes and DataDir reads; an empty path means no override was
// set.
std::mutex g_dataDirMutex;
std::filesystem::path g_dataDir;

}  // namespace

std::filesystem::path UserConfigDir() {
  // Gives the variable as a path only when it is absolute, so an unset, empty or relative value
  // such as XDG_CONFIG_HOME=cfg yields an empty path and the lookup moves on to HOME.
  auto absolute = [](const char* name) {
    const char* value = std::getenv(name);
    const std::filesystem::path path(value ? value : "");
    return path.is_absolute() ? path : std::filesystem::path();
  };
  if (std::filesystem::path config = absolute("XDG_CONFIG_HOME"); !config.empty()) return config;
  const std::filesystem::path home = absolute("HOME");
  return home.empty() ? home : home / ".config";
}

std::filesystem::path DataDir() {
  {
    std::lock_guard lock(g_dataDirMutex);
    // The override wins and is copied out while the lock is held.
    if (!g_dataDir.empty()) return g_dataDir;
  }
  // Any non-empty value is taken as given, relative or not. An unset or empty HOME falls back to
  // ".", so the result is then relative to the current folder.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "quillbay";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".config" / "quillbay";
}

void SetDataDir(const std::filesystem::path& dir) {
  std::lock_guard lock(g_dataDirMutex);
  // Stored as an absolute path, so a later change of the working folder does not move the data
  // folder.
  g_dataDir = std::filesystem::absolute(dir);
}

std::filesystem::path ProgramDir() {
  std::error_code ec;
  // When the link cannot be read, the current folder is returned instead, or an empty path if that
  // fails too.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

bool ReadTerminalSecret(const std::string& prompt, std::string& secret) {
  if (::isatty(STDIN_FILENO) != 1) return false;
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return false;
  termios quiet = saved;
  // Typed characters are not echoed, but ECHONL still echoes the Enter, so the cursor leaves the
  // prompt line.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::string line;
  bool got = false;
  for (char c;;) {
    // Reads one byte at a time, so nothing after the newline is taken from standard input.
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of input or a read error before a newline leaves got false.
    if (n <= 0) break;
    if (c == '\n') {
      got = true;
      break;
    }
    line += c;
  }
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!got) {
    // Overwrites the partial input before the string is freed.
    std::fill(line.begin(), line.end(), '\0');
    return false;
  }
  // Drops a carriage return, for example "abc\r" becomes "abc".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  secret.swap(line);
  // After the swap, line holds the caller's old contents, which are wiped here.
  std::fill(line.begin(), line.end(), '\0');
  return true;
}

std::filesystem::path ProgramFile() {
  std::error_code ec;
  // canonical resolves every link; on error the result is empty.
  auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

bool SecureRandom(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // getrandom may return fewer bytes than asked, so the loop continues from done and retries
    // after EINTR; an empty span returns true at once.
    ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

std::vector<DirEntry> ListDirectory(const std::filesystem::path& dir) {
  std::vector<DirEntry> entries;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return entries;
  // readdir returns null both at the end and on an error, and either one ends the listing.
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = false;
    if (e->d_type == DT_DIR) {
      isDir = true;
    } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st {};
      isDir = ::stat((dir / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({std::move(name), isDir});
  }
  ::closedir(d);
  return entries;
}

uint32_t FileAttributes(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  uint32_t attr = 0;
  // Looks only at the owner's write bit, whoever runs the program.
  if (!(st.st_mode & S_IWUSR)) attr |= kAttrReadOnly;
  std::string name = path.filename().string();
  // For example ".bashrc" is hidden, but "." and ".." are not.
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") attr |= kAttrHidden;
  attr |= S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
  return attr;
}

bool SetReadOnly(const std::filesystem::path& path, bool readOnly) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // Keeps permission and setuid/setgid/sticky bits and drops the file-type bits; for example 0644
  // with readOnly becomes 0444, and 0444 without it becomes 0644.
  mode_t mode = st.st_mode & 07777;
  mode = readOnly ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
  return ::chmod(path.c_str(), mode) == 0;
}

std::string LastErrorText() { return std::strerror(errno); }

bool SamePathName(std::string_view a, std::string_view b) { return a == b; }

namespace {

// Opens a lock file for reading and writing. One made here gets exactly `mode`
// whatever the umask; one that exists keeps its own.
int OpenLockFile(const char* name, mode_t mode) {
  // O_EXCL tells a new file from an existing one, so only a file made here gets fchmod, which
  // restores bits the umask removed: 0664 under umask 022 is created 0644 and then set to 0664.
  int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd >= 0) {
    (void)::fchmod(fd, mode);
    return fd;
  }
  // An existing file is opened without changing its mode.
  return ::open(name, O_RDWR | O_CREAT | O_CLOEXEC, mode);
}

}  // namespace

bool TFileTryLock::TryLock(const std::filesystem::path& file, uint32_t createMode) {
  Unlock();
  // Only the permission bits of createMode are used, so setuid, setgid and sticky are never set.
  int fd = OpenLockFile(file.c_str(), static_cast<mode_t>(createMode & 0777));
  // A flock works on a read-only descriptor, so a file that cannot be opened for writing can still
  // be locked.
  if (fd < 0) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // The file cannot be opened at all: the lock counts as taken, and m_fd stays -1.
  if (fd < 0) return true;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  // EWOULDBLOCK means another open file holds the lock, even one in this process.
  if (rc != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return false;
  }
  // Other failures: a file system without locks, where nothing can be guarded.
  m_fd = fd;
  return true;
}

void TFileTryLock::Unlock() {
  // Closing the descriptor releases the flock.
  if (m_fd < 0) return;
  ::close(m_fd);
  m_fd = -1;
}

namespace {

// The file locks this process holds: descriptor and number of holders. While one
// thread waits for another process to let a file go (without the mutex), the
// others that want the same file wait for it to finish.
struct HeldLock {
  // Stays -1 when the lock file could not be opened, and then nothing is locked.
  int fd = -1;
  int holders = 0;
  // True while one thread opens and waits for the file outside the mutex; other threads wanting
  // the same key wait on g_lockTaken.
  bool taking = false;
};
std::mutex g_locksMutex;
std::condition_variable g_lockTaken;
std::map<std::string, HeldLock>& HeldLocks() {
  static std::map<std::string, HeldLock> locks;
  return locks;
}

}  // namespace

// The key is the lexically normalized path, so "a/./b" and "a/b" share an entry, but links and
// relative versus absolute spellings do not.
TFileLock::TFileLock(const std::filesystem::path& file) : m_key(file.lexically_normal().string()) {
  std::unique_lock lock(g_locksMutex);
  // operator[] creates the entry when missing; the wait ends once no thread is taking this key.
  g_lockTaken.wait(lock, [&] { return !HeldLocks()[m_key].taking; });
  HeldLock& held = HeldLocks()[m_key];
  // A later holder only raises the count, because the file is already locked for the process.
  if (held.holders++ > 0) return;
  held.taking = true;
  // The mutex is released while flock may block on another process, so locks on other files and
  // destructors can go on.
  lock.unlock();
  int fd = OpenLockFile(m_key.c_str(), 0600);
  if (fd >= 0) {
    // EINTR restarts the wait; any other error ends it, with the descriptor kept but not locked.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  lock.lock();
  HeldLock& taken = HeldLocks()[m_key];
  taken.fd = fd;
  taken.taking = false;
  // Waiters wake, find holders above zero and return as nested holders.
  g_lockTaken.notify_all();
}

TFileLock::~TFileLock() {
  std::lock_guard lock(g_locksMutex);
  auto it = HeldLocks().find(m_key);
  // Only the last holder closes the descriptor, which releases the flock, and then erases the
  // entry.
  if (it == HeldLocks().end() || --it->second.holders > 0) return;
  if (it->second.fd >= 0) ::close(it->second.fd);
  HeldLocks().erase(it);
}

void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes, bool ownerOnly) {
  auto fail = [&](const std::string& what) {
    return std::runtime_error("Cannot write " + target.string() + ": " + what);
  };
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // The temporary name is ".<name>.XXXXXX" in the target's own folder, so the rename stays on one
  // file system; for example /a/b.dat becomes /a/.b.dat.XXXXXX before mkstemp.
  std::string leaf = ".";
  leaf += target.filename().string();
  leaf += ".XXXXXX";
  std::string tmpl = (dir / leaf).string();
  // mkstemp replaces the X's in tmpl in place, so tmpl then names the created file for the unlink
  // and rename below.
  TFileDescriptor file(::mkstemp(tmpl.data()));
  if (!file.Valid()) throw fail(LastErrorText());
  // Closes and deletes the temporary file, then throws; the target has not been touched yet.
  auto cleanup = [&](const std::string& why) {
    file.Reset();
    ::unlink(tmpl.c_str());
    throw fail(why);
  };
  // Sets the final mode explicitly, whatever the umask.
  if (::fchmod(file.Get(), ownerOnly ? 0600 : 0644) != 0) cleanup(LastErrorText());
  // A short count is a failure; Write left errno set.
  if (file.Write(bytes.data(), bytes.size()) < static_cast<int64_t>(bytes.size())) cleanup(LastErrorText());
  if (::fsync(file.Get()) != 0) cleanup(LastErrorText());
  if (!file.Close()) {
    std::string why = LastErrorText();
    ::unlink(tmpl.c_str());
    throw fail(why);
  }
  // rename replaces the target in one step, so readers see the old file or the new one.
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    std::string why = LastErrorText();
    ::unlink(tmpl.c_str());
    throw fail(why);
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  // Syncing the folder is best effort: a failure is ignored because the new file is already in
  // place.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace qb::platform
