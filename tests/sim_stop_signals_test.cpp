// The programs' stop signals: blocked, read from a descriptor, and not
// handed on blocked to a program they start.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "stop_signals.h"

extern char** environ;

namespace {

// Blocks `signals` in this thread for the test's length.
class Blocked {
 public:
  explicit Blocked(const std::vector<int>& signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~Blocked() {
    // Whatever a test left pending is taken before the old mask returns.
    sigset_t pending;
    sigpending(&pending);
    for (int s : {SIGUSR1, SIGUSR2}) {
      if (sigismember(&pending, s)) {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, s);
        int taken;
        sigwait(&one, &taken);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
};

bool readable(int fd) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

// A pending signal makes readable only the descriptors that read it, and
// is taken once.
TEST(StopSignals, DescriptorReadsItsOwnSignals) {
  const Blocked blocked({SIGUSR1, SIGUSR2});
  sim::SignalDescriptor first({SIGUSR1});
  sim::SignalDescriptor both({SIGUSR1, SIGUSR2});
  EXPECT_FALSE(readable(both.fd()));
  EXPECT_EQ(both.take(), 0);
  ASSERT_EQ(raise(SIGUSR2), 0);
  EXPECT_FALSE(readable(first.fd()));
  EXPECT_EQ(first.take(), 0);
  EXPECT_TRUE(readable(both.fd()));
  EXPECT_EQ(both.take(), SIGUSR2);
  EXPECT_EQ(both.take(), 0);
  EXPECT_FALSE(readable(both.fd()));
}

// Once blocked, a stop signal leaves the program running with the signal
// pending for its loop, and a write to a closed pipe fails instead of
// ending it.
TEST(StopSignals, BlockedSignalsLeaveTheProgramRunning) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    EXPECT_EXIT(
        {
          sim::block_stop_signals();
          int ends[2];
          if (pipe(ends) != 0) _exit(3);
          ::close(ends[0]);
          const bool refused = ::write(ends[1], "x", 1) < 0 && errno == EPIPE;
          if (sig != SIGPIPE) kill(getpid(), sig);
          sigset_t pending;
          sigpending(&pending);
          _exit(refused && (sig == SIGPIPE || sigismember(&pending, sig)) ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// The signal mask and ignored signals of a program started with `attributes`.
std::string child_signals(posix_spawnattr_t* attributes) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char program[] = "grep";
  char pattern[] = "^Sig\\(Blk\\|Ign\\)";
  char file[] = "/proc/self/status";
  char* argv[] = {program, pattern, file, nullptr};
  pid_t pid;
  const int failed = posix_spawnp(&pid, program, &actions, attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; !failed && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (!failed) waitpid(pid, nullptr, 0);
  return text;
}

// /proc's hexadecimal set of one line ("SigBlk:\t...").
unsigned long long signal_set(const std::string& status, const std::string& name) {
  const auto at = status.find(name + ":");
  if (at == std::string::npos) return ~0ULL;
  return std::stoull(status.substr(at + name.size() + 1), nullptr, 16);
}

bool has(unsigned long long set, int sig) {
  return (set >> (sig - 1)) & 1;
}

// A program started as the host starts the simulator begins with nothing
// blocked and SIGPIPE at its default; without the attributes it would
// inherit both.
TEST(StopSignals, ProgramsStartWithDefaultSignals) {
  for (bool defaults : {true, false}) {
    SCOPED_TRACE(defaults ? "default signals" : "inherited signals");
    EXPECT_EXIT(
        {
          sim::block_stop_signals();
          posix_spawnattr_t attributes;
          posix_spawnattr_init(&attributes);
          if (defaults) sim::start_with_default_signals(attributes);
          const std::string status = child_signals(&attributes);
          posix_spawnattr_destroy(&attributes);
          const auto blocked = signal_set(status, "SigBlk");
          const auto ignored = signal_set(status, "SigIgn");
          const bool stop_blocked =
              has(blocked, SIGINT) && has(blocked, SIGTERM) && has(blocked, SIGHUP);
          const bool as_expected = defaults ? blocked == 0 && !has(ignored, SIGPIPE)
                                            : stop_blocked && has(ignored, SIGPIPE);
          _exit(as_expected ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
