// The link over libmodbus: Modbus RTU on a serial line and Modbus TCP.
//
// libmodbus frames, checksums, opens the port and times out; the rest is
// done here: the line is flushed before every request, every reply is
// checked against its request (write echoes included), libmodbus's own
// error recovery stays off (its link recovery loops for ever on a lost
// port), a serial port is locked for this process alone, and a failed port
// is closed and reopened with a growing back-off.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "link.h"

typedef struct _modbus modbus_t;

namespace host {

struct SerialSettings {
  std::string device;  // path of the serial port
  int baud = 9600;     // line speed
  char parity = 'N';   // 'N', 'E' or 'O'
  int data_bits = 8;   // 5 to 8
  int stop_bits = 1;   // 1 or 2
};

struct LinkOptions {
  std::chrono::milliseconds response_timeout{1000};  // for a whole reply
  Link::Now now = Link::Clock::now;                  // clock of the reopen back-off
  std::chrono::milliseconds byte_timeout{500};       // silence that ends a reply early
};

class ModbusLink : public Link {
 public:
  ~ModbusLink() override;
  ModbusLink(const ModbusLink&) = delete;
  ModbusLink& operator=(const ModbusLink&) = delete;

  Outcome transact(const Request& request) override;
  bool open() override;
  bool is_open() const { return open_; }
  // Why the port is closed: the last open or port error.
  const std::string& last_error() const { return last_error_; }

 protected:
  struct ContextFree {
    void operator()(modbus_t* ctx) const noexcept;
  };

  // Takes a fresh libmodbus context; `checksum_length` is what follows the
  // PDU in a frame (2 on RTU, 0 on TCP).
  ModbusLink(modbus_t* ctx, LinkOptions options, int checksum_length);

  // Called once libmodbus has opened the port; false (errno set) refuses it.
  virtual bool claim(int fd);
  // Called before the port is closed.
  virtual void release(int fd);
  // A framing problem beyond what libmodbus checks; empty when none.
  virtual std::string frame_problem(const uint8_t* adu, int length) const;
  // Whether a timed-out exchange leaves the connection unusable.
  virtual bool reconnect_after_timeout() const { return false; }
  // The port in messages: "/dev/ttyUSB0", "10.0.0.5:502".
  virtual std::string port_name() const = 0;

  const LinkOptions& options() const { return options_; }

 private:
  Outcome exchange(const Request& request);
  Outcome receive(const Request& request);
  void set_response_timeout(std::chrono::milliseconds timeout);
  Outcome receive_failed(int error, std::chrono::milliseconds timeout);
  Outcome port_failed(const std::string& during, int error);
  void close();

  std::unique_ptr<modbus_t, ContextFree> ctx_;  // libmodbus context, kept across reopens
  LinkOptions options_;                         // timeouts, clock
  int checksum_length_;                         // bytes after the PDU in a frame
  bool open_ = false;                           // the port is open now
  bool opened_before_ = false;                  // a later open counts as a reconnect
  unsigned failures_ = 0;                       // failed opens in a row
  Clock::time_point next_open_{};               // no open attempt before this
  std::string last_error_;                      // why the port is closed
  std::string told_;                            // the open failure last noticed
};

class RtuLink : public ModbusLink {
 public:
  // Throws std::invalid_argument for settings libmodbus refuses.
  RtuLink(const SerialSettings& serial, LinkOptions options);
  std::string describe(int slave) const override;
  std::chrono::microseconds char_time() const override;

 protected:
  bool claim(int fd) override;
  void release(int fd) override;
  std::string port_name() const override { return serial_.device; }

 private:
  SerialSettings serial_;  // as given
};

class TcpLink : public ModbusLink {
 public:
  // Throws std::invalid_argument when libmodbus refuses the address.
  TcpLink(const std::string& node, const std::string& service, LinkOptions options);
  std::string describe(int slave) const override;

 protected:
  std::string frame_problem(const uint8_t* adu, int length) const override;
  bool reconnect_after_timeout() const override { return true; }
  std::string port_name() const override;

 private:
  std::string node_;     // host name or address
  std::string service_;  // port
};

}  // namespace host
