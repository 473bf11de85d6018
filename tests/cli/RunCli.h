#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qb::test {

struct CliResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs quillbay-cli with the arguments (no shell), stdin from `input`, and
// collects its exit code, stdout and stderr.
CliResult RunCli(const std::vector<std::string>& args, const std::string& input = {});
// The same for any program: a path, or a name looked up on PATH. A program that
// cannot be started ends with 127 and says so in `err`.
CliResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input = {});

// quillbay-cli started in the background with the arguments, stdin empty, stdout
// and stderr written to the given files as it goes, so a test can watch them
// while it runs. Throws when it cannot be started.
pid_t StartCli(const std::vector<std::string>& args, const std::filesystem::path& out,
               const std::filesystem::path& err);
// Waits for a process from StartCli to end: its exit code, or 128 + the signal.
int WaitForExit(pid_t pid);

}  // namespace qb::test
