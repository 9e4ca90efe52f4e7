/*
 * Runs one job at a time, an exchange or a port opening, and hands its result to the stored
 * callback. complete() frees the line before that callback runs, so the callback may start the
 * next job. An outcome that arrives while carry() is still starting the exchange is put off to a
 * zero-delay timer.
 */
#include "line.h"

#include <utility>

namespace host {

const LinkCounters Line::none_{};

Line::~Line() {
  if (later_) loop_.cancel(*later_);
}

void Line::carry(const Request& request, Done done) {
  busy_ = true;
  done_ = std::move(done);
  request_ = request;
  starting_ = true;
  link_.begin(request, [this](Outcome outcome) { over(std::move(outcome)); });
  starting_ = false;
}

void Line::open(Opened opened) {
  busy_ = true;
  opened_ = std::move(opened);
  usable_ = link_.open();
  total_ = link_.counters();
  // Its follower runs as a task of its own, as it did when opening was a
  // job of the line: the caller finishes what it was doing first.
  later_ = loop_.after(std::chrono::milliseconds(0), [this] {
    later_.reset();
    complete();
  });
}

void Line::over(Outcome outcome) {
  outcome_ = std::move(outcome);
  if (!starting_) return complete();
  later_ = loop_.after(std::chrono::milliseconds(0), [this] {
    later_.reset();
    complete();
  });
}

void Line::complete() {
  // finish() can get here after settle() has completed the job and its callback has started
  // another: that one has no outcome yet and stays on the line.
  if (!busy_ || (!opened_ && !outcome_)) return;
  busy_ = false;
  if (opened_) {
    // Moved out before the call, since the callback may call open() and set opened_ again.
    const Opened opened = std::exchange(opened_, nullptr);
    opened();
    return;
  }
  if (!outcome_) return;
  Exchange exchange{std::move(request_), std::move(*outcome_)};
  outcome_.reset();
  usable_ = exchange.outcome.failure != Failure::port;
  total_ = link_.counters();
  by_slave_[exchange.request.slave].count(exchange.outcome);
  const Done done = std::exchange(done_, nullptr);
  done(std::move(exchange));
}

void Line::finish() {
  if (!busy_) return;
  link_.settle();
  if (later_) loop_.cancel(*later_);
  later_.reset();
  complete();
}

const LinkCounters& Line::counters(int slave) const {
  const auto found = by_slave_.find(slave);
  return found == by_slave_.end() ? none_ : found->second;
}

}  // namespace host
