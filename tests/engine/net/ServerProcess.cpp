/*
 * Launches a Python test server through posix_spawn with its stdout on a pipe and its stderr in a
 * log file, reads the first line it prints to learn its port, and kills and reaps it on Stop or
 * destruction. Start calls Stop first, so one object runs at most one child, and m_pid above zero
 * marks a live one. BoundSocket gets a free loopback port from the kernel; UnusedLocalPort
 * releases it at once, while SilentListener keeps listening on it and never reads or writes.
 */
#include "ServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

// Passed to posix_spawn so the server inherits the test's environment, including any variables a
// test has set with setenv.
extern char** environ;

namespace qb::test {

namespace {

std::string ReadLog(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Port 0 lets the kernel pick a free loopback port, which getsockname reads back into `port`; the
// socket is closed before any throw, so the caller owns the descriptor only on success.
int BoundSocket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

ServerProcess::~ServerProcess() { Stop(); }

void ServerProcess::Start(const std::string& script, const std::vector<std::string>& args,
                          const std::filesystem::path& logFile, int port) {
  Stop();
  int pipeFds[2];
  // Both ends are close-on-exec; dup2 onto stdout clears that flag on the copy, so the child keeps
  // only stdout open on the pipe.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv = {QB_NET_PYTHON, std::string(QB_NET_SCRIPTS) + "/" + script, "--port",
                                   std::to_string(port)};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argvPtrs;
  for (std::string& a : argv) argvPtrs.push_back(a.data());
  argvPtrs.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int rc = ::posix_spawn(&m_pid, argv[0].c_str(), &actions, nullptr, argvPtrs.data(), environ);
  // The parent closes its write end next, so read returns 0 as soon as the child exits without
  // printing, rather than waiting out the deadline.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    m_pid = -1;
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }

  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // Reads until a newline, end of file or 15 seconds; poll waits 200 ms at a time so the deadline
  // is checked even while the child is silent.
  while (output.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{pipeFds[0], POLLIN, 0};
    if (::poll(&pfd, 1, 200) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  // The first line must start with "ready "; for "ready 40123\n", substr(6) is "40123\n" and stoi
  // stops at the newline, giving 40123.
  if (output.rfind("ready ", 0) != 0) {
    // Kills a half-started child before throwing; the message then carries whatever it wrote to
    // stderr.
    Stop();
    throw std::runtime_error(script + " did not start: " + output + ReadLog(logFile));
  }
  m_port = std::stoi(output.substr(6));
}

void ServerProcess::Stop() {
  // Does nothing when no child runs, so Start and the destructor can always call it; waitpid
  // blocks until the killed child is reaped.
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGKILL);
  int status = 0;
  ::waitpid(m_pid, &status, 0);
  m_pid = -1;
}

int UnusedLocalPort() {
  int port = 0;
  ::close(BoundSocket(port));
  return port;
}

SilentListener::SilentListener() {
  m_fd = BoundSocket(m_port);
  if (::listen(m_fd, 8) != 0) {
    ::close(m_fd);
    throw std::runtime_error("listen failed");
  }
}

SilentListener::~SilentListener() {
  for (int client : m_clients) ::close(client);
  ::close(m_fd);
}

bool SilentListener::WaitForClient(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd pfd{m_fd, POLLIN, 0};
    // The remainder is clamped to 0, so an expired deadline becomes a non-blocking check; on EINTR
    // the loop recomputes what is left.
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return false;
    m_clients.push_back(client);
    return true;
  }
}

}  // namespace qb::test
