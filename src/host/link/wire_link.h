// The link that drives the bytes itself: Modbus RTU on a serial port and
// Modbus TCP to a gateway, on a non-blocking descriptor the host's event
// loop watches, with the response timeout and the line's silences as timers
// of the loop. No thread of its own and no wait: begin() puts the request
// in flight, and the loop's readiness and timers carry it to its outcome.
//
// What a line needs besides the framing is done here: the line is flushed
// before every request, a slave that did not answer in time is not asked
// again while its late reply may still come, a reply to another request
// than the one on the line is dropped (reply.h: RTU has no transaction
// identifier, so a late reply is told by what it repeats), a
// request goes out only after the line's silence (3.5 characters since the
// last byte either way, and the turnaround after a reply), the echo of a
// half-duplex adapter is taken off, every reply is judged against its
// request in one place (reply.h), a serial port is locked for this process
// alone, and a failed port is closed and reopened with a growing back-off.
// Everything here runs on the loop's thread.
#pragma once

#include <linux/serial.h>
#include <termios.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capture_ring.h"
#include "echo.h"
#include "event_loop.h"
#include "file_descriptor.h"
#include "frame.h"
#include "link.h"

namespace host {

struct SerialSettings {
  std::string device;  // path of the serial port
  int baud = 9600;     // line speed
  char parity = 'N';   // 'N', 'E' or 'O'
  int data_bits = 8;   // 5 to 8
  int stop_bits = 1;   // 1 or 2
};

// Sets a terminal raw at the speed and frame format of `serial` (checked
// settings), as the line opens its port: what else must take that framing
// tries the same bits.
void set_line_terminal(termios& t, const SerialSettings& serial);

// The kernel's RS-485 mode of a serial port (TIOCSRS485), flag by flag.
struct Rs485Settings {
  bool rts_on_send = true;       // RTS asserted while sending
  bool rts_after_send = false;   // RTS asserted after sending
  int delay_before_send_ms = 0;  // RTS set this long before the first bit
  int delay_after_send_ms = 0;   // and kept this long after the last
  bool rx_during_tx = false;     // the receiver stays on while sending
};

// RTS driven by this program around each request, for a transceiver wired
// to RTS on a port without kernel RS-485 support: its level while sending.
enum class RtsDirection { none, up, down };

// The calls that set a serial port's RS-485 mode and modem lines. A
// pseudo-terminal refuses RS-485 mode, so tests stand a driver in here.
class PortControl {
 public:
  virtual ~PortControl();
  virtual int set_rs485(int fd, serial_rs485& mode);  // TIOCSRS485
  virtual int get_rs485(int fd, serial_rs485& mode);  // TIOCGRS485
  virtual int get_modem(int fd, int& bits);           // TIOCMGET
  virtual int set_modem(int fd, int bits);            // TIOCMSET
  // Waits until the last bit has left (tcdrain).
  virtual int drain(int fd);
  // The kernel's own.
  static PortControl& kernel();
};

struct LinkOptions {
  std::chrono::milliseconds response_timeout{1000};   // for a whole reply
  std::chrono::milliseconds turnaround{0};            // silence after a reply before a request
  Link::Now now = Link::Clock::now;                   // clock of the reopen back-off
  std::chrono::milliseconds reopen_max = kReopenMax;  // longest pause between reopens
  EchoMode echo = EchoMode::automatic;                // requests coming back on the line (RTU)
  std::optional<Rs485Settings> rs485;                 // the kernel's RS-485 mode, when asked for
  RtsDirection rts = RtsDirection::none;              // RTS driven by this program
  PortControl* control = nullptr;                     // the port's ioctls; null: the kernel's
  FrameTap* tap = nullptr;                            // hears every frame both ways; null: none
};

// Why a request may not go out yet, and until when; `reason` null: it may.
struct SendHold {
  const char* reason = nullptr;  // "connecting", "silence", "turnaround", "late"
  EventLoop::Clock::time_point until{};
};

// The one check before a request goes out, the line's state as values:
// the silence since the last byte either way, the turnaround after a
// reply, and `late_until`, the end of the late window of the request's
// slave (after it timed out, its late reply may come until then). The
// longest of them holds. The exchange in flight and the devices' pauses
// are the line's and the backend's to hold.
SendHold send_hold(EventLoop::Clock::time_point now, bool connecting,
                   EventLoop::Clock::time_point quiet_since, std::chrono::nanoseconds silence,
                   EventLoop::Clock::time_point turnaround_until,
                   EventLoop::Clock::time_point late_until = {});

// How long after its request went out a slave that did not answer in time
// may not be asked again: a late reply is awaited for twice the longer of
// the exchange's timeout and the line's response timeout, so that a short
// probe's late reply is awaited as a slow controller's. A late reply that
// comes in that time is read and dropped, and ends the window.
std::chrono::milliseconds late_window(std::chrono::milliseconds waited,
                                      std::chrono::milliseconds response_timeout);

class WireLink : public Link {
 public:
  ~WireLink() override;
  WireLink(const WireLink&) = delete;
  WireLink& operator=(const WireLink&) = delete;

  void begin(const Request& request, Done done) override;
  void settle() override;
  bool open() override;
  std::chrono::microseconds char_time() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(timing_.character);
  }
  Clock::time_point held_until(int slave) const override;
  bool is_open() const { return port_.valid(); }
  // Why the port is closed: the last open or port error.
  const std::string& last_error() const { return last_error_; }

