// One virtual line and one virtual clock for the whole host: the host's own
// transport (WireLink) writes its requests into one end of an in-process
// socket pair, and the simulated controllers behind the other end answer
// them through the simulator's pure responder at the virtual times the
// nemesis decides. The clock jumps from one due time to the next (a timer
// of the host, or bytes due on the line), so nothing waits in real time:
// the descriptors are only looked at, never waited on.
//
// Everything runs on the one thread that runs the host's loop.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "controller.h"
#include "event_loop.h"
#include "field_checker.h"
#include "field_schedule.h"
#include "file_descriptor.h"
#include "frame.h"
#include "line_factory.h"
#include "nemesis.h"

namespace field {

class FieldLine {
 public:
  using Clock = host::EventLoop::Clock;

  FieldLine(const Schedule& schedule, FieldChecker& checker);

  // The host opens its port: its end of a new pair, or an invalid
  // descriptor with errno set while the adapter is gone. While the gateway
  // refuses, `connecting` is set and the connect fails once finished.
  host::FileDescriptor connect(Clock::time_point now, bool& connecting);
  // Puts on the line what is due by `now`, and takes the port away when
  // its window has come.
  void deliver(Clock::time_point now);
  // Takes the requests the host has written and answers them.
  void take_requests(Clock::time_point now);
  // The controllers' end, to look at; -1 while the port is down.
  int descriptor() const { return end_.valid() ? end_.get() : -1; }
  // When something is next due on the line; max when nothing is.
  Clock::time_point next_due() const;

  const host::LineTiming& timing() const { return timing_; }
  const host::Framing& framing() const;
  uint64_t missed(const std::string& why) const;

 private:
  // Bytes on their way to the host, whole when `at` comes.
  struct Due {
    Time start;                  // the first byte left the controller
    std::vector<uint8_t> bytes;  // as they arrive
    bool reply = true;           // a reply, not noise
  };

  Time since_start(Clock::time_point t) const { return t.time_since_epoch(); }
  Millis millis(Time t) const { return std::chrono::duration_cast<Millis>(t); }
  Time on_line(std::size_t bytes) const { return timing_.on_line(bytes); }
  bool port_down(Time at) const;
  std::size_t frame_length() const;
  void answer(const uint8_t* frame, std::size_t length, Time now);
  void hold_values(int slave, sim::Controller& c, const uint8_t* pdu, Time at);
  void note_write(int slave, sim::Controller& c, const uint8_t* pdu, Time at);
  void deliver_due(Time now);
  void drop_connection();

  const Schedule& schedule_;
  FieldChecker& checker_;
  Nemesis nemesis_;
  host::LineTiming timing_;                                      // 9600 8N1, none on TCP
  std::map<int, std::unique_ptr<sim::Controller>> controllers_;  // by slave
  std::map<int, Time> busy_until_;                               // a controller's reply is out till
  std::map<int, Time> last_reply_;                               // a controller's last reply ended
  std::map<std::pair<int, int>, bool> written_;  // settings a control set: they stay
  Time pumped_{0};                               // the line was last looked at
  uint64_t reads_ = 0;                           // registers read, to move them
  host::FileDescriptor end_;                     // the controllers' end of the pair
  std::vector<uint8_t> in_;                      // request bytes not yet taken
  std::multimap<Time, Due> due_;                 // by arrival of the last byte
  std::map<std::string, uint64_t> missed_;       // requests left unanswered, by why
};

// The loop's clock on the field's line.
class FieldClock : public host::EventLoop::Time {
 public:
  explicit FieldClock(FieldLine& line) : line_(line) {}
  host::EventLoop::Clock::time_point now() const override { return now_; }
  void wait(host::EventLoop::Clock::time_point when, std::vector<pollfd>& fds) override;
  void wake() noexcept override {}

 private:
  FieldLine& line_;
  host::EventLoop::Clock::time_point now_{};  // the run starts at the epoch
};

// The host's lines onto the field: its own RTU or TCP transport.
std::shared_ptr<const drelk_host::LineFactory> field_line_factory(FieldLine& line);

}  // namespace field
