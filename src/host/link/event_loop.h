// The host program's event loop: tasks run one at a time on the thread that
// runs the loop, each when its time has come or when a descriptor it
// watches is readable. Pauses the device asks for become timers here
// instead of sleeps, and what other threads do (the line's exchanges, a stop
// from a signal) arrives through descriptors, so the loop is never held up
// by the network and stays free for everything else.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "wakeup.h"

namespace host {

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using Task = std::function<void()>;
  using Timer = uint64_t;  // names a queued task, to cancel it

  // Time as the loop sees it.
  class Time {
   public:
    virtual ~Time();
    virtual Clock::time_point now() const = 0;
    // Returns at `when` at the latest: earlier when one of `fds` is ready
    // (its revents set) or the wait is woken.
    virtual void wait(Clock::time_point when, std::vector<pollfd>& fds) = 0;
    // Ends a wait early; safe in a signal handler.
    virtual void wake() noexcept = 0;
  };

  explicit EventLoop(Time& time) : time_(time) {}

  // Queues a task; tasks due at the same time run in the order queued. Safe
  // from any thread.
  Timer after(std::chrono::milliseconds delay, Task task);
  // Queues a task for a time point of the loop's clock.
  Timer at(Clock::time_point when, Task task);
  // Drops a queued task; nothing when it has run or was dropped already.
  void cancel(Timer timer);
  // Runs `on_ready` whenever `fd` is ready for `events` (readable unless
  // told), until unwatched. Loop thread only, like unwatch().
  void watch(int fd, Task on_ready, short events = POLLIN);
  void unwatch(int fd);
  // Waits for the earliest task or watched descriptor and runs its task;
  // false when nothing is queued or watched, or a stop was asked for.
  bool run_one();
  // Runs tasks until none is left or a stop is asked for.
  void run_until_idle();
  // Runs tasks until `done` holds (true), none is left or a stop is asked
  // for (false).
  bool run_until(const std::function<bool()>& done);
  // Nothing is queued or watched.
  bool idle() const;

  // Asks the loop to stop after the task that is running; safe in a signal
  // handler.
  void stop() noexcept;
  bool stopping() const { return stopping_.load(); }
  Time& time() { return time_; }

 private:
  bool run_ready(Clock::time_point until);

  Time& time_;                                                         // clock and wait
  mutable std::mutex mutex_;                                           // guards tasks_
  std::multimap<std::pair<Clock::time_point, uint64_t>, Task> tasks_;  // by due time, then order
  uint64_t order_ = 0;                                                 // next queueing number
  // A descriptor watched and what runs when it is ready.
  struct Watch {
    int fd;        // the descriptor
    short events;  // what it is waited for
    Task task;     // runs when it is ready
  };

  std::vector<Watch> watches_;                  // by when watched
  std::vector<pollfd> fds_;                     // polled, reused
  std::atomic<bool> stopping_{false};           // stop() was called
  std::atomic<std::thread::id> loop_thread_{};  // runs the tasks; its own never need a wake-up
};

// Real time: waits in ppoll() on the watched descriptors and a wake-up of
// its own.
class RealTime : public EventLoop::Time {
 public:
  EventLoop::Clock::time_point now() const override { return EventLoop::Clock::now(); }
  void wait(EventLoop::Clock::time_point when, std::vector<pollfd>& fds) override;
  void wake() noexcept override { wakeup_.notify(); }

 private:
  Wakeup wakeup_;  // made readable by wake()
};

// Virtual time for tests: a wait moves the clock to its end at once. Work
// in flight takes no virtual time: while descriptors are watched, a wait
// waits for them in real time and the clock stands still when one is
// ready; one that none ends (a response timeout on a silent line) lasts as
// long in real time, then the clock moves to its end.
class VirtualTime : public EventLoop::Time {
 public:
  EventLoop::Clock::time_point now() const override { return now_; }
  void wait(EventLoop::Clock::time_point when, std::vector<pollfd>& fds) override;
  void wake() noexcept override {}
  void advance(std::chrono::milliseconds by) { now_ += by; }

 private:
  EventLoop::Clock::time_point now_{};  // starts at the clock's epoch
};

}  // namespace host
