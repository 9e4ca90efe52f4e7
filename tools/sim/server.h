// The simulator's side of the line: a Modbus RTU slave on a serial port or
// on a pseudo-terminal it creates, or a Modbus TCP slave, serving the
// controller's registers on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controller.h"
#include "faults.h"
#include "replay.h"

typedef struct _modbus modbus_t;

namespace sim {

// A pseudo-terminal pair: the simulator serves on the master side, a host
// opens the terminal at path(). The terminal side stays open here too, so
// the line never hangs up while a host closes and reopens it.
class PtyPair {
 public:
  PtyPair();  // throws std::system_error
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int master() const { return master_; }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;    // the simulator's end
  int terminal_ = -1;  // held open, never read
  std::string path_;   // the terminal's path, /dev/pts/N
};

// The controllers on one line, by slave address (not owned). On TCP the
// address 0 stands for every unit identifier.
using Controllers = std::map<int, Controller*>;

struct ServeOptions {
  int slave = 1;                         // the address of a lone controller
  std::chrono::milliseconds latency{0};  // wait before each reply
  bool pace = false;                     // also wait each frame's time on the line
  int baud = 9600;                       // line settings for RTU and for pacing
  char parity = 'N';
  int data_bits = 8;
  int stop_bits = 1;
  bool echo = false;                            // every RTU request sent back before its reply
  bool strict_framing = false;                  // no answer to a host at another speed or framing
  std::chrono::milliseconds turnaround{0};      // a request sooner after the last reply is lost
  std::function<void(const std::string&)> log;  // one line per fault and line event
  Replay* replay = nullptr;                     // a captured line served instead of the controllers
};

class Server {
 public:
  // RTU on a new pseudo-terminal.
  static std::unique_ptr<Server> on_pty(Controllers controllers, FaultPlan& faults,
                                        ServeOptions options);
  // RTU on a serial port.
  static std::unique_ptr<Server> on_serial(const std::string& device, Controllers controllers,
                                           FaultPlan& faults, ServeOptions options);
  // TCP on an address and port ("0" takes any free port).
  static std::unique_ptr<Server> on_tcp(const std::string& address, const std::string& port,
                                        Controllers controllers, FaultPlan& faults,
                                        ServeOptions options);
  // The same for one controller at options.slave.
  static std::unique_ptr<Server> on_pty(Controller& controller, FaultPlan& faults,
                                        ServeOptions options) {
    return on_pty(Controllers{{options.slave, &controller}}, faults, options);
  }
  static std::unique_ptr<Server> on_tcp(const std::string& address, const std::string& port,
                                        Controller& controller, FaultPlan& faults,
                                        ServeOptions options) {
    return on_tcp(address, port, Controllers{{options.slave, &controller}}, faults, options);
  }
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves on a thread of its own until stop().
  void start();
  void stop();

  // Where a host finds the simulator: a terminal path or address:port.
  const std::string& where() const { return where_; }
  // Requests received so far whose answer is sent (or withheld).
  uint64_t handled() const;
  // Waits until `count` requests have been handled; false on timeout.
  bool wait_handled(uint64_t count, std::chrono::milliseconds timeout) const;

 private:
  enum class Kind { pty, serial, tcp };
  struct ContextFree {
    void operator()(modbus_t* ctx) const noexcept;
  };

  Server(Kind kind, modbus_t* ctx, Controllers controllers, FaultPlan& faults,
         ServeOptions options);
  void serve();
  bool wait_readable(int fd);                                     // false when stopping
  bool wait_readable(int fd, std::chrono::milliseconds timeout);  // false on silence or stop
  bool pause(std::chrono::microseconds time);                     // false when stopping
  // One RTU request frame, checksum checked; empty for noise or a broken frame.
  std::vector<uint8_t> receive_rtu(int fd);
  // Sends a received RTU request back, as a half-duplex adapter hears itself.
  void echo(int fd, const std::vector<uint8_t>& request);
  // Why an RTU request goes unanswered by the line's rules; empty when it is
  // answered.
  std::string refusal(int fd);
  // A request refused by the line's rules: told (a framing once per change)
  // and counted when it was for one of ours.
  bool refused(int fd, const std::vector<uint8_t>& request);
  // `header` bytes before the PDU: the unit (RTU), or the TCP header ending in it.
  void handle(const std::vector<uint8_t>& request, std::size_t header);
  // A request answered from the capture being replayed.
  void replay(const std::vector<uint8_t>& request);
  struct Counted;
  // Noise on the line after a reply, when the faults draw some.
  void send_noise(int fd);
  Controller* controller_for(int unit) const;
  void close_client();
  void log(const std::string& line) const;
  void count_handled();

  Kind kind_;                                   // which line
  std::unique_ptr<modbus_t, ContextFree> ctx_;  // libmodbus slave context
  Controllers controllers_;                     // the registers served, by slave address
  FaultPlan& faults_;                           // what goes wrong
  ServeOptions options_;                        // slave, pacing, log
  std::unique_ptr<PtyPair> pty_;                // the pseudo-terminal, when serving on one
  int listen_fd_ = -1;                          // TCP listening socket
  int stop_pipe_[2] = {-1, -1};                 // written once to stop the thread
  bool connected_ = false;                      // a serial port is open or a TCP client is in
  std::string where_;                           // terminal path or address:port
  std::thread thread_;                          // serving thread
  std::atomic<bool> stopping_{false};           // stop() was called
  std::chrono::steady_clock::time_point last_reply_{};  // when the last reply went out
  bool replied_ = false;                                // a reply went out
  std::string told_framing_;                            // the framing refusal last told

  mutable std::mutex handled_mutex_;            // guards handled_
  mutable std::condition_variable handled_cv_;  // signalled per request
  uint64_t handled_ = 0;                        // requests received
};

}  // namespace sim
