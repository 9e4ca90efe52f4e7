/*
 * Keeps stop signals pending until a loop reads them from a descriptor. Blocking comes first,
 * since an unblocked signal would take its normal action instead of waiting to be read. Child
 * programs need the reverse setup, because a blocked mask and ignored signals both survive exec.
 */
#include "stop_signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

namespace sim {

namespace {

sigset_t set_of(const std::vector<int>& signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : signals) sigaddset(&set, s);
  return set;
}

}  // namespace

void block_stop_signals() {
  const sigset_t stop = set_of({SIGINT, SIGTERM, SIGHUP});
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

SignalDescriptor::SignalDescriptor(const std::vector<int>& signals) {
  const sigset_t set = set_of(signals);
  fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
}

SignalDescriptor::~SignalDescriptor() {
  ::close(fd_);
}

int SignalDescriptor::take() noexcept {
  signalfd_siginfo info;
  // The descriptor is non-blocking, so with nothing pending the read fails at once and gives 0.
  if (::read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
  return static_cast<int>(info.ssi_signo);
}

void start_with_default_signals(posix_spawnattr_t& attributes) {
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  const sigset_t defaults = set_of({SIGPIPE});
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = 0;
  // Adds to the flags already set, so the caller's other spawn attributes stay in force.
  posix_spawnattr_getflags(&attributes, &flags);
  posix_spawnattr_setflags(&attributes, flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace sim
