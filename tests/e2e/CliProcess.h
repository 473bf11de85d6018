#pragma once

#include <sys/types.h>

#include <functional>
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
// caller is root). SIGINT, SIGTERM and SIGHUP reach it with their default
// actions and unblocked, however the test itself was started.
class CliProcess {
 public:
  explicit CliProcess(const std::vector<std::string>& args, const std::string& input = {}, int asUser = -1);
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  void Interrupt();  // SIGINT
  void Signal(int signal);
  // True once `condition` holds while the process is still running; false when
  // it ended first or after a minute.
  bool WaitWhileRunning(const std::function<bool()>& condition);
  ProcessResult Wait();

 private:
  pid_t m_pid = -1;
  int m_outFd = -1, m_errFd = -1;
  std::string m_out, m_err;
  std::thread m_outReader, m_errReader;
  bool m_waited = false;
  ProcessResult m_result;
};

ProcessResult RunCli(const std::vector<std::string>& args, const std::string& input = {}, int asUser = -1);

}  // namespace qb::test
