#include "line.h"

#include <utility>

namespace host {

const LinkCounters Line::none_{};

void Line::carry(const Request& request, Done done) {
  busy_ = true;
  loop_.after(std::chrono::milliseconds(0), [this, request, done = std::move(done)] {
    Exchange exchange{request, link_.transact(request)};
    busy_ = false;
    usable_ = exchange.outcome.failure != Failure::port;
    total_ = link_.counters();
    by_slave_[request.slave].count(exchange.outcome);
    done(std::move(exchange));
  });
}

void Line::open(Opened opened) {
  busy_ = true;
  loop_.after(std::chrono::milliseconds(0), [this, opened = std::move(opened)] {
    usable_ = link_.open();
    busy_ = false;
    total_ = link_.counters();
    opened();
  });
}

const LinkCounters& Line::counters(int slave) const {
  const auto found = by_slave_.find(slave);
  return found == by_slave_.end() ? none_ : found->second;
}

}  // namespace host
