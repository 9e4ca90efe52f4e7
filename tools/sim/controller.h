// The simulated linkage controller: its register map, values that move like
// a real site's, alarm bits that can be set and settings that take writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace sim {

// One contiguous run of registers of the map.
struct Block {
  const char* name;  // "global", "unit 3", "meter 10"
  int first;         // first register address
  int count;         // registers in the run
};

// The register map: the global block 0-13, units 1-15 at U*256+16..45,
// meters 1-10 at (m+15)*256+0..11.
const std::vector<Block>& register_map();

// Modbus exception codes the controller answers with.
constexpr int kIllegalFunction = 1;
constexpr int kIllegalDataAddress = 2;

class Controller {
 public:
  using Clock = std::chrono::steady_clock;
  // Called with address, old and new value after every write from the line.
  using WriteWatch = std::function<void(int address, uint16_t before, uint16_t after)>;

  Controller();

  // Reads `count` registers into `out`; 0, or the exception code when a
  // register lies outside the map.
  int read(int address, int count, uint16_t* out);
  // Writes registers from the line; 0, or the exception code when one lies
  // outside the map or is not a setting. Nothing is written then.
  int write(int address, const uint16_t* values, int count);

  // Sets a register from outside the line (tests, the --set option); it then
  // keeps this value instead of moving.
  void set(int address, uint16_t value);
  uint16_t get(int address) const;
  // Stops or restarts the moving values.
  void freeze(bool frozen);
  void watch_writes(WriteWatch watch);

  static bool in_map(int address, int count);
  static bool writable(int address);

 private:
  void move_values(Clock::time_point now);  // mutex_ held

  mutable std::mutex mutex_;      // the line thread and the caller share the values
  std::vector<uint16_t> values_;  // by address, 0 to the end of the last meter
  std::vector<bool> pinned_;      // set from outside or written: no longer moving
  bool frozen_ = false;           // no value moves
  Clock::time_point start_;       // time zero of the moving values
  WriteWatch watch_;              // told of every write from the line
};

}  // namespace sim
