/*
 * Runs the CLI as a child process whose stdin, stdout and stderr are pipes, optionally through
 * setpriv so it runs under another user and group ID. Two threads drain stdout and stderr into
 * strings until end of file, while the constructor writes the input and closes stdin so the child
 * sees end of input. Wait reaps the child, joins both readers and caches the result, so later
 * calls return it unchanged. WaitWhileRunning polls without reaping, which leaves the exit status
 * for Wait, and the destructor kills and reaps any child not yet waited for.
 */
#include "CliProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/WaitFor.h"

namespace qb::test {

namespace {
// Loops until end of file or an error other than EINTR, then closes the descriptor; each stream
// gets its own thread, so a child that fills one pipe never stalls the other.
void ReadAll(int fd, std::string& into) {
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fd);
}
}  // namespace

CliProcess::CliProcess(const std::vector<std::string>& args, const std::string& input, int asUser) {
  int in[2], out[2], err[2];
  // O_CLOEXEC closes the original pipe ends in the child at exec; only the dup2 copies on 0, 1 and
  // 2 survive, so the readers see end of file once the child exits.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  std::vector<std::string> argv;
  if (asUser >= 0) {
    const std::string id = std::to_string(asUser);
    argv = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
  }
  argv.push_back(QB_CLI_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // These pointers stay valid only because argv is not touched again before execv.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  // Ignored signals and the signal mask survive exec, so the child resets them; 127 marks a failed
  // exec.
  if (m_pid == 0) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      ::signal(sig, SIG_DFL);
      sigaddset(&stopSignals, sig);
    }
    ::sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  m_outFd = out[0];
  m_errFd = err[0];
  // The readers start before stdin is written, so a child that prints a lot before reading cannot
  // deadlock against a blocked write.
  m_outReader = std::thread(ReadAll, m_outFd, std::ref(m_out));
  m_errReader = std::thread(ReadAll, m_errFd, std::ref(m_err));
  if (!input.empty()) {
    ssize_t ignored = ::write(in[1], input.data(), input.size());
    (void)ignored;
  }
  ::close(in[1]);
}

CliProcess::~CliProcess() {
  // A joinable std::thread must not be destroyed, so the child is killed and Wait joins the
  // readers.
  if (!m_waited) {
    ::kill(m_pid, SIGKILL);
    Wait();
  }
}

void CliProcess::Interrupt() { Signal(SIGINT); }

void CliProcess::Signal(int signal) { ::kill(m_pid, signal); }

bool CliProcess::WaitWhileRunning(const std::function<bool()>& condition) {
  bool ended = false, held = false;
  // The conditions race the process (a file that grows, then is renamed away):
  // looked at every millisecond, not less often.
  WaitFor(
      [&] {
        siginfo_t exited{};
        // WNOWAIT leaves the child waitable, so Wait still gets its status.
        ended = ::waitid(P_PID, static_cast<id_t>(m_pid), &exited, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                exited.si_pid == m_pid;
        held = !ended && condition();
        return ended || held;
      },
      std::chrono::minutes(1), std::chrono::milliseconds(1));
  return held;
}

ProcessResult CliProcess::Wait() {
  if (m_waited) return m_result;
  int status = 0;
  while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_outReader.join();
  m_errReader.join();
  m_waited = true;
  // A child killed by SIGKILL, for example, reports 128 + 9 = 137.
  m_result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  m_result.out = std::move(m_out);
  m_result.err = std::move(m_err);
  return m_result;
}

ProcessResult RunCli(const std::vector<std::string>& args, const std::string& input, int asUser) {
  // The temporary is destroyed after Wait, with m_waited set, so nothing is killed.
  return CliProcess(args, input, asUser).Wait();
}

}  // namespace qb::test
