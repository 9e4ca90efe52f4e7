// Ctrl-C, SIGTERM and SIGHUP (the terminal or the session going away) end
// the host program and the simulator; SIGHUP reads a site file again. No
// handler runs for them: they stay blocked in every thread and the loop the
// program waits in reads them from a descriptor, so a signal is never lost
// to a thread that happens to be inside a blocking call, and nothing but
// that loop acts on it.
#pragma once

#include <spawn.h>

#include <vector>

namespace sim {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, and so in every
// thread it starts afterwards: call it before any other thread starts.
// SIGPIPE is ignored: a peer that closes its end (a TCP gateway or client)
// must not end the program.
void block_stop_signals();

// A descriptor (a signalfd) that becomes readable when one of `signals`,
// blocked as above, is pending. Several may read different ones.
class SignalDescriptor {
 public:
  explicit SignalDescriptor(const std::vector<int>& signals);  // throws std::system_error
  ~SignalDescriptor();
  SignalDescriptor(const SignalDescriptor&) = delete;
  SignalDescriptor& operator=(const SignalDescriptor&) = delete;

  int fd() const { return fd_; }
  // Takes one pending signal: its number, 0 when none is pending.
  int take() noexcept;

 private:
  int fd_ = -1;  // non-blocking
};

// Sets `attributes` so that a program started with them begins as a shell
// would start it: no signal blocked, SIGPIPE at its default, not with this
// program's blocked stop signals and ignored SIGPIPE.
void start_with_default_signals(posix_spawnattr_t& attributes);

}  // namespace sim
