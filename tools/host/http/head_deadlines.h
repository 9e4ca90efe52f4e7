// The time a client has to send a request's line and headers whole. The
// server's idle timeout counts only silence, so a client sending a byte a
// second would hold its connection for ever; here each connection waiting
// for a head has a deadline, and a thread of its own shuts the socket down
// once it passes (the server then sees the end and closes the connection).
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace drelk_http {

class HeadDeadlines {
 public:
  using Clock = std::chrono::steady_clock;

  explicit HeadDeadlines(std::chrono::milliseconds allowed);
  ~HeadDeadlines();
  HeadDeadlines(const HeadDeadlines&) = delete;
  HeadDeadlines& operator=(const HeadDeadlines&) = delete;

  // A connection came on socket `fd`: its first head is due.
  void opened(const void* connection, int fd);
  // Its head came whole: nothing is due while it is answered.
  void head_came(const void* connection);
  // Its answer went: the next head on a kept-alive connection is due.
  void answered(const void* connection);
  // The server closed it; its socket is told of no more. Called before the
  // server closes the socket, so a cut never reaches a reused number.
  void closed(const void* connection);

 private:
  struct Waiting {
    int fd = -1;
    Clock::time_point due = Clock::time_point::max();  // max: no head due
  };

  void due_from_now(const void* connection);
  // Shuts down the sockets past due; the earliest deadline left.
  Clock::time_point cut_overdue(Clock::time_point now);
  void run();

  const std::chrono::milliseconds allowed_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<const void*, Waiting> waiting_;
  bool stopping_ = false;
  std::thread thread_;  // last: started once the rest is made
};

}  // namespace drelk_http
