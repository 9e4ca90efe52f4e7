#include "line.h"

#include <utility>

namespace host {

const LinkCounters Line::none_{};

Line::Line(Link& link, EventLoop& loop) : link_(link), loop_(loop), thread_([this] { work(); }) {}

Line::~Line() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
  thread_.join();
  if (busy_) loop_.unwatch(over_.fd());
}

void Line::carry(const Request& request, Done done) {
  done_ = std::move(done);
  start({false, request});
}

void Line::open(Opened opened) {
  opened_ = std::move(opened);
  start({true, {}});
}

void Line::start(Job job) {
  busy_ = true;
  loop_.watch(over_.fd(), [this] { complete(); });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = std::move(job);
  }
  cv_.notify_all();
}

void Line::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return quit_ || job_.has_value(); });
    if (!job_) return;  // a job handed over before the end is still done
    Job job = std::move(*job_);
    job_.reset();
    lock.unlock();
    Result result = run(std::move(job));
    lock.lock();
    result_ = std::move(result);
    cv_.notify_all();
    over_.notify();
  }
}

Line::Result Line::run(Job job) {
  Result r;
  if (job.open) {
    r.usable = link_.open();
  } else {
    r.exchange.outcome = link_.transact(job.request);
    r.exchange.request = std::move(job.request);
    r.usable = r.exchange.outcome.failure != Failure::port;
  }
  r.counters = link_.counters();
  return r;
}

void Line::complete() {
  over_.drain();
  std::optional<Result> result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    result.swap(result_);
  }
  if (!result) return;  // the job is still on the line
  loop_.unwatch(over_.fd());
  busy_ = false;
  usable_ = result->usable;
  total_ = std::move(result->counters);
  if (opened_) {
    const Opened opened = std::exchange(opened_, nullptr);
    opened();
    return;
  }
  const Done done = std::exchange(done_, nullptr);
  by_slave_[result->exchange.request.slave].count(result->exchange.outcome);
  done(std::move(result->exchange));
}

void Line::finish() {
  if (!busy_) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return result_.has_value(); });
  }
  complete();
}

const LinkCounters& Line::counters(int slave) const {
  const auto found = by_slave_.find(slave);
  return found == by_slave_.end() ? none_ : found->second;
}

}  // namespace host
