#include "RunCli.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/TempDir.h"

extern char** environ;

namespace qb::test {

CliResult RunCli(const std::vector<std::string>& args, const std::string& input) {
  CliResult result = RunProgram(QB_CLI_PATH, args, input);
  if (result.exitCode == 127 && result.err.rfind("cannot start", 0) == 0) throw std::runtime_error(result.err);
  return result;
}

CliResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& input) {
  TempDir io;
  WriteFileBytes(io / "in", input);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (auto& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, (io / "in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {127, {}, "cannot start " + argv[0] + ": " + std::strerror(rc)};
  int status = 0;
  waitpid(pid, &status, 0);
  CliResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFileBytes(io / "out");
  result.err = ReadFileBytes(io / "err");
  return result;
}

}  // namespace qb::test
