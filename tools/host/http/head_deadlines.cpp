/*
 * Keeps one deadline per connection and shuts down the sockets that miss theirs. Calls from
 * outside move the deadlines in waiting_, while the thread started by the constructor sleeps until
 * the earliest one; mutex_ guards the map and stopping_ for both. opened must come first, since
 * the other calls pass over a connection that is not in the map.
 */
#include "head_deadlines.h"

#include <sys/socket.h>

namespace drelk_http {

HeadDeadlines::HeadDeadlines(std::chrono::milliseconds allowed)
    : allowed_(allowed), thread_([this] { run(); }) {}

HeadDeadlines::~HeadDeadlines() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_one();
  thread_.join();
}

void HeadDeadlines::opened(const void* connection, int fd) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    waiting_[connection].fd = fd;
  }
  due_from_now(connection);
}

void HeadDeadlines::head_came(const void* connection) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = waiting_.find(connection);
  // No wake-up is needed: at worst the thread wakes at the old deadline, finds nothing due and
  // waits again.
  if (it != waiting_.end()) it->second.due = Clock::time_point::max();
}

void HeadDeadlines::answered(const void* connection) {
  due_from_now(connection);
}

void HeadDeadlines::closed(const void* connection) {
  const std::lock_guard<std::mutex> lock(mutex_);
  waiting_.erase(connection);
}

void HeadDeadlines::due_from_now(const void* connection) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = waiting_.find(connection);
    if (it == waiting_.end()) return;
    it->second.due = Clock::now() + allowed_;
  }
  changed_.notify_one();
}

HeadDeadlines::Clock::time_point HeadDeadlines::cut_overdue(Clock::time_point now) {
  Clock::time_point next = Clock::time_point::max();
  for (auto& [connection, w] : waiting_) {
    if (w.due <= now) {
      // Under the lock: the server cannot close the socket meanwhile.
      ::shutdown(w.fd, SHUT_RDWR);
      // Without this, each later pass would shut the same socket down again; the entry itself
      // stays until closed.
      w.due = Clock::time_point::max();
    } else if (w.due < next) {
      next = w.due;
    }
  }
  return next;
}

void HeadDeadlines::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // Worked out anew after every wake, so a spurious one does no harm.
    const Clock::time_point next = cut_overdue(Clock::now());
    if (next == Clock::time_point::max()) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, next);
    }
  }
}

}  // namespace drelk_http
