#pragma once

// The requests to stop that a command-line program gets from outside: an
// interrupt from the terminal (SIGINT), a termination request from a service
// manager or `kill` (SIGTERM), and the terminal or the session going away (SIGHUP).

#include <memory>

namespace qb::platform {

// Routes every stop request to `handler` while the object lives and lets them
// through in the calling thread (a parent may have started the program with them
// blocked). A hang-up that the program was started to ignore (nohup) stays
// ignored. The previous dispositions and signal mask come back on destruction.
//
// `handler` runs in signal context, on any thread: it may only touch lock-free
// atomics and call async-signal-safe functions (EndBySignal is one).
//
// REQUIRES: constructed and destroyed on the same thread; objects whose lives
// overlap end in the reverse order of their construction.
class TStopSignals {
 public:
  using Handler = void (*)(int signal);

  explicit TStopSignals(Handler handler);
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  // Ends the process as `signal` does without a handler. Async-signal-safe; from
  // inside the handler of `signal` the process ends when the handler returns.
  static void EndBySignal(int signal);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace qb::platform