 protected:
  WireLink(EventLoop& loop, const Framing& framing, LinkOptions options, LineTiming timing);

  // Opens the port, non-blocking; an invalid descriptor with errno set when
  // it cannot. `connecting` is set while a connection is still being made.
  virtual FileDescriptor open_port(bool& connecting) = 0;
  // Called before the port is closed.
  virtual void release(int) {}
  // Drops what the port holds unread; false (errno set) when it failed.
  virtual bool discard(int fd);
  // Around the write of a request (the direction of an RS-485 line).
  virtual bool before_send(int) { return true; }
  virtual bool after_send(int) { return true; }
  // A connection being made is made; false (errno set) when it failed.
  virtual bool connected(int) { return true; }
  // The port in messages: "/dev/ttyUSB0", "10.0.0.5:502".
  virtual std::string port_name() const = 0;

  const LinkOptions& options() const { return options_; }
  PortControl& control() const {
    return options_.control ? *options_.control : PortControl::kernel();
  }

 private:
  using Clock = EventLoop::Clock;

  // The exchange in flight, with its deadlines.
  struct Flight {
    Request request;               // as the device issued it
    Done done;                     // gets the outcome
    std::vector<uint8_t> frame;    // the request's bytes
    std::size_t written = 0;       // of them, written
    bool sent = false;             // written whole: the reply is awaited
    uint16_t transaction = 0;      // its TCP transaction identifier
    Clock::time_point deadline{};  // the connection or the reply is given up
    std::size_t echo = 0;          // bytes received that were its echo
    Clock::time_point sent_at{};   // written whole
  };

  void drive();
  SendHold hold_of(const Request& request, Clock::time_point now);
  bool take_stray(Clock::time_point now);
  void drop_late_replies();
  void listen_late();
  void stray_ready();
  void send_step(Clock::time_point now);
  void receive_step(Clock::time_point now);
  std::optional<Outcome> judge();
  void end(Outcome outcome);
  void tap(const Outcome& outcome);
  void arm(Clock::time_point when);
  void wait_for(short events);
  std::chrono::milliseconds timeout_of(const Request& request) const;
  Outcome port_failed(const std::string& during, int error);
  void attempt_failed(const std::string& why);
  void port_served();
  void close();

  EventLoop& loop_;                          // watches the port, runs the timers
  const Framing& framing_;                   // RTU or TCP
  LinkOptions options_;                      // timeouts, echo, direction, clock
  LineTiming timing_;                        // character time and silence (none on TCP)
  FileDescriptor port_;                      // the open port
  bool connecting_ = false;                  // its connection not made yet
  std::optional<Flight> flight_;             // the exchange in flight
  std::vector<uint8_t> in_;                  // bytes received for it
  Clock::time_point received_at_{};          // its last byte came
  CapturedFrame tapped_;                     // the frame handed to the tap, kept for its room
  std::optional<EventLoop::Timer> timer_;    // the flight's next deadline
  Clock::time_point quiet_since_{};          // the last byte either way left or came
  Clock::time_point turnaround_until_{};     // no request before this
  std::chrono::milliseconds turnaround_{0};  // of the last exchange, kept after a late reply too
  std::map<int, Clock::time_point> late_;    // slaves that timed out, and their late windows' ends
  std::vector<uint8_t> stray_;               // bytes come between exchanges: late replies
  std::optional<EventLoop::Timer> late_timer_;  // ends the listening between exchanges
  uint16_t next_transaction_ = 0;               // counted up: a late reply names an old one
  bool echo_seen_ = false;                      // this line has echoed a request
  bool opened_before_ = false;                  // a later open counts as a reconnect
  bool serving_ = false;                        // an exchange has ended on the port as it is open
  unsigned failures_ = 0;                       // failed attempts since it last served
  Link::Clock::time_point down_since_{};        // the first of them
  Link::Clock::time_point next_open_{};         // no open attempt before this
  std::string last_error_;                      // why the port is closed
};

class RtuLink : public WireLink {
 public:
  // Throws std::invalid_argument for settings no serial port takes.
  RtuLink(EventLoop& loop, const SerialSettings& serial, LinkOptions options);
  std::string describe(int slave) const override;
  // Why the port cannot be set up as asked (a driver that refuses RS-485
  // mode or one of its flags); empty when it can or cannot be opened now.
  std::string refusal() const override { return refusal_; }

 protected:
  FileDescriptor open_port(bool& connecting) override;
  void release(int fd) override;
  bool discard(int fd) override;
  bool before_send(int fd) override;
  bool after_send(int fd) override;
  std::string port_name() const override { return serial_.device; }

 private:
  bool set_up(int fd);
  bool set_rs485(int fd);
  bool drive_rts(int fd, bool sending);

  SerialSettings serial_;  // as given
  std::string refusal_;    // the RS-485 mode or the RTS control refused
};

class TcpLink : public WireLink {
 public:
  TcpLink(EventLoop& loop, const std::string& node, const std::string& service,
          LinkOptions options);
  std::string describe(int slave) const override;

 protected:
  FileDescriptor open_port(bool& connecting) override;
  bool connected(int fd) override;
  std::string port_name() const override;

 private:
  std::string node_;     // host name or address
  std::string service_;  // port
};

}  // namespace host
