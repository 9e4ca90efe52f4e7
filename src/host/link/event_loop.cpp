#include "event_loop.h"

#include <algorithm>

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

void EventLoop::watch(int fd, Task on_ready) {
  unwatch(fd);
  watches_.emplace_back(fd, std::move(on_ready));
}

void EventLoop::unwatch(int fd) {
  watches_.erase(std::remove_if(watches_.begin(), watches_.end(),
                                [fd](const auto& w) { return w.first == fd; }),
                 watches_.end());
}

bool EventLoop::run_one() {
  for (;;) {
    if (stopping_) return false;
    Task task;
    auto due = Clock::time_point::max();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!tasks_.empty()) {
        auto first = tasks_.begin();
        due = first->first.first;
        if (due <= time_.now()) {
          task = std::move(first->second);
          tasks_.erase(first);
        }
      }
    }
    if (task) {
      task();
      return true;
    }
    if (due == Clock::time_point::max() && watches_.empty()) return false;
    // A task queued meanwhile, or a stop, wakes the wait early.
    if (run_ready(due)) return true;
  }
}

// Waits until `until` at the latest and runs the task of the first watched
// descriptor that is ready; false when none was.
bool EventLoop::run_ready(Clock::time_point until) {
  fds_.clear();
  for (const auto& w : watches_) fds_.push_back({w.first, POLLIN, 0});
  time_.wait(until, fds_);
  for (std::size_t i = 0; i < fds_.size(); ++i) {
    if (fds_[i].revents == 0) continue;
    const Task task = watches_[i].second;  // a copy: the task may unwatch itself
    task();
    return true;
  }
  return false;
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
  return tasks_.empty() && watches_.empty();
}

void EventLoop::stop() noexcept {
  stopping_ = true;
  time_.wake();
}

void RealTime::wait(EventLoop::Clock::time_point when, std::vector<pollfd>& fds) {
  using namespace std::chrono;
  // To the nanosecond: a wait rounded up to whole milliseconds would make
  // each of a round's twelve pauses up to a millisecond longer.
  const auto left =
      std::clamp<EventLoop::Clock::duration>(when - now(), nanoseconds(0), seconds(60));
  const auto whole = duration_cast<seconds>(left);
  const timespec timeout = {static_cast<time_t>(whole.count()),
                            static_cast<long>(duration_cast<nanoseconds>(left - whole).count())};
  fds.push_back({wakeup_.fd(), POLLIN, 0});
  // A signal ends the wait too (EINTR); the loop then looks again.
  ppoll(fds.data(), fds.size(), &timeout, nullptr);
  fds.pop_back();
  wakeup_.drain();
}

void VirtualTime::wait(EventLoop::Clock::time_point when, std::vector<pollfd>& fds) {
  if (!fds.empty()) {
    ::poll(fds.data(), fds.size(), -1);
    return;
  }
  if (when > now_) now_ = when;
}

}  // namespace host
