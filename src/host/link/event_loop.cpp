#include "event_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace host {

EventLoop::Time::~Time() = default;

void EventLoop::after(std::chrono::milliseconds delay, Task task) {
  if (delay.count() < 0) delay = std::chrono::milliseconds(0);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.emplace(std::make_pair(time_.now() + delay, order_++), std::move(task));
  }
  time_.wake();
}

bool EventLoop::run_one() {
  for (;;) {
    if (stopping_) return false;
    Task task;
    Clock::time_point due;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (tasks_.empty()) return false;
      auto first = tasks_.begin();
      due = first->first.first;
      if (due <= time_.now()) {
        task = std::move(first->second);
        tasks_.erase(first);
      }
    }
    if (task) {
      task();
      return true;
    }
    // A task queued meanwhile, or a stop, wakes the wait early.
    time_.wait_until(due);
  }
}

void EventLoop::run_until_idle() {
  while (run_one()) {
  }
}

bool EventLoop::run_until(const std::function<bool()>& done) {
  while (!done()) {
    if (!run_one()) return false;
  }
  return true;
}

bool EventLoop::idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.empty();
}

void EventLoop::stop() noexcept {
  stopping_ = true;
  time_.wake();
}

RealTime::RealTime() {
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
}

RealTime::~RealTime() {
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void RealTime::wait_until(EventLoop::Clock::time_point when) {
  using namespace std::chrono;
  const auto left = when - now();
  if (left > EventLoop::Clock::duration::zero()) {
    pollfd fd = {pipe_[0], POLLIN, 0};
    // To the nanosecond: a wait rounded up to whole milliseconds would make
    // each of a round's twelve pauses up to a millisecond longer.
    const auto wait = std::min<EventLoop::Clock::duration>(left, seconds(60));
    const auto whole = duration_cast<seconds>(wait);
    const timespec timeout = {static_cast<time_t>(whole.count()),
                              static_cast<long>(duration_cast<nanoseconds>(wait - whole).count())};
    // A signal ends the wait too (EINTR); the loop then looks again.
    ppoll(&fd, 1, &timeout, nullptr);
  }
  char drain[64];
  while (::read(pipe_[0], drain, sizeof drain) > 0) {
  }
}

void RealTime::wake() noexcept {
  const char byte = 1;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] const ssize_t n = ::write(pipe_[1], &byte, 1);
}

}  // namespace host
