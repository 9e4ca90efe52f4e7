// A program of this project run as a user runs it, for the tests of its
// exit status and its messages.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace drelk_test {

// A program running as a child, its output read through pipes.
class Child {
 public:
  static constexpr const char* kClosedOutput = "";  // no standard output at all

  // `output`, when given, is the file its standard output goes to instead
  // of a pipe; kClosedOutput starts it with its standard output closed.
  Child(const std::string& program, std::vector<std::string> args, const char* output = nullptr) {
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output == kClosedOutput) {
      posix_spawn_file_actions_addclose(&actions, 1);
    } else if (output) {
      posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    }
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + program);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    fds_[0] = out[0];
    fds_[1] = err[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : fds_) ::close(fd);
  }

  // Reads output until standard error holds `text` at `from` or later;
  // false on timeout or end.
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout, std::size_t from = 0) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (err.find(text, from) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
    }
    return true;
  }
  // Reads to the end and returns the exit status (-1 when killed, also
  // when it hangs).
  int finish() {
    while (read_some(30000)) {
    }
    // Output still open after half a minute of silence: a hung program.
    if (fds_[0] >= 0 || fds_[1] >= 0) kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Takes in what it has written so far, without waiting.
  void read_available() {
    while (read_some(0)) {
    }
  }
  void signal(int sig) { kill(pid_, sig); }
  pid_t pid() const { return pid_; }
  // Closes the reading end of its standard output: its writes there fail.
  void close_output() {
    ::close(fds_[0]);
    fds_[0] = -1;
  }

  std::string out, err;  // what it wrote so far

 private:
  // False once both pipes are at their end or nothing came in time.
  bool read_some(int timeout_ms) {
    pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    int open = 0;
    for (auto& x : p) open += x.fd >= 0;
    if (open == 0 || poll(p, 2, timeout_ms) <= 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (!p[i].revents) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds_[i], buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds_[i]);
        fds_[i] = -1;
      } else {
        (i ? err : out).append(buffer, static_cast<std::size_t>(n));
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};
};

}  // namespace drelk_test
