#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "line_framing.h"
#include "modbus_words.h"
#include "responder.h"
#include "write_all.h"

namespace sim {

namespace {

std::system_error system_failure(const std::string& what) {
  return std::system_error(errno, std::generic_category(), what);
}

using host::crc16;
using host::word_at;

// Silence that ends a broken RTU frame, and that ends one of a function
// whose length is not known.
constexpr std::chrono::milliseconds kByteTimeout{100};
constexpr std::chrono::milliseconds kFrameGap{50};

std::string request_text(int function, int address, int count) {
  return "function " + std::to_string(function) + " at " + std::to_string(address) + " (" +
         std::to_string(count) + ")";
}

// The silence after a frame: 3.5 characters, fixed at 1750 µs above 19200
// baud where 3.5 characters would be too short for a receiver to tell.
std::chrono::microseconds frame_silence(int baud, int bits) {
  if (baud > 19200) return std::chrono::microseconds(1750);
  return std::chrono::microseconds(int64_t{35} * bits * 100000 / baud);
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

Server::Server(Kind kind, modbus_t* ctx, Controllers controllers, FaultPlan& faults,
               ServeOptions options)
    : kind_(kind),
      ctx_(ctx),
      controllers_(std::move(controllers)),
      faults_(faults),
      options_(options) {
  if (!ctx_) throw std::invalid_argument("invalid line settings for the simulator");
  if (pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw system_failure("pipe");
  modbus_set_error_recovery(ctx_.get(), MODBUS_ERROR_RECOVERY_NONE);
}

std::unique_ptr<Server> Server::on_pty(Controllers controllers, FaultPlan& faults,
                                       ServeOptions options) {
  auto pty = std::make_unique<PtyPair>();
  // The context only frames; the descriptor is the pseudo-terminal's master,
  // which has no path libmodbus could open.
  modbus_t* ctx = modbus_new_rtu(pty->path().c_str(), options.baud, options.parity,
                                 options.data_bits, options.stop_bits);
  std::unique_ptr<Server> server(
      new Server(Kind::pty, ctx, std::move(controllers), faults, options));
  modbus_set_socket(ctx, pty->master());
  server->connected_ = true;
  server->where_ = pty->path();
  server->pty_ = std::move(pty);
  return server;
}

std::unique_ptr<Server> Server::on_serial(const std::string& device, Controllers controllers,
                                          FaultPlan& faults, ServeOptions options) {
  modbus_t* ctx = modbus_new_rtu(device.c_str(), options.baud, options.parity, options.data_bits,
                                 options.stop_bits);
  std::unique_ptr<Server> server(
      new Server(Kind::serial, ctx, std::move(controllers), faults, options));
  if (modbus_connect(ctx) == -1) throw system_failure("cannot open " + device);
  server->connected_ = true;
  server->where_ = device;
  return server;
}

std::unique_ptr<Server> Server::on_tcp(const std::string& address, const std::string& port,
                                       Controllers controllers, FaultPlan& faults,
                                       ServeOptions options) {
  modbus_t* ctx = modbus_new_tcp_pi(address.c_str(), port.c_str());
  std::unique_ptr<Server> server(
      new Server(Kind::tcp, ctx, std::move(controllers), faults, options));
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

bool Server::wait_readable(int fd, std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  int n;
  do {
    n = poll(fds, 2, static_cast<int>(timeout.count()));
  } while (n < 0 && errno == EINTR);
  return n > 0 && !fds[1].revents && fds[0].revents && !stopping_;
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
  uint8_t buffer[MODBUS_TCP_MAX_ADU_LENGTH];
  while (!stopping_) {
    if (kind_ == Kind::tcp && !connected_) {
      if (!wait_readable(listen_fd_)) return;
      if (modbus_tcp_pi_accept(ctx_.get(), &listen_fd_) < 0) continue;
      connected_ = true;
    }
    const int fd = modbus_get_socket(ctx_.get());
    if (!wait_readable(fd)) return;
    if (kind_ == Kind::tcp) {
      // libmodbus takes a TCP request whatever its unit identifier.
      const int length = modbus_receive(ctx_.get(), buffer);
      if (length < 0) {
        close_client();  // the host went away or the stream is lost
      } else if (length > 0) {
        handle(std::vector<uint8_t>(buffer, buffer + length), 7);
      }
      continue;
    }
    // RTU frames are read here, not by libmodbus, which takes requests
    // for one slave address only.
    const auto frame = receive_rtu(fd);
    if (frame.empty()) {
      tcflush(fd, TCIFLUSH);  // noise or a broken frame: start afresh
      continue;
    }
    if (options_.echo) echo(fd, frame);
    if (refused(fd, frame)) continue;
    handle(frame, 1);
  }
}

std::vector<uint8_t> Server::receive_rtu(int fd) {
  std::vector<uint8_t> frame;
  // Reads until the frame holds `size` bytes, never beyond.
  auto take = [&](std::size_t size) {
    while (frame.size() < size) {
      if (!wait_readable(fd, kByteTimeout)) return false;
      uint8_t bytes[256];
      const ssize_t n = ::read(fd, bytes, std::min(sizeof bytes, size - frame.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      frame.insert(frame.end(), bytes, bytes + n);
    }
    return true;
  };
  if (!take(2)) return {};
  const int function = frame[1];
  std::size_t size = 0;
  if (function >= 1 && function <= 6) {
    size = 8;  // slave, function, two words, checksum
  } else if (function == 15 || function == 16) {
    if (!take(7)) return {};
    size = 9 + frame[6];  // and the byte count, the values
  } else {
    // A function of no known length: what comes before a silence.
    while (wait_readable(fd, kFrameGap)) {
      if (!take(frame.size() + 1)) break;
    }
    size = frame.size();
  }
  if (size < 4 || !take(size)) return {};
  const uint16_t crc = static_cast<uint16_t>(frame[size - 2] | frame[size - 1] << 8);
  if (crc16(frame.data(), size - 2) != crc) return {};
  frame.resize(size - 2);  // the checksum is checked
  return frame;
}

void Server::echo(int fd, const std::vector<uint8_t>& request) {
  Reply same;
  same.unit = request[0];
  same.pdu.assign(request.begin() + 1, request.end());
  const auto bytes = rtu_frame(same);  // its checksum was right, so this is the frame itself
  host::write_all(fd, bytes.data(), bytes.size());
}

std::string Server::refusal(int fd) {
  if (options_.strict_framing) {
    const LineSpeed own{options_.baud, options_.stop_bits};
    termios tios;
    if (tcgetattr(fd, &tios) == 0) {
      // A UART at another speed hears only garbage; the bytes of a
      // pseudo-terminal pass whatever its settings say.
      const auto host = speed_of(tios);
      if (!host || *host != own) {
        return "the host's line is at " + (host ? speed_text(*host) : "another speed") + ", not " +
               speed_text(own) + ": no answer";
      }
    }
  }
  if (options_.turnaround.count() > 0 && replied_) {
    using namespace std::chrono;
    const auto since = duration_cast<milliseconds>(steady_clock::now() - last_reply_);
    if (since < options_.turnaround) {
      return "request " + std::to_string(since.count()) + " ms after the last reply, within " +
             std::to_string(options_.turnaround.count()) + " ms: lost";
    }
  }
  return {};
}

bool Server::refused(int fd, const std::vector<uint8_t>& request) {
  const std::string why = refusal(fd);
  const bool framing = why.rfind("the host's line", 0) == 0;
  if (!framing) told_framing_.clear();
  if (why.empty()) return false;
  if (!controller_for(request[0])) return true;  // another slave's: not ours to tell
  // A host at the wrong framing is told once, not at every request.
  if (!framing || why != told_framing_) log(why);
  if (framing) told_framing_ = why;
  count_handled();
  return true;
}

void Server::send_noise(int fd) {
  const auto noise = faults_.noise();
  if (noise.empty()) return;
  // After the silence that ends the reply, so it stands between frames.
  const int bits = 1 + options_.data_bits + (options_.parity != 'N') + options_.stop_bits;
  if (!pause(frame_silence(options_.baud > 0 ? options_.baud : 9600, bits))) return;
  host::write_all(fd, noise.data(), noise.size());
  log("noise: " + std::to_string(noise.size()) + " bytes after the reply");
}

Controller* Server::controller_for(int unit) const {
  if (kind_ == Kind::tcp) {
    if (auto every = controllers_.find(0); every != controllers_.end()) return every->second;
  }
  // On RTU 0 is the broadcast address: no controller answers it, and this
  // one does not take the request either.
  if (unit == 0) return nullptr;
  const auto found = controllers_.find(unit);
  return found == controllers_.end() ? nullptr : found->second;
}

// Counted once the reply is out (or withheld), so a test that waits for a
// request knows its answer is on the line.
struct Server::Counted {
  Server& server;
  ~Counted() { server.count_handled(); }
};

void Server::replay(const std::vector<uint8_t>& request) {
  const Counted counted{*this};
  const Replay::Answer a = options_.replay->answer(request);
  if (a.what == Replay::Answer::unknown) {
    log("replay: a request the capture never saw: " + hex_text(request) + "; no answer");
    return;
  }
  if (a.what == Replay::Answer::silence || !pause(a.delay)) return;
  host::write_all(modbus_get_socket(ctx_.get()), a.bytes.data(), a.bytes.size());
  last_reply_ = std::chrono::steady_clock::now();
  replied_ = true;
}

void Server::handle(const std::vector<uint8_t>& request, std::size_t header) {
  if (request.size() <= header) return;
  if (options_.replay) return replay(request);
  const int unit = request[header - 1];
  Controller* controller = controller_for(unit);
  if (!controller) return;  // another slave's request, or none of ours
  const uint8_t* pdu = request.data() + header;
  const std::size_t length = request.size() - header;
  const int function = pdu[0];
  const Fault fault = faults_.next(function);
  const Counted counted{*this};
  if (fault != Fault::none && length >= 5) {
    log(std::string(fault_name(fault)) + " on " +
        request_text(function, word_at(pdu + 1), word_at(pdu + 3)));
  }
  if (fault == Fault::drop) return;

  // Pacing: the request's time on the line, the silence that ends it
  // (the slave knows the request is whole only then), and the reply's
  // time on the line. The silence after the reply is the host's to keep:
  // paced here too, it would be kept twice.
  std::chrono::microseconds wait = options_.latency;
  if (fault == Fault::late) wait += faults_.late_by();
  if (options_.pace && options_.baud > 0 && length >= 5) {
    const int bits = 1 + options_.data_bits + (options_.parity != 'N') + options_.stop_bits;
    const int reply = function == 3 ? 5 + 2 * word_at(pdu + 3) : 8;
    const auto frame = static_cast<int64_t>(request.size() - header + 3);  // unit and checksum
    wait += std::chrono::microseconds((frame + reply) * bits * 1000000 / options_.baud);
    wait += frame_silence(options_.baud, bits);
  }
  if (!pause(wait)) return;
  const auto reply = respond(unit, pdu, length, *controller, fault, faults_.exception_code());
  if (!reply) return;
  const auto bytes = kind_ == Kind::tcp ? tcp_frame(*reply, request.data()) : rtu_frame(*reply);
  const int fd = modbus_get_socket(ctx_.get());
  host::write_all(fd, bytes.data(), bytes.size());
  last_reply_ = std::chrono::steady_clock::now();
  replied_ = true;
  if (kind_ != Kind::tcp) send_noise(fd);
}

}  // namespace sim
