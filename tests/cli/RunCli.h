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

}  // namespace qb::test
