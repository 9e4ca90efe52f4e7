#include "event_loop.h"

#include <algorithm>
#include <thread>

namespace host {

EventLoop::Time::~Time() = default;

EventLoop::Timer EventLoop::after(std::chrono::milliseconds delay, Task task) {
  if (delay.count() < 0) delay = std::chrono::milliseconds(0);
  return at(time_.now() + delay, std::move(task));
}

EventLoop::Timer EventLoop::at(Clock::time_point when, Task task) {
  Timer timer = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timer = order_++;
    tasks_.emplace(std::make_pair(when, timer), std::move(task));
  }
  // The loop's own thread is not waiting: it looks at the queue before it
  // waits again. Another thread's task may be due before the wait ends.
  if (std::this_thread::get_id() != loop_thread_.load()) time_.wake();
  return timer;
}

void EventLoop::cancel(Timer timer) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = std::find_if(tasks_.begin(), tasks_.end(),
                                  [timer](const auto& t) { return t.first.second == timer; });
  if (found != tasks_.end()) tasks_.erase(found);
}

void EventLoop::watch(int fd, Task on_ready, short events) {
  unwatch(fd);
  watches_.push_back({fd, events, std::move(on_ready)});
}

void EventLoop::unwatch(int fd) {
  watches_.erase(
      std::remove_if(watches_.begin(), watches_.end(), [fd](const Watch& w) { return w.fd == fd; }),
      watches_.end());
}

bool EventLoop::run_one() {
  loop_thread_ = std::this_thread::get_id();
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
  for (const auto& w : watches_) fds_.push_back({w.fd, w.events, 0});
  time_.wait(until, fds_);
  for (std::size_t i = 0; i < fds_.size(); ++i) {
    if (fds_[i].revents == 0) continue;
    const Task task = watches_[i].task;  // a copy: the task may unwatch itself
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
  const bool woken = fds.back().revents != 0;
  fds.pop_back();
  if (woken) wakeup_.drain();
}

void VirtualTime::wait(EventLoop::Clock::time_point when, std::vector<pollfd>& fds) {
  if (!fds.empty()) {
    using namespace std::chrono;
    int timeout = -1;
    if (when != EventLoop::Clock::time_point::max()) {
      const auto left = std::clamp<EventLoop::Clock::duration>(when - now_, 0ms, 60s);
      timeout = static_cast<int>(ceil<milliseconds>(left).count());
    }
    if (::poll(fds.data(), fds.size(), timeout) != 0) return;
  }
  if (when > now_ && when != EventLoop::Clock::time_point::max()) now_ = when;
}

}  // namespace host
