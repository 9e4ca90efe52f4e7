#include "controller.h"

#include <cmath>

namespace sim {

namespace {

constexpr int kUnits = 15;
constexpr int kMeters = 10;
constexpr int kUnitFirst = 16;  // unit register offsets 16 to 45
constexpr int kUnitCount = 30;
constexpr int kMeterCount = 12;  // meter register offsets 0 to 11
constexpr int kEnd = (kMeters + 15) * 256 + kMeterCount;

int unit_base(int unit) {
  return unit * 256;
}
int meter_base(int meter) {
  return (meter + 15) * 256;
}

// Which block kind a value row belongs to.
enum class Kind { global, unit, meter };

// Starting value of one register, by its offset in its block (unit and meter
// offsets as in U+n and M+n).
struct Start {
  Kind kind;
  int offset;
  uint16_t value;
};

constexpr Start kStart[] = {
    {Kind::global, 0, 0x0041},   // enable flags: emergency stop, linkage
    {Kind::global, 1, 1},        // network mode CAT1
    {Kind::global, 2, kUnits},   // units present
    {Kind::global, 3, kMeters},  // meters present
    {Kind::global, 4, 256},      // outdoor temperature 25.6
    {Kind::global, 5, 583},      // outdoor humidity 58.3
    {Kind::global, 6, 198},      // wet bulb temperature 19.8
    {Kind::global, 7, 28},       // indoor PM2.5
    {Kind::global, 8, 46},       // outdoor PM2.5
    {Kind::global, 9, 2},        // linkage mode automatic
    {Kind::global, 11, 1},       // group linkage enabled
    {Kind::global, 12, 1},       // network online
    {Kind::unit, 16, 5},         // run state: ventilating
    {Kind::unit, 17, 2},         // linkage state
    {Kind::unit, 20, 268},       // indoor maximum temperature 26.8
    {Kind::unit, 21, 612},       // indoor maximum humidity 61.2
    {Kind::unit, 25, 1234},      // total run time, low word
    {Kind::unit, 27, 567},       // linkage run time, low word
    {Kind::unit, 29, 3},         // total run time fraction
    {Kind::unit, 30, 7},         // linkage run time fraction
    {Kind::unit, 34, 280},       // AC linkage temperature 28.0
    {Kind::unit, 35, 800},       // AC linkage humidity 80.0
    {Kind::unit, 36, 20},        // temperature hysteresis 2.0
    {Kind::unit, 37, 50},        // humidity hysteresis 5.0
    {Kind::unit, 38, 220},       // stop temperature 22.0
    {Kind::unit, 39, 260},       // restart temperature 26.0
    {Kind::unit, 40, 72},        // automatic cleaning interval
    {Kind::unit, 41, 10},        // automatic cleaning duration
    {Kind::unit, 42, 30},        // water shortage alarm delay
    {Kind::unit, 43, 3},         // manual fan speed
    {Kind::unit, 45, 5},         // manual cleaning duration
    {Kind::meter, 1, 0x0012},    // meter address, middle byte
    {Kind::meter, 2, 0x3456},    // meter address, low byte
    {Kind::meter, 3, 1},         // meter online
    {Kind::meter, 4, 2},         // active power 1520.00, high word
    {Kind::meter, 5, 0x51c0},    // active power, low word
    {Kind::meter, 7, 680},       // phase A current 6.80, low word
    {Kind::meter, 9, 655},       // phase B current 6.55, low word
    {Kind::meter, 11, 702},      // phase C current 7.02, low word
};

// A value that moves: a slow swing around its starting value, or a counter.
struct Mover {
  Kind kind;
  int offset;        // offset of the value's first register
  int words;         // 1, or 2 (high word first) for meter values
  double amplitude;  // swing, in raw units; 0 for a counter
  double period;     // seconds of one swing, or seconds per count
};

constexpr Mover kMovers[] = {
    {Kind::global, 4, 1, 35, 600}, {Kind::global, 5, 1, 90, 900}, {Kind::global, 6, 1, 25, 600},
    {Kind::global, 7, 1, 12, 300}, {Kind::global, 8, 1, 20, 420}, {Kind::unit, 20, 1, 15, 480},
    {Kind::unit, 21, 1, 60, 700},  {Kind::unit, 25, 1, 0, 60},    {Kind::meter, 4, 2, 30000, 240},
    {Kind::meter, 6, 2, 120, 240}, {Kind::meter, 8, 2, 110, 260}, {Kind::meter, 10, 2, 130, 280},
};

// Settings registers that take writes.
struct Range {
  Kind kind;
  int first, last;  // offsets
};
constexpr Range kSettings[] = {
    {Kind::global, 0, 1}, {Kind::global, 9, 11}, {Kind::unit, 32, 32}, {Kind::unit, 34, 45}};

// Addresses of one offset across every block of its kind.
template <typename F>
void for_each_address(Kind kind, int offset, F&& f) {
  switch (kind) {
    case Kind::global:
      f(offset, 0);
      break;
    case Kind::unit:
      for (int u = 1; u <= kUnits; ++u) f(unit_base(u) + offset, u);
      break;
    case Kind::meter:
      for (int m = 1; m <= kMeters; ++m) f(meter_base(m) + offset, m);
      break;
  }
}

std::vector<Block> make_map() {
  std::vector<Block> map;
  map.push_back({"global", 0, 14});
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int u = 1; u <= kUnits; ++u) n.push_back("unit " + std::to_string(u));
    for (int m = 1; m <= kMeters; ++m) n.push_back("meter " + std::to_string(m));
    return n;
  }();
  for (int u = 1; u <= kUnits; ++u) {
    map.push_back({names[u - 1].c_str(), unit_base(u) + kUnitFirst, kUnitCount});
  }
  for (int m = 1; m <= kMeters; ++m) {
    map.push_back({names[kUnits + m - 1].c_str(), meter_base(m), kMeterCount});
  }
  return map;
}

}  // namespace

