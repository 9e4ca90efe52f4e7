#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "write_all.h"

namespace sim {

namespace {

std::system_error system_failure(const std::string& what) {
  return std::system_error(errno, std::generic_category(), what);
}

uint16_t word_at(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void put_word(std::vector<uint8_t>& out, unsigned value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value & 0xff));
}

// The RTU checksum, needed here only to send a frame whose checksum is
// deliberately wrong; every good frame is libmodbus's own.
uint16_t crc16(const uint8_t* bytes, std::size_t length) {
  uint16_t crc = 0xffff;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xa001 : crc >> 1;
  }
  return crc;
}

std::string request_text(int function, int address, int count) {
  return "function " + std::to_string(function) + " at " + std::to_string(address) + " (" +
         std::to_string(count) + ")";
}

}  // namespace

// ---- PtyPair

PtyPair::PtyPair() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) throw system_failure("cannot create a pseudo-terminal");
  char name[128];
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, name, sizeof name) != 0) {
    const auto failure = system_failure("cannot set up the pseudo-terminal");
    ::close(master_);
    throw failure;
  }
  path_ = name;
  terminal_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal_ < 0) {
    const auto failure = system_failure("cannot open " + path_);
    ::close(master_);
    throw failure;
  }
  // Raw from the start: a terminal that echoes would hand the simulator its
  // own replies as requests before a host has set the line up.
  termios tios;
  if (tcgetattr(terminal_, &tios) == 0) {
    cfmakeraw(&tios);
    tcsetattr(terminal_, TCSANOW, &tios);
  }
}

PtyPair::~PtyPair() {
  ::close(terminal_);
  ::close(master_);
}

// ---- Server

void Server::ContextFree::operator()(modbus_t* ctx) const noexcept {
  modbus_free(ctx);
}

Server::Server(Kind kind, modbus_t* ctx, Controller& controller, FaultPlan& faults,
               ServeOptions options)
    : kind_(kind), ctx_(ctx), controller_(controller), faults_(faults), options_(options) {
  if (!ctx_) throw std::invalid_argument("invalid line settings for the simulator");
  if (pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw system_failure("pipe");
  modbus_set_slave(ctx_.get(), options_.slave);
  modbus_set_error_recovery(ctx_.get(), MODBUS_ERROR_RECOVERY_NONE);
}

std::unique_ptr<Server> Server::on_pty(Controller& controller, FaultPlan& faults,
                                       ServeOptions options) {
  auto pty = std::make_unique<PtyPair>();
  // The context only frames; the descriptor is the pseudo-terminal's master,
  // which has no path libmodbus could open.
  modbus_t* ctx = modbus_new_rtu(pty->path().c_str(), options.baud, options.parity,
                                 options.data_bits, options.stop_bits);
  std::unique_ptr<Server> server(new Server(Kind::pty, ctx, controller, faults, options));
  modbus_set_socket(ctx, pty->master());
  server->connected_ = true;
  server->where_ = pty->path();
  server->pty_ = std::move(pty);
  return server;
}

std::unique_ptr<Server> Server::on_serial(const std::string& device, Controller& controller,
                                          FaultPlan& faults, ServeOptions options) {
  modbus_t* ctx = modbus_new_rtu(device.c_str(), options.baud, options.parity, options.data_bits,
                                 options.stop_bits);
  std::unique_ptr<Server> server(new Server(Kind::serial, ctx, controller, faults, options));
  if (modbus_connect(ctx) == -1) throw system_failure("cannot open " + device);
  server->connected_ = true;
  server->where_ = device;
  return server;
}

std::unique_ptr<Server> Server::on_tcp(const std::string& address, const std::string& port,
                                       Controller& controller, FaultPlan& faults,
                                       ServeOptions options) {
  modbus_t* ctx = modbus_new_tcp_pi(address.c_str(), port.c_str());
  std::unique_ptr<Server> server(new Server(Kind::tcp, ctx, controller, faults, options));
  server->listen_fd_ = modbus_tcp_pi_listen(ctx, 4);
  if (server->listen_fd_ < 0) throw system_failure("cannot listen on " + address + ":" + port);
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  getsockname(server->listen_fd_, reinterpret_cast<sockaddr*>(&bound), &size);
  const int actual = bound.ss_family == AF_INET6
                         ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                         : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  const bool v6 = address.find(':') != std::string::npos;
  server->where_ = (v6 ? "[" + address + "]" : address) + ":" + std::to_string(actual);
  return server;
}

Server::~Server() {
  stop();
  if (kind_ == Kind::tcp) {
    close_client();
    if (listen_fd_ >= 0) ::close(listen_fd_);
  } else if (kind_ == Kind::serial && connected_) {
    modbus_close(ctx_.get());
  }
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void Server::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { serve(); });
}

