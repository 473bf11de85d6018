#pragma once

// Operating-system services the rest of the program uses. One implementation per
// system (Posix.cpp here); nothing outside this folder calls the OS for these.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb::platform {

// Windows-style attribute word kept for files in media files.
enum AttributeBits : uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path,
// else ~/.config when HOME is one; empty when neither gives a folder.
std::filesystem::path UserConfigDir();

// The folder that holds config.dat and log.txt: the folder set by SetDataDir when
// one was given (--data-dir), else $XDG_CONFIG_HOME/quillbay, else ~/.config/quillbay.
// Not created here.
std::filesystem::path DataDir();
// REQUIRES: called before other threads start.
void SetDataDir(const std::filesystem::path& dir);

// Folder of the running executable (where Plugins/ and readme.txt live).
std::filesystem::path ProgramDir();
// The running executable itself, links resolved; empty when the OS does not say.
std::filesystem::path ProgramFile();

// Fills `out` from the OS's secure random source. False when none is available.
[[nodiscard]] bool SecureRandom(std::span<uint8_t> out);

struct DirEntry {
  std::string name;
  bool isDirectory = false;
};
// Entries of a folder (no "." and ".."), in the order the file system returns them.
// An error ends the listing quietly with what was read so far.
std::vector<DirEntry> ListDirectory(const std::filesystem::path& dir);

// Attribute word of a file or folder: read-only when the owner cannot write, hidden
// when the name starts with ".", directory, and archive for plain files. 0 when the
// path does not exist.
uint32_t FileAttributes(const std::filesystem::path& path);
// Sets or clears the owner's write permission. False on failure.
bool SetReadOnly(const std::filesystem::path& path, bool readOnly);
// True when two paths name the same file as the file system compares names:
// byte for byte here (Windows folds case).
bool SamePathName(std::string_view a, std::string_view b);

// Replaces `target` with `bytes` so that a crash or a failure never leaves a
// half-written file: writes a temporary file beside it, syncs it, then renames it
// over the target. With ownerOnly the file gets mode 0600. Throws
// std::runtime_error naming the file and the reason on failure; the old file is
// then untouched.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes, bool ownerOnly);

// Reads one line from standard input while it is a terminal, with `prompt` on
// standard error and the typed characters not echoed. False when standard input is
// no terminal or ends before a line; `secret` then stays as it was.
bool ReadTerminalSecret(const std::string& prompt, std::string& secret);

// Text of the last OS error (errno).
std::string LastErrorText();

// An exclusive advisory lock on a lock file, taken without waiting. Locks belong to
// an open file, not to a process: two objects exclude each other even within one
// process. The lock file is made empty when missing, with exactly the permission
// bits `createMode` (the umask does not apply); the caller gives it the bits of the
// guarded file when that file is shared, so that every user who may write it can
// take its lock (a lock needs no more than reading). An existing lock file keeps
// its mode.
class TFileTryLock {
 public:
  TFileTryLock() = default;
  ~TFileTryLock() { Unlock(); }
  TFileTryLock(const TFileTryLock&) = delete;
  TFileTryLock& operator=(const TFileTryLock&) = delete;

  // False while another holder has it; a lock taken before by this object is let
  // go first. A lock file that cannot be made (a folder on read-only media) guards
  // nothing: that counts as taken.
  [[nodiscard]] bool TryLock(const std::filesystem::path& file, uint32_t createMode = 0600);
  void Unlock();

 private:
  int m_fd = -1;
};

// An exclusive advisory lock on `file` (made empty when missing), waited for and held
// while the object lives. Holders in one process share it: a nested holder of the
// same file neither waits nor lets it go early. A file that cannot be made (a folder
// without write access) locks nothing.
class TFileLock {
 public:
  explicit TFileLock(const std::filesystem::path& file);
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

 private:
  std::string m_key;
};

}  // namespace qb::platform
