// The line the host program talks over, made once the device is there (a
// serial line given no speed takes the device's own). The runner knows only
// this: a serial port, a TCP gateway and the built-in simulator are all
// lines some factory makes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link.h"
#include "wire_link.h"

namespace drelk_host {

class LineFactory {
 public:
  // What every line is made with.
  struct Context {
    host::EventLoop* loop = nullptr;              // where the link carries its exchanges
    host::LinkOptions link;                       // timeouts, echo, direction
    int device_baud = 9600;                       // the speed of a line given none
    std::function<void(const std::string&)> log;  // lines of a simulator inside this program
  };

  virtual ~LineFactory();
  // The link, its port not yet opened; throws HostError naming the cause.
  virtual std::unique_ptr<host::Link> make(const Context& context) const = 0;
};

// Modbus RTU on a serial port; baud 0 takes the device's speed.
std::shared_ptr<const LineFactory> serial_line(host::SerialSettings settings);
// Modbus TCP to a gateway.
std::shared_ptr<const LineFactory> tcp_line(std::string node, std::string service);

// The standard line speeds a serial port is set to.
const std::vector<int>& standard_bauds();

// The serial settings with the device's speed where none is given.
host::SerialSettings with_speed(host::SerialSettings settings, int device_baud);

}  // namespace drelk_host
