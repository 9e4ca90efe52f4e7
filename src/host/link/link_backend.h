// The host program's line side: the requests of every device it serves go
// over one Line, one exchange at a time, and what became of each is told to
// its device's listener.
//
// A request the device issues from inside process_payload is queued and
// sent after that call has returned, so replies never nest. A pause the
// device asks for (SendDelayData) delays its next request on the loop's
// clock, scaled by `delay_scale`, and holds that device alone, unless the
// line is to stay silent during every pause (a controller that needs it).
// Devices whose requests are ready take turns on the line, one exchange each.
//
// Not every ready request is alike. A control's write goes first: it waits
// for the exchange in flight alone. Then the live devices take turns. A
// device not heard from yet, or offline, is only probed, with a short
// timeout and a whole one in turn (Health::probe_timeout): a dead
// controller costs the line little, a slow one is heard all the same. A
// device never asked gets every other exchange; once it has failed, its
// probes go while no live device has a request ready and end before a live
// device's pause does, so dead controllers fill the line's idle time
// instead of holding up the live ones. A busy line has no idle time: a
// probe that has waited for it longer than `probe_wait` takes the next
// turn, so that no controller that came back is left unasked (whole or
// short in its turn while the device is not heard from yet, short when it
// is offline but for one whole probe in five response timeouts). A slave in
// its late window (it did not answer in time; Line::held_until) is not
// asked until the window is over: the others take the line meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "device_host.h"
#include "event_loop.h"
#include "health.h"
#include "line.h"
#include "line_side.h"

namespace host {

// How the devices' health is judged and how they are probed.
struct HealthSettings {
  HealthRules rules;                                 // offline thresholds, back-off cap
  std::chrono::milliseconds probe_timeout{0};        // of a probe; 0: from the line's timing
  std::chrono::milliseconds response_timeout{1000};  // the line's own, which no probe passes
  std::chrono::milliseconds fallback_probe{250};     // of a probe where frames have no line time
  std::chrono::milliseconds probe_wait{1000};        // the longest a probe waits for idle time
};

class LinkBackend : public LineSide {
 public:
  // A device's health changed state; told once per change.
  using HealthChanged = std::function<void(DeviceHost& host, const Health& health)>;

  // Carries the devices' requests over `line`; `delay_scale` multiplies
  // every pause (1: as asked).
  LinkBackend(Line& line, EventLoop& loop, double delay_scale = 1.0, HealthSettings health = {});
  ~LinkBackend() override;
  LinkBackend(const LinkBackend&) = delete;
  LinkBackend& operator=(const LinkBackend&) = delete;

  // A device whose requests this backend carries; its replies go back
  // through the host side, so the trace records them.
  void serve(DeviceHost& host);
  // The device's own response timeout and turnaround, in milliseconds; 0:
  // the line's.
  void time(DeviceHost& host, int response_timeout_ms, int turnaround_ms);
  // The device is served no more; it must not be busy.
  void leave(DeviceHost& host);
  // Whether any device's pause keeps the whole line silent (false: it holds
  // only that device).
  void pauses_hold_line(bool hold) { pauses_hold_line_ = hold; }

  void request(SPModbus& device, const Request& request) override;
  void delay(SMDVDevice& device, int ms) override;
  bool open_port(SMDVDevice& device) override;
  void reset(SMDVDevice& device) override;

  // The device has requests waiting out a pause, waiting for the line or on it.
  bool busy(const SMDVDevice& device) const;
  // Ends the device's chain: its requests not yet on the line are dropped,
  // and so is what it asks after the exchange on the line, if that is its;
  // its listener hears idle as ever. For a control that cannot wait for
  // the rest of a round.
  void cancel(const SMDVDevice& device);
  // The device's requests go ahead of every other device's while `first`
  // holds: a control's write waits only for the exchange in flight.
  void put_first(const SMDVDevice& device, bool first);
  // The device's health, counted as each of its exchanges ends.
  Health& health(const SMDVDevice& device) { return served(device).health; }
  // Applies the silence rule to every device at `now`.
  void check_health(EventLoop::Clock::time_point now);
  // Who hears of a change of a device's state.
  void on_health_changed(HealthChanged changed) { health_changed_ = std::move(changed); }
  // Hands the exchange on the line, if any, to its device once it is over;
  // for the end of a run, when the loop runs no more.
  void finish() { line_.finish(); }

  // The port was usable at the end of the last job on the line.
  bool port_usable() const { return line_.port_usable(); }
  // The line's counters, in total and of one slave.
  const LinkCounters& counters() const { return line_.counters(); }
  const LinkCounters& counters(int slave) const { return line_.counters(slave); }
  // The counters of one device's own exchanges since it was first served.
  // Devices may share a slave address (the units of one controller all
  // answer at its address), so a slave's counters are no device's.
  const LinkCounters& counters(const SMDVDevice& device) const;

 private:
  // What the backend keeps of one device.
  struct Served {
    explicit Served(Health h) : health(std::move(h)) {}
    DeviceHost* host = nullptr;  // its host side
    int pending_delay = 0;       // pause asked for before its next request
    unsigned queued = 0;         // requests waiting out a pause, ready, or on the line
    std::deque<Request> ready;   // requests whose pause is over, in the order issued
    EventLoop::Clock::time_point ready_since;               // the first of them became ready
    Health health;                                          // of its exchanges
    std::optional<EventLoop::Clock::time_point> pause_end;  // of the pause it waits out
    bool first = false;                                     // its requests go ahead of everybody's
    uint64_t pause = 0;       // number of the pause it waits out; 0: none
    bool cancelling = false;  // what it asks until its exchange on the line ends is dropped
    int timeout_ms = 0;       // its response timeout; 0: the line's
    int turnaround_ms = 0;    // silence after its replies; 0: the line's
    LinkCounters counters;    // of its exchanges, counted as each ends
  };

  Served& served(const SMDVDevice& device);
  void dispatch();
  Served* next_ready(const std::function<bool(const Served&)>& eligible);
  Served* next_probe();
  void retry_at(EventLoop::Clock::time_point when);
  void make_ready(Served& served, Request request);
  std::chrono::milliseconds probe_timeout(const Served& served, bool idle = true) const;
  void complete(Served& served, Exchange exchange);
  void tell(Served& served);

  EventLoop& loop_;                             // runs the pauses and what follows an exchange
  double delay_scale_;                          // multiplies every pause
  Line& line_;                                  // one exchange at a time
  std::map<const SMDVDevice*, Served> served_;  // by device
  std::vector<Served*> turns_;                  // served devices, in the order they take turns
  std::size_t next_turn_ = 0;                   // whose turn comes first
  bool pauses_hold_line_ = false;               // a pause keeps the line silent
  unsigned pausing_ = 0;                        // pauses being waited out now
  HealthSettings health_;                       // thresholds and probe timing
  std::chrono::microseconds char_time_;         // of the line, for probe timeouts
  EventLoop::Clock::time_point sent_at_;        // when the exchange on the line went out
  bool first_contact_ = false;                  // it asks a device never asked before
  Served* on_line_ = nullptr;                   // whose exchange is on the line
  uint64_t pauses_ = 0;                         // pauses begun so far, each one's number
  HealthChanged health_changed_;                // hears of state changes
  std::optional<EventLoop::Timer> retry_;       // a dispatch once a held slave may be asked
  EventLoop::Clock::time_point retry_when_;     // when that is
  std::optional<EventLoop::Clock::time_point> last_forced_whole_;  // a whole probe on a busy line
};

}  // namespace host
