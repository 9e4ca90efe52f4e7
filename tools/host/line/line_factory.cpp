/*
 * Makes the serial and TCP lines. Each factory keeps its settings unchanged, and make() builds a
 * new link from them and the caller's context, so one factory can make several links. A
 * std::invalid_argument from building a link leaves make() as the HostError its callers expect.
 */
#include "line_factory.h"

#include <stdexcept>

#include "plugin_library.h"

namespace drelk_host {

namespace {

class SerialLine : public LineFactory {
 public:
  explicit SerialLine(host::SerialSettings settings) : settings_(std::move(settings)) {}
  std::unique_ptr<host::Link> make(const Context& context) const override {
    try {
      // The speed is settled anew for each link, as settings_ keeps a baud of 0; context.loop must
      // not be null.
      return std::make_unique<host::RtuLink>(
          *context.loop, with_speed(settings_, context.device_baud), context.link);
    } catch (const std::invalid_argument& e) {
      throw HostError(e.what());
    }
  }

 private:
  host::SerialSettings settings_;  // as given
};

class TcpLine : public LineFactory {
 public:
  TcpLine(std::string node, std::string service)
      : node_(std::move(node)), service_(std::move(service)) {}
  std::unique_ptr<host::Link> make(const Context& context) const override {
    try {
      return std::make_unique<host::TcpLink>(*context.loop, node_, service_, context.link);
    } catch (const std::invalid_argument& e) {
      throw HostError(e.what());
    }
  }

 private:
  std::string node_;     // host name or address
  std::string service_;  // port
};

}  // namespace

LineFactory::~LineFactory() = default;

std::shared_ptr<const LineFactory> serial_line(host::SerialSettings settings) {
  return std::make_shared<SerialLine>(std::move(settings));
}

std::shared_ptr<const LineFactory> tcp_line(std::string node, std::string service) {
  return std::make_shared<TcpLine>(std::move(node), std::move(service));
}

host::SerialSettings with_speed(host::SerialSettings settings, int device_baud) {
  // Only 0 gives way: with a device at 19200, 0 becomes 19200 and 4800 stays 4800.
  if (settings.baud == 0) settings.baud = device_baud;
  return settings;
}

const std::vector<int>& standard_bauds() {
  static const std::vector<int> bauds = {1200,  2400,   4800,   9600,   19200, 38400,
                                         57600, 115200, 230400, 460800, 921600};
  return bauds;
}

}  // namespace drelk_host