const std::vector<Block>& register_map() {
  static const std::vector<Block> map = make_map();
  return map;
}

bool Controller::in_map(int address, int count) {
  if (count < 1) return false;
  for (const auto& b : register_map()) {
    if (address >= b.first && address + count <= b.first + b.count) return true;
  }
  return false;
}

bool Controller::writable(int address) {
  // Which kind of block holds the address, and at which offset.
  Kind kind = Kind::global;
  int offset = address;
  if (address >= meter_base(1)) {
    kind = Kind::meter;
    offset = address % 256;
  } else if (address >= unit_base(1)) {
    kind = Kind::unit;
    offset = address % 256;
  }
  if (!in_map(address, 1)) return false;
  for (const auto& r : kSettings) {
    if (r.kind == kind && offset >= r.first && offset <= r.last) return true;
  }
  return false;
}

Controller::Controller() : values_(kEnd, 0), pinned_(kEnd, false), start_(Clock::now()) {
  for (const auto& s : kStart) {
    for_each_address(s.kind, s.offset, [&](int a, int index) {
      // Units and meters differ a little, so a wrong index shows.
      const bool varies =
          (s.kind == Kind::unit && s.offset == 20) || (s.kind == Kind::meter && s.offset == 2);
      values_[a] = static_cast<uint16_t>(s.value + (varies ? index - 1 : 0));
    });
  }
}

void Controller::move_values(Clock::time_point now) {
  if (frozen_) return;
  const double t = std::chrono::duration<double>(now - start_).count();
  const double two_pi = 6.283185307179586;
  for (const auto& m : kMovers) {
    for_each_address(m.kind, m.offset, [&](int a, int index) {
      if (pinned_[a] || (m.words == 2 && pinned_[a + 1])) return;
      // The starting value is where the swing is centred.
      uint32_t start = 0;
      for (const auto& s : kStart) {
        if (s.kind != m.kind) continue;
        if (s.offset == m.offset)
          start += static_cast<uint32_t>(s.value) << (m.words == 2 ? 16 : 0);
        if (m.words == 2 && s.offset == m.offset + 1) start += s.value;
      }
      double v;
      if (m.amplitude == 0) {
        v = start + t / m.period;
      } else {
        v = start + m.amplitude * std::sin(two_pi * t / m.period + index);
      }
      const auto raw = static_cast<uint32_t>(static_cast<int64_t>(std::lround(v)));
      if (m.words == 2) {
        values_[a] = static_cast<uint16_t>(raw >> 16);
        values_[a + 1] = static_cast<uint16_t>(raw & 0xffff);
      } else {
        values_[a] = static_cast<uint16_t>(raw);
      }
    });
  }
}

int Controller::read(int address, int count, uint16_t* out) {
  if (!in_map(address, count)) return kIllegalDataAddress;
  std::lock_guard<std::mutex> lock(mutex_);
  move_values(Clock::now());
  for (int i = 0; i < count; ++i) out[i] = values_[address + i];
  return 0;
}

int Controller::write(int address, const uint16_t* values, int count) {
  if (!in_map(address, count)) return kIllegalDataAddress;
  for (int i = 0; i < count; ++i) {
    if (!writable(address + i)) return kIllegalDataAddress;
  }
  WriteWatch watch;
  std::vector<uint16_t> before;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    before.assign(values_.begin() + address, values_.begin() + address + count);
    for (int i = 0; i < count; ++i) {
      values_[address + i] = values[i];
      pinned_[address + i] = true;
    }
    watch = watch_;
  }
  if (watch) {
    for (int i = 0; i < count; ++i) watch(address + i, before[i], values[i]);
  }
  return 0;
}

void Controller::set(int address, uint16_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (address < 0 || address >= kEnd) return;
  values_[address] = value;
  pinned_[address] = true;
}

uint16_t Controller::get(int address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (address < 0 || address >= kEnd) return 0;
  return values_[address];
}

void Controller::freeze(bool frozen) {
  std::lock_guard<std::mutex> lock(mutex_);
  frozen_ = frozen;
}

void Controller::watch_writes(WriteWatch watch) {
  std::lock_guard<std::mutex> lock(mutex_);
  watch_ = std::move(watch);
}

}  // namespace sim
