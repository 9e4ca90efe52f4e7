// What a scan of the line probes, and in which order: the slave addresses
// asked for, the framings tried, slave 1 at every framing before the rest.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace drelk_host {

// The speed and frame format of one serial line setting tried.
struct Framing {
  int baud = 9600;    // line speed
  char parity = 'N';  // 'N', 'E' or 'O'
  int data_bits = 8;  // 5 to 8
  int stop_bits = 1;  // 1 or 2
};

bool operator==(const Framing& a, const Framing& b);

// "9600 8N1".
std::string framing_text(const Framing& framing);

// The addresses of "1-20,31": single addresses and ranges, each within 1 to
// 247, sorted, each once. Throws HostError naming the item at fault.
std::vector<int> parse_slave_ranges(const std::string& text);

// The framings, the ones controllers leave the factory with first (9600
// before 19200 before 38400..., no parity before even before odd), each once.
std::vector<Framing> common_first(std::vector<Framing> framings);

// One read of the global registers: a slave at one of the framings.
struct Probe {
  int slave = 1;            // address probed
  std::size_t framing = 0;  // index into the framings tried
};

bool operator==(const Probe& a, const Probe& b);

// Every slave at every framing: slave 1 (when asked for) at each framing
// first, as a controller at its factory address is found in seconds; then
// framing by framing the other slaves, so the port changes its settings
// once per framing.
std::vector<Probe> probe_order(const std::vector<int>& slaves, std::size_t framings);

// The longest the probes take when nothing answers: each one's timeout,
// and on a serial line its request's time on the wire and the silence
// before it. What answers costs less than its timeout, and a little more to
// measure its turnaround.
std::chrono::milliseconds scan_bound(const std::vector<Probe>& probes,
                                     const std::vector<Framing>& framings, bool tcp,
                                     int timeout_ms);

// A time as an engineer plans by it, to its two largest parts: "850 ms",
// "42 s", "3 min 5 s", "2 h 16 min", "5 d 16 h".
std::string duration_text(std::chrono::milliseconds time);

// The silences tried after a controller's reply before the next request,
// in milliseconds, shortest first: 0, 2, 5 ... 1000.
const std::vector<int>& turnaround_steps();

// The first of turnaround_steps() at which `heard_at(gap)` holds (the
// controller answered every request sent `gap` after a reply); none when
// it holds at none. Stops at the first that holds.
std::optional<int> least_turnaround(const std::function<bool(int gap)>& heard_at);

}  // namespace drelk_host
