/*
 * Installs one handler for SIGINT, SIGTERM and SIGHUP and unblocks them in the calling thread,
 * keeping the earlier dispositions and mask in State. The destructor puts back the mask first and
 * then the dispositions of the signals it routed. EndBySignal ends the process with a signal's
 * default action.
 */
#include "platform/StopSignals.h"

#include <pthread.h>
#include <signal.h>

#include <array>

namespace qb::platform {

namespace {

// Positions in this array index the State arrays.
constexpr std::array<int, 3> kStopSignals = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

struct TStopSignals::State {
  std::array<struct sigaction, kStopSignals.size()> previous{};
  // Marks the signals whose handler was replaced, so only those get their previous disposition
  // back.
  std::array<bool, kStopSignals.size()> routed{};
  sigset_t previousMask{};
};

TStopSignals::TStopSignals(Handler handler) : m_state(std::make_unique<State>()) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a read waiting on the terminal gives up
  sigset_t unblock;
  sigemptyset(&unblock);
  for (size_t i = 0; i < kStopSignals.size(); ++i) {
    const int sig = kStopSignals[i];
    struct sigaction& previous = m_state->previous[i];
    if (sigaction(sig, nullptr, &previous) != 0) continue;
    // A hang-up ignored at start (nohup) is left alone and stays blocked if it was.
    if (sig == SIGHUP && previous.sa_handler == SIG_IGN) continue;
    if (sigaction(sig, &action, nullptr) != 0) continue;
    m_state->routed[i] = true;
    sigaddset(&unblock, sig);
  }
  // Only routed signals are unblocked; the earlier mask is saved for the destructor.
  pthread_sigmask(SIG_UNBLOCK, &unblock, &m_state->previousMask);
}

TStopSignals::~TStopSignals() {
  pthread_sigmask(SIG_SETMASK, &m_state->previousMask, nullptr);
  for (size_t i = 0; i < kStopSignals.size(); ++i)
    if (m_state->routed[i]) sigaction(kStopSignals[i], &m_state->previous[i], nullptr);
}

// Resets the default action and raises the signal. Inside that signal's handler the signal is
// blocked, so it is delivered when the handler returns.
void TStopSignals::EndBySignal(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

}  // namespace qb::platform
