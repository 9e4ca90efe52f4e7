// pymodbus (Debian's python3-pymodbus) as the outside slave of the host's
// tests: tests/peers/pymodbus_slave.py, for RTU on a pseudo-terminal pair
// made by socat, for TCP on the loopback. Each waits for the other's lines,
// never for a time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "real_loop.h"
#include "wire_link.h"

#ifndef DRELK_SOURCE_DIR
#define DRELK_SOURCE_DIR "."
#endif

namespace drelk_test {

inline const char* const kPython = "/usr/bin/python3";
inline const std::string kPymodbusSlave =
    std::string(DRELK_SOURCE_DIR) + "/tests/peers/pymodbus_slave.py";

// What the slave serves at an address of its map (its register_value).
inline uint16_t pymodbus_served(int address) {
  return static_cast<uint16_t>((address * 7 + 3) % 10000);
}

inline bool have_pymodbus() {
  Child probe(kPython, {"-c", "import pymodbus.server, serial_asyncio"});
  return probe.finish() == 0;
}

enum class PeerLine { rtu, tcp };
inline const char* peer_line_name(PeerLine k) {
  return k == PeerLine::rtu ? "rtu" : "tcp";
}

// The slave on its own line, serving `units` ("1", "1,2,3") and started
// with `options` of its own (--latency, --late); for RTU behind a socat
// pair whose other end, "host-end" in the working folder, the host takes.
class PymodbusSlave {
 public:
  explicit PymodbusSlave(PeerLine kind, std::vector<std::string> options = {},
                         const std::string& units = "1")
      : kind_(kind) {
    using namespace std::chrono_literals;
    if (kind == PeerLine::rtu) {
      pair_ = std::make_unique<Child>(
          "/usr/bin/socat", std::vector<std::string>{"-d", "-d", "pty,raw,echo=0,link=slave-end",
                                                     "pty,raw,echo=0,link=host-end"});
      // Both ends exist once socat says it moves data between them.
      if (!pair_->wait_for("starting data transfer loop", 20s)) {
        ADD_FAILURE() << "socat made no pair: " << pair_->err;
        return;
      }
      options.insert(options.begin(), {kPymodbusSlave, "rtu", "slave-end", units});
    } else {
      options.insert(options.begin(), {kPymodbusSlave, "tcp", units});
    }
    options_ = options;
    start();
  }

  // Starts the slave (again): a TCP slave on the port it served before.
  void start() {
    using namespace std::chrono_literals;
    auto options = options_;
    if (kind_ == PeerLine::tcp && !port_.empty()) options.insert(options.end(), {"--port", port_});
    slave_ = std::make_unique<Child>(kPython, options);
    if (!slave_->wait_for("ready ", 30s)) {
      ADD_FAILURE() << "pymodbus did not start: " << slave_->err;
      return;
    }
    const auto at = slave_->err.find("ready ") + 6;
    port_ = slave_->err.substr(at, slave_->err.find('\n', at) - at);
  }
  // Ends it at once: a TCP port refuses connects from now on.
  void stop() {
    slave_->signal(SIGKILL);
    slave_->finish();
  }

  // The host program's options for this line.
  std::vector<std::string> line() const {
    if (kind_ == PeerLine::rtu) return {"--serial", "host-end"};
    return {"--tcp", "127.0.0.1:" + port_};
  }
  // The host's own link to it, on the real loop.
  std::unique_ptr<host::Link> link() const {
    using namespace std::chrono_literals;
    host::LinkOptions options;
    options.response_timeout = 1000ms;
    if (kind_ == PeerLine::rtu) {
      host::SerialSettings serial;
      serial.device = "host-end";
      return std::make_unique<host::RtuLink>(real_loop(), serial, options);
    }
    return std::make_unique<host::TcpLink>(real_loop(), "127.0.0.1", port_, options);
  }
  // The TCP port it serves on.
  const std::string& port() const { return port_; }

 private:
  PeerLine kind_;
  std::vector<std::string> options_;  // the script and its arguments
  std::unique_ptr<Child> pair_;       // socat, for RTU
  std::unique_ptr<Child> slave_;      // pymodbus
  std::string port_;                  // the TCP port it bound, kept over restarts
};

}  // namespace drelk_test
