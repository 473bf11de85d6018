#pragma once

#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

namespace qb::test {

struct ProcessResult {
  int exitCode = -1;  // 128 + signal when the process was killed by one
  std::string out;
  std::string err;
};

// quillbay-cli started with `args` (no shell), `input` on its stdin, stdout and
// stderr collected. With asUser >= 0 it runs under that user and group ID (the
// caller is root).
class CliProcess {
 public:
  explicit CliProcess(const std::vector<std::string>& args, const std::string& input = {},
                      int asUser = -1);
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  void Interrupt();  // SIGINT
  ProcessResult Wait();

 private:
  pid_t m_pid = -1;
  int m_outFd = -1, m_errFd = -1;
  std::string m_out, m_err;
  std::thread m_outReader, m_errReader;
  bool m_waited = false;
  ProcessResult m_result;
};

ProcessResult RunCli(const std::vector<std::string>& args, const std::string& input = {},
                     int asUser = -1);

}  // namespace qb::test
