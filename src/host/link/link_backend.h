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
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <vector>

#include "device_host.h"
#include "event_loop.h"
#include "line.h"
#include "line_side.h"
#include "link.h"

namespace host {

class LinkBackend : public LineSide {
 public:
  // `delay_scale` multiplies every pause (1: as asked).
  LinkBackend(Link& link, EventLoop& loop, double delay_scale = 1.0);

  // A device whose requests this backend carries; its replies go back
  // through the host side, so the trace records them.
  void serve(DeviceHost& host);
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
    DeviceHost* host = nullptr;  // its host side
    int pending_delay = 0;       // pause asked for before its next request
    unsigned queued = 0;         // requests waiting out a pause, ready, or on the line
    std::deque<Request> ready;   // requests whose pause is over, in the order issued
    LinkCounters counters;       // of its exchanges, counted as each ends
  };

  Served& served(const SMDVDevice& device);
  void dispatch();
  Served* next_ready();
  void complete(Served& served, Exchange exchange);

  EventLoop& loop_;                             // runs the pauses and what follows an exchange
  double delay_scale_;                          // multiplies every pause
  Line line_;                                   // one exchange at a time
  std::map<const SMDVDevice*, Served> served_;  // by device
  std::vector<Served*> turns_;                  // served devices, in the order they take turns
  std::size_t next_turn_ = 0;                   // whose turn comes first
  bool pauses_hold_line_ = false;               // a pause keeps the line silent
  unsigned pausing_ = 0;                        // pauses being waited out now
};

}  // namespace host
