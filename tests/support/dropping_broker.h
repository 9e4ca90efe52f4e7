// A broker that accepts and drops at once: on 127.0.0.1, a free port, it
// answers every CONNECT with a CONNACK that accepts it, then the bytes it
// was given (half a PUBLISH, as a broker that crashes mid-write sends, or
// none), and closes its sending side. What the client
// sends is read to its end, so that the client meets the end of the
// stream, never a reset.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace drelk_test {

class DroppingBroker {
 public:
  explicit DroppingBroker(std::vector<std::uint8_t> farewell);  // listening once it returns
  ~DroppingBroker();
  DroppingBroker(const DroppingBroker&) = delete;
  DroppingBroker& operator=(const DroppingBroker&) = delete;

  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
  // Connections answered so far.
  unsigned answered() const { return answered_; }

 private:
  void serve();
  void answer(int connection);

  std::vector<std::uint8_t> farewell_;  // sent after the CONNACK
  int listener_ = -1;                   // the listening socket
  int stop_[2] = {-1, -1};              // a pipe: written to end serve()
  int port_ = 0;                        // the listener's
  std::atomic<unsigned> answered_{0};   // connections answered
  std::thread thread_;                  // runs serve()
};

}  // namespace drelk_test
