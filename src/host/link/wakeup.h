// A descriptor that another thread, or a signal handler, makes readable to
// wake a loop that waits on it.
#pragma once

namespace host {

class Wakeup {
 public:
  Wakeup();  // throws std::system_error
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  int fd() const { return fd_; }
  // Makes the descriptor readable; safe in a signal handler.
  void notify() noexcept;
  // Takes every notification made so far: the descriptor is quiet again.
  void drain() noexcept;

 private:
  int fd_ = -1;  // an eventfd, non-blocking
};

}  // namespace host
