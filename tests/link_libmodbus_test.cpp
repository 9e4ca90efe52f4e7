// The host's framing beside libmodbus's, the reference it replaced: the
// same requests framed by both are the same bytes, on RTU (a
// pseudo-terminal pair) and on TCP (the loopback), libmodbus writing them
// as it would on a real line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file_descriptor.h"
#include "frame.h"
#include "reply.h"
#include "requests.h"

namespace {

using drelk_test::read;
using drelk_test::write1;
using drelk_test::write_n;

struct Modbus {
  explicit Modbus(modbus_t* c) : ctx(c) {}
  ~Modbus() {
    if (ctx) {
      modbus_close(ctx);
      modbus_free(ctx);
    }
  }
  modbus_t* ctx;
};

// Every byte the other side got, waiting up to a second for `length`.
std::vector<uint8_t> take(int fd, std::size_t length) {
  std::vector<uint8_t> bytes;
  while (bytes.size() < length) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) != 1) break;
    uint8_t buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

// libmodbus's raw request: the unit, then the PDU.
std::vector<uint8_t> raw(const host::Request& r) {
  auto bytes = host::request_pdu(r);
  bytes.insert(bytes.begin(), static_cast<uint8_t>(r.slave));
  return bytes;
}

struct Case {
  const char* what;
  host::Request request;
};

std::vector<Case> cases() {
  auto far = read(65000, 125);
  far.slave = 247;
  auto multiple = write_n(10, {1, 2, 0xffff});
  multiple.slave = 17;
  return {{"read", read(0, 14)},
          {"read at the top", far},
          {"single write", write1(290, 265)},
          {"multiple write", multiple}};
}

TEST(Libmodbus, RtuFramesAreTheSameBytes) {
  host::FileDescriptor master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master.valid());
  ASSERT_EQ(grantpt(master.get()), 0);
  ASSERT_EQ(unlockpt(master.get()), 0);
  Modbus mb(modbus_new_rtu(ptsname(master.get()), 9600, 'N', 8, 1));
  ASSERT_NE(mb.ctx, nullptr);
  ASSERT_EQ(modbus_connect(mb.ctx), 0);
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    const auto ours = host::kRtuFraming.frame(c.request.slave, 0, host::request_pdu(c.request));
    auto bytes = raw(c.request);
    ASSERT_NE(modbus_send_raw_request(mb.ctx, bytes.data(), static_cast<int>(bytes.size())), -1);
    EXPECT_EQ(take(master.get(), ours.size()), ours);
  }
}

TEST(Libmodbus, TcpFramesAreTheSameBytesTransactionAside) {
  host::FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener.get(), 1), 0);
  ASSERT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  Modbus mb(modbus_new_tcp("127.0.0.1", ntohs(address.sin_port)));
  ASSERT_NE(mb.ctx, nullptr);
  ASSERT_EQ(modbus_connect(mb.ctx), 0);
  host::FileDescriptor peer(accept(listener.get(), nullptr, nullptr));
  ASSERT_TRUE(peer.valid());
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    auto bytes = raw(c.request);
    ASSERT_NE(modbus_send_raw_request(mb.ctx, bytes.data(), static_cast<int>(bytes.size())), -1);
    const auto pdu = host::request_pdu(c.request);
    const auto theirs = take(peer.get(), pdu.size() + 7);
    ASSERT_GE(theirs.size(), 2u);
    // libmodbus counts its own transactions; framed with the same one, ours
    // is the same frame.
    const uint16_t transaction = host::word_at(theirs.data());
    EXPECT_EQ(theirs, host::kTcpFraming.frame(c.request.slave, transaction, pdu));
  }
}

}  // namespace
