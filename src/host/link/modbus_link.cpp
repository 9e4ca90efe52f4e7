#include "modbus_link.h"

#include <modbus.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "reply.h"

namespace host {

namespace {

std::string error_text(int error) {
  std::string text = modbus_strerror(error);
  if (error == EACCES) text += " (is the user in the dialout group?)";
  if (error == EWOULDBLOCK || error == EBUSY) text = "port in use by another program";
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string seconds_text(std::chrono::milliseconds ms) {
  const auto tenths = (ms.count() + 50) / 100;
  return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") +
         " s";
}

}  // namespace

void ModbusLink::ContextFree::operator()(modbus_t* ctx) const noexcept {
  modbus_free(ctx);
}

ModbusLink::ModbusLink(modbus_t* ctx, LinkOptions options, int checksum_length)
    : ctx_(ctx), options_(std::move(options)), checksum_length_(checksum_length) {
  set_response_timeout(options_.response_timeout);
  const auto gap = options_.byte_timeout.count();
  modbus_set_byte_timeout(ctx_.get(), static_cast<uint32_t>(gap / 1000),
                          static_cast<uint32_t>(gap % 1000 * 1000));
  // Recovery is ours: libmodbus's link recovery reconnects in a loop with no
  // end when the port is gone, and its protocol recovery sleeps.
  modbus_set_error_recovery(ctx_.get(), MODBUS_ERROR_RECOVERY_NONE);
}

void ModbusLink::set_response_timeout(std::chrono::milliseconds timeout) {
  modbus_set_response_timeout(ctx_.get(), static_cast<uint32_t>(timeout.count() / 1000),
                              static_cast<uint32_t>(timeout.count() % 1000 * 1000));
}

ModbusLink::~ModbusLink() {
  close();
}

bool ModbusLink::claim(int) {
  return true;
}
void ModbusLink::release(int) {}
std::string ModbusLink::frame_problem(const uint8_t*, int) const {
  return {};
}

bool ModbusLink::open() {
  if (open_) return true;
  const auto now = options_.now();
  if (now < next_open_) return false;
  int error = 0;
  if (modbus_connect(ctx_.get()) == -1) {
    error = errno;
  } else if (!claim(modbus_get_socket(ctx_.get()))) {
    error = errno;
    modbus_close(ctx_.get());
  }
  if (error) {
    ++failures_;
    const auto pause = reopen_delay(failures_);
    next_open_ = now + pause;
    last_error_ = "cannot open " + port_name() + ": " + error_text(error);
    // Told when the cause appears or changes, not at every attempt: an
    // adapter unplugged for a day would write a line every half minute.
    if (last_error_ != told_) notice(last_error_ + "; next attempt in " + seconds_text(pause));
    told_ = last_error_;
    return false;
  }
  open_ = true;
  failures_ = 0;
  last_error_.clear();
  told_.clear();
  if (opened_before_) {
    ++counters_.reconnects;
    notice(port_name() + " open again");
  }
  opened_before_ = true;
  return true;
}

void ModbusLink::close() {
  if (!open_) return;
  release(modbus_get_socket(ctx_.get()));
  modbus_close(ctx_.get());
  open_ = false;
}

Outcome ModbusLink::transact(const Request& request) {
  Outcome out = exchange(request);
  counters_.count(out);
  return out;
}

Outcome ModbusLink::exchange(const Request& request) {
  if (auto problem = request_problem(request); !problem.empty()) {
    return Outcome::fail(Failure::invalid, problem);
  }
  if (!open()) {
    return Outcome::fail(Failure::port,
                         last_error_.empty() ? port_name() + " closed" : last_error_);
  }
  // Each request names its own slave: libmodbus checks a reply's address
  // against the context's, on a line that many slaves may share.
  if (modbus_set_slave(ctx_.get(), request.slave) == -1) {
    return Outcome::fail(Failure::invalid, "slave " + std::to_string(request.slave) +
                                               " out of range for " + port_name());
  }
  // A late reply or noise still in the buffers would otherwise be taken as
  // the answer to this request, and every later answer would lag one behind.
  if (modbus_flush(ctx_.get()) == -1) return port_failed("flush", errno);

  std::vector<uint8_t> raw = request_pdu(request);
  raw.insert(raw.begin(), static_cast<uint8_t>(request.slave));
  if (modbus_send_raw_request(ctx_.get(), raw.data(), static_cast<int>(raw.size())) == -1) {
    return port_failed("send", errno);
  }
  return receive(request);
}

// Waits for the reply with the exchange's own timeout, if it has one, and
// puts the line's back for the next.
Outcome ModbusLink::receive(const Request& request) {
  const auto timeout = request.timeout_ms > 0 ? std::chrono::milliseconds(request.timeout_ms)
                                              : options_.response_timeout;
  if (timeout != options_.response_timeout) set_response_timeout(timeout);
  uint8_t adu[MODBUS_MAX_ADU_LENGTH];
  std::memset(adu, 0, sizeof adu);
  const int length = modbus_receive_confirmation(ctx_.get(), adu);
  const int error = errno;
  if (timeout != options_.response_timeout) set_response_timeout(options_.response_timeout);
  if (length == -1) return receive_failed(error, timeout);

  const int header = modbus_get_header_length(ctx_.get());
  const int unit = adu[header - 1];
  // libmodbus answers 0 for an RTU frame of another slave, unchecked.
  if (length == 0) return check_reply(request, unit, adu + header, 0);
  if (auto problem = frame_problem(adu, length); !problem.empty()) {
    return Outcome::fail(Failure::bad_reply, problem);
  }
  const int pdu_length = length - header - checksum_length_;
  if (pdu_length < 1) return Outcome::fail(Failure::bad_reply, "empty reply");
  return check_reply(request, unit, adu + header, static_cast<std::size_t>(pdu_length));
}

Outcome ModbusLink::receive_failed(int error, std::chrono::milliseconds timeout) {
  switch (error) {
    case ETIMEDOUT:
      if (reconnect_after_timeout()) close();
      return Outcome::fail(Failure::timeout,
                           "no reply within " + std::to_string(timeout.count()) + " ms");
    case EMBBADCRC:
      return Outcome::fail(Failure::crc, "bad crc");
    case EMBBADSLAVE:
      return Outcome::fail(Failure::wrong_slave, "reply from another slave");
    case EMBBADDATA:
    case EMBMDATA:
      return Outcome::fail(Failure::bad_reply, "malformed reply");
    default:
      return port_failed("receive", error);
  }
}

Outcome ModbusLink::port_failed(const std::string& during, int error) {
  close();
  // The first reopen waits a little: an adapter being unplugged flaps.
  failures_ = 0;
  next_open_ = options_.now() + reopen_delay(1);
  last_error_ = port_name() + " failed (" + during + ": " + error_text(error) + ")";
  notice(last_error_ + "; reopening");
  return Outcome::fail(Failure::port, last_error_);
}

// ---- RTU

namespace {

modbus_t* new_rtu(const SerialSettings& s) {
  modbus_t* ctx = modbus_new_rtu(s.device.c_str(), s.baud, s.parity, s.data_bits, s.stop_bits);
  if (!ctx) throw std::invalid_argument("invalid serial settings for " + s.device);
  return ctx;
}

}  // namespace

RtuLink::RtuLink(const SerialSettings& serial, LinkOptions options)
    : ModbusLink(new_rtu(serial), std::move(options), 2), serial_(serial) {}

std::string RtuLink::describe(int slave) const {
  return "RTU " + serial_.device + " " + std::to_string(serial_.baud) + " " +
         std::to_string(serial_.data_bits) + serial_.parity + std::to_string(serial_.stop_bits) +
         ", slave " + std::to_string(slave);
}

std::chrono::microseconds RtuLink::char_time() const {
  const int bits = 1 + serial_.data_bits + (serial_.parity == 'N' ? 0 : 1) + serial_.stop_bits;
  // Rounded up: a probe's timeout derived from it is never short.
  return std::chrono::microseconds((1000000LL * bits + serial_.baud - 1) / serial_.baud);
}

bool RtuLink::claim(int fd) {
  // libmodbus's O_EXCL means nothing for a terminal: two programs on one
  // line would take each other's replies. flock keeps out every program
  // that locks too; TIOCEXCL refuses further opens altogether.
  if (flock(fd, LOCK_EX | LOCK_NB) == -1) return false;
  if (ioctl(fd, TIOCEXCL) == -1) return false;
  return true;
}

void RtuLink::release(int fd) {
  // The exclusive mode outlives this descriptor while another one is open
  // on the terminal, and would then refuse our own reopen.
  ioctl(fd, TIOCNXCL);
}

// ---- TCP

namespace {

modbus_t* new_tcp(const std::string& node, const std::string& service) {
  modbus_t* ctx = modbus_new_tcp_pi(node.c_str(), service.c_str());
  if (!ctx) throw std::invalid_argument("invalid tcp address " + node + ":" + service);
  return ctx;
}

}  // namespace

TcpLink::TcpLink(const std::string& node, const std::string& service, LinkOptions options)
    : ModbusLink(new_tcp(node, service), std::move(options), 0), node_(node), service_(service) {}

std::string TcpLink::describe(int slave) const {
  return "TCP " + port_name() + ", unit " + std::to_string(slave);
}

std::string TcpLink::port_name() const {
  const bool v6 = node_.find(':') != std::string::npos;
  return (v6 ? "[" + node_ + "]" : node_) + ":" + service_;
}

std::string TcpLink::frame_problem(const uint8_t* adu, int length) const {
  // Requests go out with transaction 0; a reply with another one belongs to
  // somebody else.
  const int transaction = adu[0] << 8 | adu[1];
  const int protocol = adu[2] << 8 | adu[3];
  const int declared = adu[4] << 8 | adu[5];
  if (transaction != 0) return "reply to transaction " + std::to_string(transaction);
  if (protocol != 0) return "reply with protocol " + std::to_string(protocol);
  if (declared != length - 6) return "reply length field does not match";
  return {};
}

}  // namespace host
