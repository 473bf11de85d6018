#pragma once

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
CliResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& input = {});

}  // namespace qb::test
