#include "host_signals.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <iterator>
#include <vector>

namespace drelk_host {

namespace {

// Every one taken; a constant, not a vector: read before the program's
// static objects are made.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1};

// The signals that end the start at once.
std::vector<int> start_enders(bool site) {
  std::vector<int> enders;
  for (int s : kSignals) {
    if (signal_effect(s, site, true) == SignalEffect::end_start) enders.push_back(s);
  }
  return enders;
}

sigset_t taken_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

void hold_signals() {
  const sigset_t set = taken_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void release_signals() {
  const sigset_t set = taken_set();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

SignalEffect signal_effect(int signal, bool site, bool starting) {
  // The ring written while the start goes on would hold nothing yet.
  if (signal == SIGUSR1) return starting ? SignalEffect::none : SignalEffect::ring;
  if (signal != SIGINT && signal != SIGTERM && signal != SIGHUP) return SignalEffect::none;
  if (signal == SIGHUP && site) {
    // The file may have changed after the start read it: read it again
    // once the run is there to do it.
    return starting ? SignalEffect::none : SignalEffect::reload;
  }
  return starting ? SignalEffect::end_start : SignalEffect::stop;
}

HostSignals::HostSignals(bool site)
    : site_(site),
      run_(std::vector<int>(std::begin(kSignals), std::end(kSignals))),
      start_(start_enders(site)) {
  sim::block_stop_signals();  // the guard's thread too
  // SIGUSR1 (the capture ring) is read from the run's descriptor as well:
  // blocked here, one sent during the start waits for the run.
  hold_signals();
  guard_ = std::thread([this] { guard_start(); });
}

HostSignals::~HostSignals() {
  end_guard();
}

void HostSignals::started(Runner& runner) {
  end_guard();
  runner.watch(run_.fd(), [this, &runner] {
    switch (signal_effect(run_.take(), site_, false)) {
      case SignalEffect::stop:
        runner.stop();
        break;
      case SignalEffect::reload:
        runner.reload();
        break;
      case SignalEffect::ring:
        runner.write_capture_ring();
        break;
      case SignalEffect::none:
      case SignalEffect::end_start:
        break;
    }
  });
}

void HostSignals::end_guard() {
  if (!guard_.joinable()) return;
  start_over_.notify();
  guard_.join();
}

void HostSignals::guard_start() {
  pollfd fds[2] = {{start_.fd(), POLLIN, 0}, {start_over_.fd(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    if (start_.take() == 0) continue;
    static const char message[] = "drelk-host: interrupted during the start\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, message, sizeof message - 1);
    _exit(1);
  }
}

}  // namespace drelk_host