void Server::stop() {
  stopping_ = true;
  const char byte = 0;
  if (::write(stop_pipe_[1], &byte, 1) < 0) {
    // The pipe is full only when a stop is already pending.
  }
  if (thread_.joinable()) thread_.join();
}

uint64_t Server::handled() const {
  std::lock_guard<std::mutex> lock(handled_mutex_);
  return handled_;
}

bool Server::wait_handled(uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(handled_mutex_);
  return handled_cv_.wait_for(lock, timeout, [&] { return handled_ >= count; });
}

void Server::count_handled() {
  {
    std::lock_guard<std::mutex> lock(handled_mutex_);
    ++handled_;
  }
  handled_cv_.notify_all();
}

void Server::log(const std::string& line) const {
  if (options_.log) options_.log(line);
}

bool Server::wait_readable(int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  while (!stopping_) {
    const int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (fds[1].revents) return false;
    if (fds[0].revents) return true;
  }
  return false;
}

bool Server::pause(std::chrono::microseconds time) {
  if (time.count() <= 0) return !stopping_;
  using namespace std::chrono;
  pollfd fd = {stop_pipe_[0], POLLIN, 0};
  const auto until = steady_clock::now() + time;
  while (!stopping_) {
    const auto left = until - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return true;
    // To the nanosecond, so paced frames take their time on the line and no
    // millisecond more.
    const auto whole = duration_cast<seconds>(left);
    const timespec timeout = {static_cast<time_t>(whole.count()),
                              static_cast<long>(duration_cast<nanoseconds>(left - whole).count())};
    const int n = ppoll(&fd, 1, &timeout, nullptr);
    if (n > 0) return false;
  }
  return false;
}

void Server::close_client() {
  if (kind_ != Kind::tcp || !connected_) return;
  ::close(modbus_get_socket(ctx_.get()));
  modbus_set_socket(ctx_.get(), -1);
  connected_ = false;
}

void Server::serve() {
  uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
  while (!stopping_) {
    if (kind_ == Kind::tcp && !connected_) {
      if (!wait_readable(listen_fd_)) return;
      if (modbus_tcp_pi_accept(ctx_.get(), &listen_fd_) < 0) continue;
      connected_ = true;
    }
    if (!wait_readable(modbus_get_socket(ctx_.get()))) return;
    const int length = modbus_receive(ctx_.get(), request);
    if (length < 0) {
      if (kind_ == Kind::tcp) {
        close_client();  // the host went away or the stream is lost
      } else {
        modbus_flush(ctx_.get());  // noise or a broken frame: start afresh
      }
      continue;
    }
    if (length == 0) continue;  // for another slave
    handle(request, length);
  }
}

void Server::handle(const uint8_t* request, int length) {
  const int h = modbus_get_header_length(ctx_.get());
  const int function = request[h];
  const Fault fault = faults_.next(function);
  // Counted once the reply is out (or withheld), so a test that waits for a
  // request knows its answer is on the line.
  struct Counted {
    Server& server;
    ~Counted() { server.count_handled(); }
  } counted{*this};
  if (fault != Fault::none) {
    log(std::string(fault_name(fault)) + " on " +
        request_text(function, word_at(request + h + 1), word_at(request + h + 3)));
  }
  if (fault == Fault::drop) return;

  // Pacing: the request's and the reply's time on the line.
  std::chrono::microseconds wait = options_.latency;
  if (fault == Fault::late) wait += faults_.late_by();
  if (options_.pace && options_.baud > 0) {
    const int bits = 1 + options_.data_bits + (options_.parity != 'N') + options_.stop_bits;
    const int reply = function == 3 ? 5 + 2 * word_at(request + h + 3) : 8;
    wait += std::chrono::microseconds(static_cast<int64_t>(length + reply) * bits * 1000000 /
                                      options_.baud);
  }
  if (!pause(wait)) return;
  answer(request, length, fault);
}

