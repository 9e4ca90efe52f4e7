// The HTTP server: libmicrohttpd on a thread of its own, listening where it
// is told, answering every request from `Handler`, which runs on that
// thread. Bounded everywhere a client could hold it: connections at once
// and from one address, memory per connection (a request line or header
// past it is refused), the time a connection may stay silent and the time
// its request head may take.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "file_descriptor.h"
#include "routes.h"
#include "tcp_address.h"

struct MHD_Daemon;

namespace drelk_http {

class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Answer {
  int status = 200;
  std::string type;  // Content-Type
  std::string body;
};

struct ServerLimits {
  unsigned connections = 64;      // at once; one more is closed when it comes
  unsigned per_address = 8;       // at once from one client address; one more is closed
  unsigned memory_bytes = 16384;  // per connection: request line, headers and answer header
  unsigned idle_timeout_s = 10;   // a connection silent this long is closed
  // The request line and headers must have come whole this long after the
  // connection opened or its last answer went, however the bytes trickle.
  std::chrono::milliseconds head_deadline{5000};
};

struct Serving;

class HttpServer {
 public:
  // The answer to a request the routes let through, or to a refusal.
  using Handler = std::function<Answer(const Route&)>;

  // Listens on `address` (port 0: any free one) and serves; throws
  // HttpError naming the address and the cause.
  HttpServer(const drelk_common::TcpAddress& address, Handler handler, ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port it listens on.
  int port() const { return port_; }

 private:
  std::unique_ptr<Serving> serving_;  // what the daemon's callbacks use
  host::FileDescriptor listener_;     // kept by us; the daemon only accepts on it
  int port_ = 0;
  MHD_Daemon* daemon_ = nullptr;
};

// --http's [ADDR:]PORT: a bare port is 127.0.0.1's only, any other
// address must be named; port 0 takes any free one. Throws
// std::invalid_argument naming the fault.
drelk_common::TcpAddress http_address(const std::string& text);

// The body of a refusal: its cause on one line.
Answer refusal(const Route& route);

}  // namespace drelk_http
