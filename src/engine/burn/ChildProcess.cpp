/*
 * Finds a program along PATH and runs it as a child through posix_spawn, without a shell. The
 * child's stdout and stderr are merged into one pipe, which the parent reads with poll and splits
 * into lines for the caller's callback. An optional abort flag is checked on every poll round (at
 * most 100 ms apart) and escalates from SIGINT to SIGKILL. The read loop ends at end of file on
 * the pipe; the child is then reaped and its status turned into an exit code.
 */
#include "engine/burn/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

// The environment of this process, handed unchanged to the child.
extern char** environ;

namespace qb::burn {

namespace {

// Both tests are needed: stat rules out folders, which access would also report as executable, and
// access checks the execute right for this process.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Closes a descriptor once, whatever path leaves the scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  // Resetting to -1 makes any later Close, including the destructor's, do nothing, so an end can
  // be closed early.
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd;
};

}  // namespace

std::string FindProgram(const std::string& program) {
  if (program.empty()) return {};
  // A name containing a slash is taken as a path, relative or absolute, and is never searched for.
  if (program.find('/') != std::string::npos) return IsExecutableFile(program) ? program : std::string{};
  const char* path = std::getenv("PATH");
  // When PATH is unset or empty, a fixed list of the usual folders is searched instead.
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The <= lets the loop reach the part after the last colon: "/a:/b" yields "/a" and then "/b",
  // after which start becomes size + 1 and the loop stops.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    // An empty part, as in "::" or a trailing ":", is skipped rather than being read as the
    // current folder.
    if (!dir.empty()) {
      std::string candidate = dir + "/" + program;
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

ChildResult RunChild(const std::vector<std::string>& argv, const std::function<void(const std::string&)>& onLine,
                     const std::atomic<bool>* abort) {
  ChildResult result;
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child's exec image, except where dup2 puts the write
  // end on descriptors 1 and 2.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  Fd readEnd(fds[0]);
  Fd writeEnd(fds[1]);

  std::vector<char*> cargs;
  // posix_spawn takes non-const char pointers, so the arguments are copied into strings whose
  // buffers can be handed out; the copy must outlive the spawn call.
  std::vector<std::string> copy = argv;
  for (auto& a : copy) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null, so a program that asks a question reads end of file
  // instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn returns the error number; it does not set errno.
    result.error = std::strerror(rc);
    return result;
  }
  result.started = true;
  // The parent must close its own write end, or read would never see end of file after the child
  // exits.
  writeEnd.Close();

  using Clock = std::chrono::steady_clock;
  bool interrupted = false;
  bool killed = false;
  Clock::time_point interruptTime{};
  std::string pending;
  char buffer[8192];
  for (;;) {
    // The interrupt is sent only once, and its time is kept so that the kill can follow two
    // seconds later if the pipe is still open.
    if (abort && abort->load() && !interrupted) {
      interrupted = true;
      result.aborted = true;
      interruptTime = Clock::now();
      kill(pid, SIGINT);
    }
    if (interrupted && !killed && Clock::now() - interruptTime > std::chrono::seconds(2)) {
      killed = true;
      kill(pid, SIGKILL);
    }
    pollfd pfd{readEnd.get(), POLLIN, 0};
    // The 100 ms timeout bounds how long an abort takes to be noticed while the child prints
    // nothing.
    int ready = poll(&pfd, 1, 100);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) continue;
    ssize_t n = read(readEnd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) break;  // every writer closed: the child has ended or closed its output
    pending.append(buffer, static_cast<size_t>(n));
    size_t pos;
    // Complete lines are handed out as soon as they arrive, with a CR before the LF dropped
    // ("ab\r\n" gives "ab"). Bytes after the last newline wait in pending.
    while ((pos = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pending.erase(0, pos + 1);
      if (onLine) onLine(line);
    }
  }
  // Output that ended without a newline is still delivered as one last line.
  if (!pending.empty() && onLine) onLine(pending);

  int status = 0;
  // waitpid is retried on EINTR. It blocks, so a child that closed its output but keeps running is
  // waited for.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal reports 128 plus the signal number; SIGKILL (9) gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace qb::burn
