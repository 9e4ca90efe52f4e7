// A mosquitto broker of a test's own: Debian's mosquitto started with a
// config written for the test, listening on 127.0.0.1 on a free port, in a
// temporary directory that goes with the fixture. Never the system's
// service.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace drelk_test {

class MosquittoBroker {
 public:
  struct Options {
    std::string user;         // empty: anonymous clients allowed
    std::string password;     // the user's, put in a password file by mosquitto_passwd
    bool persistent = false;  // keep sessions across a restart, in the temporary directory
    bool tls = false;  // a TLS listener with a certificate for 127.0.0.1 from a CA of its own
  };

  explicit MosquittoBroker(Options options);
  MosquittoBroker() : MosquittoBroker(Options{}) {}
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  // Starts the broker and returns once it accepts connections; throws
  // std::runtime_error with the broker's output when it does not within
  // `timeout`.
  void start(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Ends the broker (SIGTERM) and waits for it; a persistent one saves its
  // sessions first.
  void stop() { end(SIGTERM); }
  // Stops the broker answering, as a hung machine would (SIGSTOP).
  void freeze();
  // Kills the broker, frozen or not, with no chance to save (SIGKILL).
  void crash() { end(SIGKILL); }

  int port() const { return port_; }
  std::string url() const {
    return (tls_ ? "mqtts://127.0.0.1:" : "mqtt://127.0.0.1:") + std::to_string(port_);
  }
  // The CA that signed a TLS broker's certificate.
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }
  // What the broker has written so far.
  std::string output();

  // The mosquitto program found on PATH or in the system's sbin
  // directories; empty when it is not installed.
  static std::string program();

 private:
  void end(int signal);
  void write_config(const Options& options);
  void make_certificates();
  void read_output(int timeout_ms);

  std::filesystem::path dir_;  // temporary directory: config, password file, sessions
  int port_ = 0;               // the listener's port, kept across restarts
  bool tls_ = false;           // the listener speaks TLS
  pid_t pid_ = -1;             // the running broker
  int out_ = -1;               // read end of the broker's standard error
  std::string output_;         // read from out_ so far
};

}  // namespace drelk_test
