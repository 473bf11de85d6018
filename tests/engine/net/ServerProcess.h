#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace qb::test {

// One of the Python test servers beside this file (ftp_server.py, smtp_sink.py),
// run as a child process on 127.0.0.1. Start waits for its "ready <port>" line;
// Stop (and the destructor) kills it and reaps it, so no server outlives a test.
class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Runs `script` with `args` (plus "--port 0" unless a port is given). Its stderr
  // goes to `logFile`. Throws std::runtime_error when it does not become ready
  // within 15 seconds; the message includes the log.
  void Start(const std::string& script, const std::vector<std::string>& args, const std::filesystem::path& logFile,
             int port = 0);
  void Stop();

  int Port() const { return m_port; }
  bool Running() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
  int m_port = 0;
};

// A TCP port on 127.0.0.1 where nothing listens (bound once, then released).
int UnusedLocalPort();

// A socket on 127.0.0.1 that accepts connections into its backlog and never says a
// word: a server that hangs.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int Port() const { return m_port; }
  // Waits up to `deadline` for the next client to connect and takes it off the
  // backlog, keeping it open and silent. False when none came.
  bool WaitForClient(std::chrono::milliseconds deadline);

 private:
  int m_fd = -1;
  int m_port = 0;
  std::vector<int> m_clients;
};

}  // namespace qb::test
