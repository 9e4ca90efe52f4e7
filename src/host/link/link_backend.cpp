#include "link_backend.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

namespace host {

LinkBackend::LinkBackend(Link& link, EventLoop& loop, double delay_scale)
    : loop_(loop), delay_scale_(delay_scale), line_(link, loop) {}

void LinkBackend::serve(DeviceHost& host) {
  Served& s = served_[&host.device()];
  if (s.host) return;
  s.host = &host;
  turns_.push_back(&s);
}

void LinkBackend::leave(DeviceHost& host) {
  auto found = served_.find(&host.device());
  if (found == served_.end()) return;
  if (found->second.queued > 0) throw std::logic_error("a busy device cannot leave the line");
  const auto turn = std::find(turns_.begin(), turns_.end(), &found->second);
  if (static_cast<std::size_t>(turn - turns_.begin()) < next_turn_) --next_turn_;
  turns_.erase(turn);
  if (next_turn_ >= turns_.size()) next_turn_ = 0;
  served_.erase(found);
}

LinkBackend::Served& LinkBackend::served(const SMDVDevice& device) {
  auto found = served_.find(&device);
  if (found == served_.end()) throw std::logic_error("a device this host does not serve");
  return found->second;
}

const LinkCounters& LinkBackend::counters(const SMDVDevice& device) const {
  static const LinkCounters none;
  auto found = served_.find(&device);
  return found == served_.end() ? none : found->second.counters;
}

bool LinkBackend::busy(const SMDVDevice& device) const {
  auto found = served_.find(&device);
  return found != served_.end() && found->second.queued > 0;
}

void LinkBackend::request(SPModbus& device, const Request& r) {
  Served& s = served(device);
  Request queued = r;
  queued.delay_ms = s.pending_delay;
  s.pending_delay = 0;
  const auto pause = std::chrono::milliseconds(std::lround(queued.delay_ms * delay_scale_));
  ++s.queued;
  const bool pausing = pause.count() > 0;
  if (pausing) ++pausing_;
  loop_.after(pause, [this, &s, queued, pausing] {
    if (pausing) --pausing_;
    s.ready.push_back(queued);
    dispatch();
  });
}

void LinkBackend::dispatch() {
  if (line_.busy() || loop_.stopping()) return;
  if (pauses_hold_line_ && pausing_ > 0) return;
  Served* s = next_ready();
  if (!s) return;
  Request r = std::move(s->ready.front());
  s->ready.pop_front();
  line_.carry(r, [this, s](Exchange exchange) { complete(*s, std::move(exchange)); });
}

LinkBackend::Served* LinkBackend::next_ready() {
  for (std::size_t i = 0; i < turns_.size(); ++i) {
    const std::size_t turn = (next_turn_ + i) % turns_.size();
    if (turns_[turn]->ready.empty()) continue;
    next_turn_ = (turn + 1) % turns_.size();
    return turns_[turn];
  }
  return nullptr;
}

void LinkBackend::complete(Served& s, Exchange exchange) {
  --s.queued;  // before the reply: the device may queue its next request
  s.counters.count(exchange.outcome);
  DeviceHost& host = *s.host;
  try {
    if (exchange.outcome.ok()) {
      host.reply(exchange.outcome.registers);
    } else {
      host.error(describe(exchange.request) + ": " + exchange.outcome.detail);
    }
  } catch (const std::exception& e) {
    host.events().device_error(e.what());
  } catch (...) {
    host.events().device_error("unknown exception");
  }
  host.events().exchange_done(exchange);
  if (s.queued == 0) host.events().idle();
  dispatch();
}

void LinkBackend::delay(SMDVDevice& device, int ms) {
  if (ms > 0) served(device).pending_delay += ms;
}

bool LinkBackend::open_port(SMDVDevice&) {
  // An exchange opens the port itself when it is due; with the line free an
  // attempt goes out now, and nobody waits for it.
  if (!line_.busy() && !loop_.stopping()) line_.open([this] { dispatch(); });
  return line_.port_usable();
}

void LinkBackend::reset(SMDVDevice& device) {
  // The exchange is over: a pause asked for and not used must not delay
  // the device's next round's first request.
  served(device).pending_delay = 0;
}

}  // namespace host
