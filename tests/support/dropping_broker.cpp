/*
 * Serves from one background thread, one connection at a time: the next client is accepted only
 * after the previous one has been answered and its input drained. The constructor fills the
 * listener, the port and the stop pipe before the thread starts, and the destructor uses the pipe
 * to end it. The answered count is the one value that changes while both sides may look at it,
 * hence atomic.
 */
#include "dropping_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace drelk_test {

namespace {

// Waits up to 5 s for `fd` to be readable; false when it is not.
bool readable(int fd) {
  pollfd p = {fd, POLLIN, 0};
  return ::poll(&p, 1, 5000) == 1;
}

}  // namespace

DroppingBroker::DroppingBroker(std::vector<std::uint8_t> farewell)
    : farewell_(std::move(farewell)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The address still holds port 0, so bind() lets the kernel pick a free port, and getsockname()
  // reads back which one.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(stop_, O_CLOEXEC) != 0) {
    throw std::runtime_error("dropping broker: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

DroppingBroker::~DroppingBroker() {
  // The byte wakes the poll in serve(), which has no timeout. The descriptors are closed only
  // after the join, because the thread uses them until then.
  [[maybe_unused]] const ssize_t n = ::write(stop_[1], "x", 1);
  thread_.join();
  for (int fd : {listener_, stop_[0], stop_[1]}) ::close(fd);
}

void DroppingBroker::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    answer(connection);
    ::close(connection);
  }
}

void DroppingBroker::answer(int connection) {
  std::vector<std::uint8_t> connect(256);
  if (!readable(connection)) return;
  const ssize_t got = ::read(connection, connect.data(), connect.size());
  if (got <= 0) return;
  connect.resize(static_cast<std::size_t>(got));
  // CONNACK accepting (MQTT 3.1.1).
  std::vector<std::uint8_t> reply = {0x20, 0x02, 0x00, 0x00};
  reply.insert(reply.end(), farewell_.begin(), farewell_.end());
  [[maybe_unused]] const ssize_t n = ::write(connection, reply.data(), reply.size());
  ::shutdown(connection, SHUT_WR);
  ++answered_;
  char sink[4096];
  // Ends at the client's close or after 5 s of silence. Closing with input still unread would make
  // Linux send a reset.
  while (readable(connection) && ::read(connection, sink, sizeof sink) > 0) {
  }
}

}  // namespace drelk_test
