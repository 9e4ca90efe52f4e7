// The Modbus line shared by the devices of the host program: one job on it
// at a time, an exchange or an attempt to open the port, and its counters in
// total and per slave.
//
// The link carries an exchange on the loop itself (its descriptor watched,
// its timeouts timers), so everything here runs on the loop's thread: what
// follows a job (the device's reply above all) runs there once the job is
// over, never inside the call that started it.
#pragma once

#include <functional>
#include <map>
#include <optional>

#include "event_loop.h"
#include "exchange.h"
#include "link.h"

namespace host {

class Line {
 public:
  using Done = std::function<void(Exchange)>;
  using Opened = std::function<void()>;

  Line(Link& link, EventLoop& loop) : link_(link), loop_(loop) {}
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
  // Drives the job on the line, if any, to its end and runs what follows it
  // now: for the end of a run, when the loop runs no more.
  void finish();
  // The port was usable at the end of the last job.
  bool port_usable() const { return usable_; }

  // Until when `slave` may not be asked (its late window); the epoch when
  // it may be.
  EventLoop::Clock::time_point held_until(int slave) const { return link_.held_until(slave); }

  // One character's time on the line; none on TCP.
  std::chrono::microseconds char_time() const { return link_.char_time(); }

  // Counters as of the last job: in total, and of one slave's requests.
  const LinkCounters& counters() const { return total_; }
  const LinkCounters& counters(int slave) const;

 private:
  void over(Outcome outcome);
  void complete();

  Link& link_;       // carries the exchanges
  EventLoop& loop_;  // where what follows a job runs

  bool busy_ = false;                      // a job is on the line
  bool starting_ = false;                  // inside the call that starts a job
  std::optional<EventLoop::Timer> later_;  // what follows a job that ended at once
  Request request_;                        // the request on the line
  std::optional<Outcome> outcome_;         // what became of it, not yet handed on
  Done done_;                              // what follows the exchange on the line
  Opened opened_;                          // what follows the opening on the line
  bool usable_ = false;                    // the port at the end of the last job
  LinkCounters total_;                     // the link's own, as of the last job
  std::map<int, LinkCounters> by_slave_;   // per slave, counted here
  static const LinkCounters none_;         // of a slave never addressed
};

}  // namespace host
