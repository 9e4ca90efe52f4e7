#include "link_backend.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

namespace host {

namespace {

// A whole probe that cannot wait for idle time goes once in this many
// response timeouts of the line at most.
constexpr int kWholeProbeSpacing = 5;

}  // namespace

LinkBackend::LinkBackend(Line& line, EventLoop& loop, double delay_scale, HealthSettings health)
    : loop_(loop),
      delay_scale_(delay_scale),
      line_(line),
      health_(health),
      char_time_(line.char_time()) {}

LinkBackend::~LinkBackend() {
  if (retry_) loop_.cancel(*retry_);
}

void LinkBackend::serve(DeviceHost& host) {
  auto [at, added] = served_.try_emplace(&host.device(), Health(health_.rules, loop_.time().now()));
  if (!added) return;
  Served& s = at->second;
  s.host = &host;
  turns_.push_back(&s);
}

void LinkBackend::time(DeviceHost& host, int response_timeout_ms, int turnaround_ms) {
  Served& s = served(host.device());
  s.timeout_ms = response_timeout_ms;
  s.turnaround_ms = turnaround_ms;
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
  if (s.cancelling) return;  // its chain ends with the exchange on the line
  Request queued = r;
  queued.delay_ms = s.pending_delay;
  if (queued.timeout_ms == 0) queued.timeout_ms = s.timeout_ms;
  if (queued.turnaround_ms == 0) queued.turnaround_ms = s.turnaround_ms;
  s.pending_delay = 0;
  const auto pause = std::chrono::milliseconds(std::lround(queued.delay_ms * delay_scale_));
  ++s.queued;
  if (pause.count() == 0) {
    // Ready at once, so no probe takes the line from it; sent once the
    // reply that issued it has been handled.
    make_ready(s, queued);
    loop_.after(pause, [this] { dispatch(); });
    return;
  }
  ++pausing_;
  s.pause_end = loop_.time().now() + pause;
  s.pause = ++pauses_;
  // Found again by device and pause: a cancelled pause, or a device that
  // has left, leaves nothing to do.
  loop_.after(pause, [this, device = &device, pause = s.pause, queued] {
    const auto found = served_.find(device);
    if (found == served_.end() || found->second.pause != pause) return;
    Served& paused = found->second;
    --pausing_;
    paused.pause_end.reset();
    paused.pause = 0;
    make_ready(paused, queued);
    dispatch();
  });
}

void LinkBackend::make_ready(Served& s, Request request) {
  if (s.ready.empty()) s.ready_since = loop_.time().now();
  s.ready.push_back(std::move(request));
}

void LinkBackend::cancel(const SMDVDevice& device) {
  Served& s = served(device);
  if (s.queued == 0) return;
  if (s.pause_end) {
    --pausing_;
    s.pause_end.reset();
    s.pause = 0;
  }
  s.ready.clear();
  if (on_line_ == &s) {
    // The exchange on the line still goes to the device; what it asks next
    // is dropped, and its chain ends there.
    s.queued = 1;
    s.cancelling = true;
    return;
  }
  s.queued = 0;
  loop_.after(std::chrono::milliseconds(0), [this, device = &device] {
    const auto found = served_.find(device);
    if (found != served_.end() && found->second.queued == 0) found->second.host->events().idle();
  });
}

void LinkBackend::put_first(const SMDVDevice& device, bool first) {
  served(device).first = first;
  if (first) dispatch();
}

// The one place that decides what goes on the line next.
void LinkBackend::dispatch() {
  if (line_.busy() || loop_.stopping()) return;
  if (pauses_hold_line_ && pausing_ > 0) return;
  const auto untried = [](const Served& d) { return !d.health.tried(); };
  const auto now = loop_.time().now();
  const auto overdue = [&](const Served& d) {
    return d.health.probing() && now - d.ready_since >= health_.probe_wait;
  };
  Served* s = next_ready([](const Served& d) { return d.first; });
  // A device never asked yet gets every other exchange, so that a busy line
  // still hears from a live one soon; once it has failed, it waits for the
  // line's idle time, for a while.
  if (!s && !first_contact_) s = next_ready(untried);
  bool forced = false;  // an overdue probe: no idle time for a whole one
  if (!s) forced = (s = next_ready(overdue)) != nullptr;
  if (!s) s = next_ready([](const Served& d) { return !d.health.probing(); });
  if (!s) s = next_ready(untried);
  if (!s) s = next_probe();
  if (!s) return;
  first_contact_ = !s->health.tried();
  // A device not heard from yet gets its whole probe however busy the
  // line, before it can be called offline. An offline one's whole probes
  // on a busy line take no more than a fifth of its time, so that a slow
  // controller beside live ones is heard soon and dead ones cost the live
  // ones little.
  const bool unknown = s->health.state() == LinkState::unknown;
  const bool whole_room = !last_forced_whole_ || now - *last_forced_whole_ >=
                                                     kWholeProbeSpacing * health_.response_timeout;
  if (forced && (unknown || whole_room) && s->health.full_probe_due()) {
    forced = false;
    if (!unknown) last_forced_whole_ = now;
  }
  // The probe's timeout is its own request's: taken while it is still at
  // the front, for the device may have no other request ready.
  const bool probing = s->health.probing();
  const int probe_ms = probing ? static_cast<int>(probe_timeout(*s, !forced).count()) : 0;
  Request r = std::move(s->ready.front());
  s->ready.pop_front();
  s->ready_since = now;
  if (probing) r.timeout_ms = probe_ms;
  sent_at_ = loop_.time().now();
  on_line_ = s;
  line_.carry(r, [this, s](Exchange exchange) { complete(*s, std::move(exchange)); });
}

LinkBackend::Served* LinkBackend::next_ready(const std::function<bool(const Served&)>& eligible) {
  const auto now = loop_.time().now();
  for (std::size_t i = 0; i < turns_.size(); ++i) {
    const std::size_t turn = (next_turn_ + i) % turns_.size();
    if (turns_[turn]->ready.empty() || !eligible(*turns_[turn])) continue;
    const auto held = line_.held_until(turns_[turn]->ready.front().slave);
    if (held > now) {
      retry_at(held);
      continue;
    }
    next_turn_ = (turn + 1) % turns_.size();
    return turns_[turn];
  }
  return nullptr;
}

// Looks again at what is ready once a held slave may be asked.
void LinkBackend::retry_at(EventLoop::Clock::time_point when) {
  if (retry_ && retry_when_ <= when) return;
  if (retry_) loop_.cancel(*retry_);
  retry_when_ = when;
  retry_ = loop_.at(when, [this] {
    retry_.reset();
    dispatch();
  });
}

// A probe that is over before the first live device's pause ends, if any.
LinkBackend::Served* LinkBackend::next_probe() {
  std::optional<EventLoop::Clock::time_point> live_due;
  for (const Served* d : turns_) {
    if (d->health.probing() || !d->pause_end) continue;
    if (!live_due || *d->pause_end < *live_due) live_due = d->pause_end;
  }
  const auto now = loop_.time().now();
  return next_ready(
      [&](const Served& d) { return !live_due || now + probe_timeout(d) <= *live_due; });
}

// The timeout of the probe at the front of a probing device's requests;
// the short one where it does not go in the line's idle time.
std::chrono::milliseconds LinkBackend::probe_timeout(const Served& d, bool idle) const {
  const Request& request = d.ready.front();
  const std::chrono::milliseconds whole = request.timeout_ms > 0
                                              ? std::chrono::milliseconds(request.timeout_ms)
                                              : health_.response_timeout;
  const auto short_probe =
      health_.probe_timeout.count() > 0
          ? health_.probe_timeout
          : host::probe_timeout(request, char_time_, whole, health_.fallback_probe);
  return idle ? d.health.probe_timeout(short_probe, whole)
              : d.health.short_probe_timeout(short_probe, whole);
}

void LinkBackend::check_health(EventLoop::Clock::time_point now) {
  for (Served* s : turns_) {
    if (s->health.check(now)) tell(*s);
  }
}

void LinkBackend::tell(Served& s) {
  if (health_changed_) health_changed_(*s.host, s.health);
}

void LinkBackend::complete(Served& s, Exchange exchange) {
  --s.queued;  // before the reply: the device may queue its next request
  on_line_ = nullptr;
  const auto now = loop_.time().now();
  const auto latency = std::chrono::duration_cast<std::chrono::microseconds>(now - sent_at_);
  if (s.health.record(exchange.outcome, latency, now)) tell(s);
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
  s.cancelling = false;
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
