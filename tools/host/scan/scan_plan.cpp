#include "scan_plan.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "plugin_library.h"

namespace drelk_host {

namespace {

constexpr int kFirstSlave = 1;
constexpr int kLastSlave = 247;  // above it the addresses are reserved

// A slave address of the text `item` (decimal digits only); throws HostError.
int slave_number(const std::string& number, const std::string& item) {
  // The limit of three digits keeps std::stoi from overflowing; leading zeros are accepted, so
  // "007" is 7.
  const bool digits = !number.empty() && number.size() <= 3 &&
                      std::all_of(number.begin(), number.end(),
                                  [](unsigned char c) { return std::isdigit(c) != 0; });
  if (!digits) throw HostError("--scan-slaves: \"" + item + "\" is not an address or a range");
  const int v = std::stoi(number);
  if (v < kFirstSlave || v > kLastSlave) {
    throw HostError("--scan-slaves: " + number + " is not a slave address from 1 to 247");
  }
  return v;
}

// The rank of a speed among the ones controllers are commonly set to.
std::size_t baud_rank(int baud) {
  static const int common[] = {9600, 19200, 38400, 115200, 57600, 4800, 2400, 1200};
  const auto found = std::find(std::begin(common), std::end(common), baud);
  // A speed not in the table gets rank 8, one past the last index, and so sorts behind the listed
  // ones.
  return static_cast<std::size_t>(found - std::begin(common));  // rare speeds after them
}

// One probe's time on a serial line: its request of 8 characters and the
// silence of 3.5 before it (1.75 ms above 19200 baud), in microseconds.
double request_us(const Framing& f) {
  const int bits = 1 + f.data_bits + (f.parity == 'N' ? 0 : 1) + f.stop_bits;
  const double character = 1e6 * bits / f.baud;
  return 8 * character + (f.baud > 19200 ? 1750.0 : 3.5 * character);
}

std::size_t parity_rank(char parity) {
  return parity == 'N' ? 0 : parity == 'E' ? 1 : 2;
}

}  // namespace

bool operator==(const Framing& a, const Framing& b) {
  return a.baud == b.baud && a.parity == b.parity && a.data_bits == b.data_bits &&
         a.stop_bits == b.stop_bits;
}

bool operator==(const Probe& a, const Probe& b) {
  return a.slave == b.slave && a.framing == b.framing;
}

std::string framing_text(const Framing& f) {
  return std::to_string(f.baud) + " " + std::to_string(f.data_bits) + f.parity +
         std::to_string(f.stop_bits);
}

std::vector<int> parse_slave_ranges(const std::string& text) {
  if (text.empty()) throw HostError("--scan-slaves: no address given");
  std::vector<int> slaves;
  std::size_t start = 0;
  for (;;) {
    const auto comma = text.find(',', start);
    // Without a further comma the count is huge and substr stops at the end of the text. After a
    // trailing comma, start equals the text's length, which substr allows, and the empty item is
    // refused below.
    const std::string item = text.substr(start, comma - start);
    if (item.empty()) throw HostError("--scan-slaves: an empty item in \"" + text + "\"");
    const auto dash = item.find('-');
    const int first = slave_number(item.substr(0, dash), item);
    // Only the first dash splits: in "1-5-9" the second part is "5-9", which slave_number refuses,
    // as it does the empty part of "5-".
    const int last = dash == std::string::npos ? first : slave_number(item.substr(dash + 1), item);
    if (last < first) throw HostError("--scan-slaves: the range " + item + " is empty");
    for (int s = first; s <= last; ++s) slaves.push_back(s);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Overlapping items are merged here: "5,4-6" is collected as 5,4,5,6 and returned as 4,5,6.
  // std::unique drops only neighbours, so the sort must come first.
  std::sort(slaves.begin(), slaves.end());
  slaves.erase(std::unique(slaves.begin(), slaves.end()), slaves.end());
  return slaves;
}

std::vector<Framing> common_first(std::vector<Framing> framings) {
  std::vector<Framing> once;
  for (const auto& f : framings) {
    if (std::find(once.begin(), once.end(), f) == once.end()) once.push_back(f);
  }
  // 19200 E, 9600 E, 9600 N comes out as 9600 N, 9600 E, 19200 E. The sort is stable, so framings
  // of equal rank, such as two unlisted speeds with one parity, keep the order they were given in.
  std::stable_sort(once.begin(), once.end(), [](const Framing& a, const Framing& b) {
    const auto ra = baud_rank(a.baud), rb = baud_rank(b.baud);
    if (ra != rb) return ra < rb;
    return parity_rank(a.parity) < parity_rank(b.parity);
  });
  return once;
}

// Slaves 1,2,3 at two framings give, as slave/framing, 1/0 1/1 2/0 3/0 2/1 3/1. Slave 1 is left
// out of the second pass, so it is not probed twice at a framing.
std::vector<Probe> probe_order(const std::vector<int>& slaves, std::size_t framings) {
  std::vector<Probe> probes;
  const bool factory = std::find(slaves.begin(), slaves.end(), 1) != slaves.end();
  if (factory) {
    for (std::size_t f = 0; f < framings; ++f) probes.push_back({1, f});
  }
  for (std::size_t f = 0; f < framings; ++f) {
    for (int s : slaves) {
      if (s != 1) probes.push_back({s, f});
    }
  }
  return probes;
}

std::chrono::milliseconds scan_bound(const std::vector<Probe>& probes,
                                     const std::vector<Framing>& framings, bool tcp,
                                     int timeout_ms) {
  double us = 0;
  for (const auto& p : probes) {
    us += 1000.0 * timeout_ms;
    if (!tcp) us += request_us(framings[p.framing]);
  }
  return std::chrono::milliseconds(static_cast<long long>(us / 1000 + 0.999));
}

std::string duration_text(std::chrono::milliseconds time) {
  const long long ms = time.count();
  if (ms < 1000) return std::to_string(ms) + " ms";
  struct Unit {
    long long ms;
    const char* name;
  };
  constexpr Unit units[] = {{86400000, "d"}, {3600000, "h"}, {60000, "min"}, {1000, "s"}};
  for (std::size_t i = 0; i + 1 < std::size(units); ++i) {
    if (ms < units[i].ms) continue;
    const long long big = ms / units[i].ms;
    const long long small = ms % units[i].ms / units[i + 1].ms;
    std::string text = std::to_string(big) + " " + units[i].name;
    if (small > 0) text += " " + std::to_string(small) + " " + units[i + 1].name;
    return text;
  }
  return std::to_string(ms / 1000) + " s";
}

const std::vector<int>& turnaround_steps() {
  // Fine where controllers usually are (a few ms for a transceiver to fall
  // back to receiving), coarse beyond: each step lost costs a timeout.
  static const std::vector<int> steps = {0, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
  return steps;
}

std::optional<int> least_turnaround(const std::function<bool(int gap)>& heard_at) {
  for (const int gap : turnaround_steps()) {
    if (heard_at(gap)) return gap;
  }
  return std::nullopt;
}

}  // namespace drelk_host