void Server::answer(const uint8_t* request, int length, Fault fault) {
  const int h = modbus_get_header_length(ctx_.get());
  const int function = request[h];
  const int address = word_at(request + h + 1);
  const int field = word_at(request + h + 3);  // count, or the value of code 6
  const int count = function == 6 ? 1 : field;

  // Serve the request first: a write lands even when its echo is distorted.
  std::vector<uint16_t> registers(count > 0 && count <= 125 ? count : 0);
  int exception = 0;
  if (function == 3) {
    exception = count < 1 || count > 125 ? 3 : controller_.read(address, count, registers.data());
  } else if (function == 6) {
    const uint16_t value = static_cast<uint16_t>(field);
    exception = controller_.write(address, &value, 1);
  } else if (function == 16) {
    const bool sound = count >= 1 && count <= 123 && request[h + 5] == 2 * count;
    std::vector<uint16_t> values;
    for (int i = 0; sound && i < count; ++i) values.push_back(word_at(request + h + 6 + 2 * i));
    exception = sound ? controller_.write(address, values.data(), count) : 3;
  } else {
    exception = kIllegalFunction;
  }
  if (fault == Fault::exception) exception = faults_.exception_code();
  if (exception) {
    modbus_reply_exception(ctx_.get(), request, static_cast<unsigned>(exception));
    return;
  }

  // The reply PDU as a sound controller sends it.
  std::vector<uint8_t> pdu{static_cast<uint8_t>(function)};
  if (function == 3) {
    const int sent = fault == Fault::short_reply ? count - 1 : count;
    pdu.push_back(static_cast<uint8_t>(2 * sent));
    for (int i = 0; i < sent; ++i) put_word(pdu, registers[i]);
  } else {
    put_word(pdu, static_cast<unsigned>(address + (fault == Fault::wrong_echo ? 1 : 0)));
    put_word(pdu, static_cast<unsigned>(field));
  }

  if (fault == Fault::none || fault == Fault::late) {
    // libmodbus frames the answer itself, transaction identifier included.
    modbus_mapping_t* map = modbus_mapping_new_start_address(0, 0, 0, 0, address, count, 0, 0);
    if (!map) return;
    for (int i = 0; function == 3 && i < count; ++i) map->tab_registers[i] = registers[i];
    modbus_reply(ctx_.get(), request, length, map);
    modbus_mapping_free(map);
    return;
  }
  int slave = options_.slave;
  if (fault == Fault::wrong_slave) slave = slave % 247 + 1;
  send_raw(slave, pdu, fault == Fault::bad_crc);
}

void Server::send_raw(int slave, const std::vector<uint8_t>& pdu, bool bad_crc) {
  if (bad_crc && kind_ != Kind::tcp) {
    std::vector<uint8_t> frame{static_cast<uint8_t>(slave)};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    const uint16_t crc = static_cast<uint16_t>(crc16(frame.data(), frame.size()) ^ 0x5a5a);
    frame.push_back(static_cast<uint8_t>(crc & 0xff));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    host::write_all(modbus_get_socket(ctx_.get()), frame.data(), frame.size());
    return;
  }
  // TCP carries no checksum: a bad-crc fault sends the frame as it is.
  std::vector<uint8_t> raw{static_cast<uint8_t>(slave)};
  raw.insert(raw.end(), pdu.begin(), pdu.end());
  modbus_send_raw_request(ctx_.get(), raw.data(), static_cast<int>(raw.size()));
}

}  // namespace sim
