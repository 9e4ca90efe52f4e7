#include "field_schedule.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

namespace field {

namespace {

using namespace std::chrono_literals;

constexpr int kUnits = 15;
constexpr int kControllers = 3;

// Outages of about `per_day` a day, each from `shortest` to `longest`
// (log-uniform: many short ones, a few long), none overlapping the next.
std::vector<Window> draw_windows(std::mt19937_64& random, Millis span, double per_day,
                                 Millis shortest, Millis longest) {
  std::vector<Window> windows;
  const double mean_gap_ms = 86400e3 / per_day;
  std::exponential_distribution<double> gap(1.0 / mean_gap_ms);
  std::uniform_real_distribution<double> log_length(std::log(double(shortest.count())),
                                                    std::log(double(longest.count())));
  Millis t{static_cast<long>(gap(random))};
  while (t < span) {
    const Millis length{static_cast<long>(std::exp(log_length(random)))};
    windows.push_back({t, std::min(t + length, span)});
    t += length + Millis{static_cast<long>(gap(random))};
  }
  return windows;
}

std::string window_text(const Window& w) {
  std::ostringstream out;
  out << w.from.count() / 1000.0 << "-" << w.to.count() / 1000.0 << " s";
  return out.str();
}

}  // namespace

uint16_t mix16(uint64_t seed, uint64_t a, uint64_t b, uint64_t c) {
  // splitmix64 over the four: every input bit reaches every output bit.
  uint64_t z = seed ^ (a * 0x9E3779B97F4A7C15ULL) ^ (b * 0xC2B2AE3D27D4EB4FULL) ^
               (c * 0x165667B19E3779F9ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return static_cast<uint16_t>(z ^ (z >> 31));
}

const ControllerPlan* Schedule::controller(int slave) const {
  for (const auto& c : controllers) {
    if (c.slave == slave) return &c;
  }
  return nullptr;
}

const UnitPlan* Schedule::unit(unsigned data_id) const {
  for (const auto& u : units) {
    if (u.data_id == data_id) return &u;
  }
  return nullptr;
}

Schedule draw_schedule(uint64_t seed, Framing framing, Millis span) {
  // One generator per kind of fault, each drawing along the time: a longer
  // span only adds to the end of a shorter one's field.
  std::mt19937_64 random(seed);
  const auto stream = [seed](uint64_t n) {
    return std::mt19937_64(seed * 0x9E3779B97F4A7C15ULL + n);
  };
  Schedule s;
  s.seed = seed;
  s.framing = framing;
  s.span = span;
  if (framing == Framing::rtu) {
    s.turnaround_ms = 30;
    s.controller_turnaround = 20ms;
  }
  // Real controllers and gateways answer in anything from a few to several
  // hundred milliseconds: the first here is fast, the second slow but well
  // inside the timeout, the third any of them.
  const std::vector<std::vector<Millis>> latencies{
      {15ms, 40ms}, {150ms, 500ms}, {15ms, 40ms, 150ms, 500ms}};
  for (int c = 1; c <= kControllers; ++c) {
    const auto& choice = latencies[static_cast<std::size_t>(c - 1)];
    ControllerPlan plan;
    plan.slave = c;
    plan.latency = choice[random() % choice.size()];
    auto outages = stream(static_cast<uint64_t>(c));
    plan.outages = draw_windows(outages, span, 1.0, 10s, 2h);
    s.controllers.push_back(plan);
  }
  for (int u = 1; u <= kUnits; ++u) {
    s.units.push_back(
        {static_cast<unsigned>(u), 1 + (u - 1) / (kUnits / kControllers), u, (u - 1) % 10 + 1});
  }
  // The port goes once for 75 s in the first hours (long enough for every
  // unit to go offline), then at random.
  auto port = stream(100);
  const Millis first{static_cast<long>(600000 + port() % 3600000)};
  if (first + 75s < span) s.port_down.push_back({first, first + 75s});
  const Millis rest_from = first + 75s + 1h;
  if (rest_from < span) {
    for (auto w : draw_windows(port, span - rest_from, 0.5, 5s, 30min)) {
      s.port_down.push_back({w.from + rest_from, w.to + rest_from});
    }
  }
  s.shares.late = 0.003;
  s.shares.crc = framing == Framing::rtu ? 0.002 : 0;
  s.shares.noise = framing == Framing::rtu ? 0.002 : 0;
  s.shares.drop = 0.002;
  // About one control an hour across the site, on the unit settings.
  auto controls = stream(200);
  std::exponential_distribution<double> control_gap(1.0 / 3600e3);
  std::uniform_int_distribution<int> which_unit(1, kUnits), which_setting(34, 45),
      which_value(0, 600);
  for (Millis t{static_cast<long>(control_gap(controls))}; t < span;
       t += Millis{static_cast<long>(control_gap(controls))}) {
    const int u = which_unit(controls);
    s.controls.push_back({t, static_cast<unsigned>(u), u * 256 + which_setting(controls),
                          static_cast<uint16_t>(which_value(controls))});
  }
  return s;
}

std::string Schedule::describe() const {
  std::ostringstream out;
  out << "seed " << seed << ", " << (framing == Framing::rtu ? "rtu 9600 8N1" : "tcp gateway")
      << ", span " << span.count() / 1000 << " s, interval " << interval_s << " s, timeout "
      << response_timeout_ms << " ms, turnaround " << turnaround_ms << " ms (controllers need "
      << controller_turnaround.count() << " ms), back-off cap " << backoff_max_s << " s\n";
  out << "shares: late " << shares.late << ", crc " << shares.crc << ", noise " << shares.noise
      << ", drop " << shares.drop << "\n";
  for (const auto& c : controllers) {
    out << "controller " << c.slave << ": latency " << c.latency.count() << " ms, outages";
    for (const auto& w : c.outages) out << " " << window_text(w);
    out << "\n";
  }
  out << (framing == Framing::rtu ? "adapter gone:" : "gateway refusing:");
  for (const auto& w : port_down) out << " " << window_text(w);
  out << "\n";
  out << "units:";
  for (const auto& u : units) out << " " << u.data_id << "@" << u.slave << "/m" << u.meter;
  out << "\n";
  out << "controls:";
  for (const auto& c : controls) {
    out << " " << c.at.count() / 1000.0 << "s:" << c.data_id << ":" << c.address << "=" << c.value;
  }
  out << "\n";
  return out.str();
}

}  // namespace field
