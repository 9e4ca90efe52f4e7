// Ctrl-C, SIGTERM and SIGHUP (the terminal or the session going away) end
// the host program and the simulator the same way: the handler marks the
// stop, the program ends at its next safe point.
#pragma once

#include <csignal>

namespace sim {

inline void on_stop_signals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // A peer that closes its end (a TCP gateway or client) must not end the program.
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace sim
