// The host program's event loop: tasks run one at a time, each when its
// time has come. Pauses the device asks for become timers here instead of
// sleeps, so the loop stays free for everything else (a stop request
// above all) while a pause runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace host {

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using Task = std::function<void()>;

  // Time as the loop sees it.
  class Time {
   public:
    virtual ~Time();
    virtual Clock::time_point now() const = 0;
    // Returns at `when` at the latest, earlier when woken.
    virtual void wait_until(Clock::time_point when) = 0;
    // Ends a wait early; safe in a signal handler.
    virtual void wake() noexcept = 0;
  };

  explicit EventLoop(Time& time) : time_(time) {}

  // Queues a task; tasks due at the same time run in the order queued.
  void after(std::chrono::milliseconds delay, Task task);
  // Waits for the earliest task and runs it; false when nothing is queued
  // or a stop was asked for.
  bool run_one();
  // Runs tasks until none is left or a stop is asked for.
  void run_until_idle();
  // Runs tasks until `done` holds (true), none is left or a stop is asked
  // for (false).
  bool run_until(const std::function<bool()>& done);
  bool idle() const;

  // Asks the loop to stop after the task that is running; safe in a signal
  // handler.
  void stop() noexcept;
  bool stopping() const { return stopping_.load(); }
  Time& time() { return time_; }

 private:
  Time& time_;                                                         // clock and wait
  mutable std::mutex mutex_;                                           // guards tasks_
  std::multimap<std::pair<Clock::time_point, uint64_t>, Task> tasks_;  // by due time, then order
  uint64_t order_ = 0;                                                 // next queueing number
  std::atomic<bool> stopping_{false};                                  // stop() was called
};

// Real time: waits in poll() on a pipe that wake() writes to.
class RealTime : public EventLoop::Time {
 public:
  RealTime();  // throws std::system_error
  ~RealTime() override;
  RealTime(const RealTime&) = delete;
  RealTime& operator=(const RealTime&) = delete;

  EventLoop::Clock::time_point now() const override { return EventLoop::Clock::now(); }
  void wait_until(EventLoop::Clock::time_point when) override;
  void wake() noexcept override;

 private:
  int pipe_[2] = {-1, -1};  // read end polled, write end written by wake()
};

// Virtual time for tests: a wait moves the clock to its end at once.
class VirtualTime : public EventLoop::Time {
 public:
  EventLoop::Clock::time_point now() const override { return now_; }
  void wait_until(EventLoop::Clock::time_point when) override {
    if (when > now_) now_ = when;
  }
  void wake() noexcept override {}
  void advance(std::chrono::milliseconds by) { now_ += by; }

 private:
  EventLoop::Clock::time_point now_{};  // starts at the clock's epoch
};

}  // namespace host
