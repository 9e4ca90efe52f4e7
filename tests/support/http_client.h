// A small HTTP/1.1 client for the tests: one request per connection, read
// to the server's close, every wait bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace drelk_test {

struct HttpReply {
  int status = 0;       // 0: no status line came
  std::string headers;  // the header block, as sent
  std::string body;
};

// The i-th of distinct loopback addresses a client may come from
// (127.0.1.1, 127.0.1.2, ...), for a server that counts connections per
// address.
inline std::string loopback(int i) {
  return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
}

// An open connection to 127.0.0.1:port from `from` (a loopback address),
// closed when it goes.
class HttpConnection {
 public:
  explicit HttpConnection(int port, const std::string& from = "127.0.0.1")
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
  }
  ~HttpConnection() { ::close(fd_); }
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // False when the server has closed the connection.
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Everything until the server closes, or until `timeout` passes.
  std::string read_all(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::string in;
    read_until_closed(timeout, in);
    return in;
  }
  // Whether the server closed it within `timeout`, all it sent read away.
  bool closed_within(std::chrono::milliseconds timeout) {
    std::string ignored;
    return read_until_closed(timeout, ignored);
  }

 private:
  // Reads into `in` until the server closes (true) or `timeout` passes.
  bool read_until_closed(std::chrono::milliseconds timeout, std::string& in) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[8192];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
      in.append(buffer, static_cast<std::size_t>(n));
    }
  }

  int fd_;
};

inline HttpReply parse_reply(const std::string& in) {
  HttpReply r;
  const auto end = in.find("\r\n\r\n");
  if (in.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return r;
  r.status = std::atoi(in.c_str() + 9);
  r.headers = in.substr(0, end);
  r.body = in.substr(end + 4);
  return r;
}

// Sends `request` whole and reads the answer.
inline HttpReply http_request(int port, const std::string& request) {
  HttpConnection c(port);
  c.send(request);
  return parse_reply(c.read_all());
}

// GET `target` with the method given.
inline HttpReply http_get(int port, const std::string& target, const std::string& method = "GET") {
  return http_request(
      port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

}  // namespace drelk_test
