/*
 * Runs a program as a child process for tests, with its standard input, output and error on files,
 * and collects what it wrote. RunProgram writes the input into a TempDir, starts the child through
 * Spawn with its stdio opened on files there, waits for it and reads the outputs back. RunCli does
 * the same for QB_CLI_PATH and raises an exception when the binary cannot be started. StartCli
 * uses the same Spawn path without waiting, and the caller must then reap the child with
 * WaitForExit.
 */
#include "RunCli.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/TempDir.h"

extern char** environ;

namespace qb::test {

CliResult RunCli(const std::vector<std::string>& args, const std::string& input) {
  CliResult result = RunProgram(QB_CLI_PATH, args, input);
  // RunProgram reports a failed start as exit code 127 with an error text that begins "cannot
  // start", so a missing CLI binary becomes an exception here rather than output for a test to
  // check.
  if (result.exitCode == 127 && result.err.rfind("cannot start", 0) == 0) throw std::runtime_error(result.err);
  return result;
}

namespace {

// Starts `program` with stdin, stdout and stderr opened on the three files.
// Returns the error number of a failed start (the pid is then unset).
int Spawn(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& in,
          const std::filesystem::path& out, const std::filesystem::path& err, pid_t& pid) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  // The pointers point into the strings held by argv, so argv must stay alive until posix_spawnp
  // has copied the arguments.
  for (auto& a : argv) cargs.push_back(a.data());
  // posix_spawnp expects the argument vector to end with a null pointer.
  cargs.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file actions run in the child before the exec, so fds 0 to 2 are opened on the files in
  // the child only. Output files are created with mode 0600 and truncated.
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // posix_spawnp searches PATH when the name has no slash. It returns an error number directly and
  // does not set errno.
  const int rc = posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace

CliResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input) {
  TempDir io;
  WriteFileBytes(io / "in", input);
  pid_t pid = 0;
  if (int rc = Spawn(program, args, io / "in", io / "out", io / "err", pid); rc != 0)
    return {127, {}, "cannot start " + program + ": " + std::strerror(rc)};
  CliResult result;
  // The child is waited for before its files are read, so out and err hold everything it wrote.
  result.exitCode = WaitForExit(pid);
  result.out = ReadFileBytes(io / "out");
  result.err = ReadFileBytes(io / "err");
  return result;
}

pid_t StartCli(const std::vector<std::string>& args, const std::filesystem::path& out,
               const std::filesystem::path& err) {
  pid_t pid = 0;
  // An stdin on /dev/null reads as end of file at once.
  if (int rc = Spawn(QB_CLI_PATH, args, "/dev/null", out, err, pid); rc != 0)
    throw std::runtime_error(std::string("cannot start " QB_CLI_PATH ": ") + std::strerror(rc));
  return pid;
}

int WaitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // This follows the shell convention for signals. For example, a child killed by signal 9 reports
  // 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace qb::test
