// The Modbus line as the host program sees it: one request in, the
// registers for the device or a classified failure out, some time later.
#pragma once

#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "exchange.h"

namespace host {

// The longest pause between attempts to reopen a failed port, unless set.
constexpr std::chrono::milliseconds kReopenMax{30000};

// What the line has been doing since the link was made.
struct LinkCounters {
  uint64_t requests = 0;               // requests the device asked the link to carry
  uint64_t replies = 0;                // replies handed to the device
  uint64_t timeouts = 0;               // requests left unanswered
  uint64_t crc_errors = 0;             // replies with a bad checksum
  std::map<int, uint64_t> exceptions;  // exception responses by exception code
  uint64_t wrong_slave = 0;            // replies from another slave address
  uint64_t bad_replies = 0;            // replies that did not answer their request
  uint64_t invalid = 0;                // requests refused before sending
  uint64_t port_errors = 0;            // exchanges lost to a closed or failed port
  uint64_t reconnects = 0;             // successful reopens after the port had failed
  uint64_t echoes = 0;                 // the line's echoes of requests, taken and stripped
  uint64_t echo_mismatches = 0;        // echoes missing or different where one was due
  uint64_t late_replies = 0;           // replies to an exchange already over, dropped

  void count(const Outcome& outcome);
  Json::Value to_json() const;
  // One line: "requests 16, replies 16, timeouts 0, ...".
  std::string summary() const;
};

// Pause before the n-th attempt (n from 1) to reopen a failed port: grows
// from half a second, doubling, to `limit` (half a minute unless set).
std::chrono::milliseconds reopen_delay(unsigned failures,
                                       std::chrono::milliseconds limit = kReopenMax);

class Link {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  using Notice = std::function<void(const std::string&)>;
  using Done = std::function<void(Outcome)>;

  virtual ~Link();
  // Starts carrying one request; `done` gets its outcome once the exchange
  // is over, possibly before this returns (a request refused at once). One
  // exchange at a time.
  virtual void begin(const Request& request, Done done) = 0;
  // Drives the exchange in flight, if any, to its end without the loop:
  // for the end of a run, when the loop runs no more.
  virtual void settle() {}
  // Opens the port when it is closed and a reopen is due, without waiting;
  // true when usable.
  virtual bool open() = 0;
  // The line with the slave it is asked about: "RTU /dev/ttyUSB0 9600 8N1,
  // slave 1", "TCP 10.0.0.5:502, unit 1".
  virtual std::string describe(int slave) const = 0;
  // Why the port cannot serve as asked (a driver refusing the RS-485 mode);
  // empty when it can, or has not been opened yet.
  virtual std::string refusal() const { return {}; }

  // Carries one request to its end at once: begin(), then settle().
  Outcome transact(const Request& request);

  // Until when `slave` may not be asked: it did not answer in time, and
  // its late reply may still come. The clock's epoch when it may be.
  virtual Clock::time_point held_until(int /*slave*/) const { return {}; }

  // Time of one character on the wire; zero where frames have no line
  // time of their own (TCP).
  virtual std::chrono::microseconds char_time() const { return {}; }

  const LinkCounters& counters() const { return counters_; }
  // Receives one line whenever the port fails, cannot be opened or comes back.
  void set_notice(Notice notice) { notice_ = std::move(notice); }

 protected:
  void notice(const std::string& line) const {
    if (notice_) notice_(line);
  }

  LinkCounters counters_;  // kept by transact
  Notice notice_;          // where port state changes are reported
};

}  // namespace host
