// The Modbus line shared by the devices of the host program: one job on it
// at a time, an exchange or an attempt to open the port, and its counters in
// total and per slave.
//
// The link blocks for as long as an exchange takes (up to its response
// timeout, and the time to open the port), so the jobs run on a thread of
// the line's own; the loop hears that a job is over through a descriptor it
// watches and runs what follows (the device's reply above all) on its own
// thread. Apart from that thread, everything here is the loop's.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "event_loop.h"
#include "exchange.h"
#include "link.h"
#include "wakeup.h"

namespace host {

class Line {
 public:
  using Done = std::function<void(Exchange)>;
  using Opened = std::function<void()>;

  // Starts the line's thread; throws std::system_error.
  Line(Link& link, EventLoop& loop);
  // Returns after the job on the line.
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // A job is on the line.
  bool busy() const { return busy_; }
  // Carries one request; `done` gets the exchange on the loop's thread. The
  // line must be free.
  void carry(const Request& request, Done done);
  // Opens the port when it is closed and a reopen is due; `opened` runs on
  // the loop's thread when the attempt is over. The line must be free.
  void open(Opened opened);
  // Waits for the job on the line, if any, and runs what follows it now:
  // for the end of a run, when the loop runs no more.
  void finish();
  // The port was usable at the end of the last job.
  bool port_usable() const { return usable_; }

  // Counters as of the last job: in total, and of one slave's requests.
  const LinkCounters& counters() const { return total_; }
  const LinkCounters& counters(int slave) const;

 private:
  // A job for the line's thread.
  struct Job {
    bool open = false;  // an attempt to open the port, not an exchange
    Request request;    // the request to carry
  };
  // What a job did, handed back to the loop.
  struct Result {
    Exchange exchange;      // the request and its outcome
    bool usable = false;    // the port at the end of the job
    LinkCounters counters;  // the link's, at the end of the job
  };

  void start(Job job);
  void work();
  Result run(Job job);
  void complete();

  Link& link_;       // carries the jobs, on the line's thread only
  EventLoop& loop_;  // where what follows a job runs
  Wakeup over_;      // readable when a job is over

  std::mutex mutex_;              // guards job_, result_ and quit_
  std::condition_variable cv_;    // a job came, a result came, or quit
  std::optional<Job> job_;        // for the line's thread
  std::optional<Result> result_;  // for the loop
  bool quit_ = false;             // the line's thread is to end

  bool busy_ = false;                     // a job is on the line
  Done done_;                             // what follows the exchange on the line
  Opened opened_;                         // what follows the opening on the line
  bool usable_ = false;                   // the port at the end of the last job
  LinkCounters total_;                    // the link's own, as of the last job
  std::map<int, LinkCounters> by_slave_;  // per slave, counted here
  static const LinkCounters none_;        // of a slave never addressed

  std::thread thread_;  // runs the jobs; started last
};

}  // namespace host
