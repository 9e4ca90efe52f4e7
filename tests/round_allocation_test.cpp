// The per-round path of mode 2 allocates nothing once the first round is
// done: every global allocation function of this program is replaced by one
// that counts while armed.
#include <gtest/gtest.h>
#include <json/value.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "counting_backend.h"
#include "drelk.h"
#include "system.h"

namespace {

std::atomic<bool> armed{false};             // count allocations now
std::atomic<unsigned long> allocations{0};  // counted while armed

void* allocate(std::size_t size, std::size_t alignment) {
  if (armed.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  void* p = alignment > alignof(std::max_align_t)
                ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                : std::malloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}

void* allocate_nothrow(std::size_t size, std::size_t alignment) noexcept {
  try {
    return allocate(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t n) {
  return allocate(n, 0);
}
void* operator new[](std::size_t n) {
  return allocate(n, 0);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, 0);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, 0);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return allocate(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace {

constexpr int kUnit = 1, kMeter = 1;
constexpr int kGlobalFlags = 13;                 // system_alarm_flags
constexpr int kRunState = kUnit * 256 + 16;      // run_state
constexpr int kUnitFaults = kUnit * 256 + 18;    // unit_fault_flags
constexpr int kUnitAlarms = kUnit * 256 + 19;    // unit_alarm_flags
constexpr int kTemperature = 4;                  // outdoor_temperature
constexpr int kPower = (kMeter + 15) * 256 + 5;  // meter_active_power_low

// A device on a backend that keeps nothing, trace off, answered from a
// register space that the test changes between rounds.
class RoundAllocations : public ::testing::Test {
 protected:
  RoundAllocations() : registers(65536), reply(16) {
    dev.attach(&backend, nullptr);
    dev.set_system(&clock);
  }

  void configure(int mode) {
    Json::Value settings;
    settings["appSetting"]["b_mode"] = mode;
    dev.Init({}, 7, settings);
    ASSERT_TRUE(dev.InitSetting(settings));
  }

  // One round a second after the last, with readings and alarm bits that
  // differ from the round before.
  void round(unsigned n) {
    clock.advance(1);
    registers[kTemperature] = static_cast<uint16_t>(250 + n % 40);
    registers[kPower] = static_cast<uint16_t>(n * 37);
    registers[kGlobalFlags] = static_cast<uint16_t>(n % 2 ? 0x03ff : 0);
    registers[kRunState] = static_cast<uint16_t>(n % 3);
    registers[kUnitFaults] = static_cast<uint16_t>(n % 2 ? 0 : 0xffff);
    registers[kUnitAlarms] = static_cast<uint16_t>(n * 0x0101);
    dev.RefreshStatus();
    while (backend.pending) {
      backend.pending = false;
      const auto first = registers.begin() + backend.address;
      reply.assign(first, first + backend.count);
      dev.deliver(reply);
    }
  }

  host::CountingBackend backend;    // counts what the device asks of the host
  host::FakeSystem clock;           // a second passes between rounds
  drelk dev;                        // the device measured
  std::vector<uint16_t> registers;  // the controller's register space
  std::vector<uint16_t> reply;      // the reply handed over, reused
};

// Mode 2: after the first round every round reports its 28 alarms, publishes
// and stores the record without a single allocation.
TEST_F(RoundAllocations, ModeTwoAllocatesNothingAfterTheFirstRound) {
  configure(2);
  round(0);
  constexpr unsigned kRounds = 20;
  allocations = 0;
  armed = true;
  for (unsigned n = 1; n <= kRounds; ++n) round(n);
  armed = false;
  EXPECT_EQ(allocations.load(), 0u) << "allocations in " << kRounds << " rounds";
  // The rounds did their work: every round published and reported all alarms.
  EXPECT_EQ(backend.published, kRounds + 1);
  EXPECT_EQ(backend.histories, kRounds + 1);
  EXPECT_EQ(backend.alarms, 28 * (kRounds + 1));
  EXPECT_GT(backend.active_alarms, 0u);
}

}  // namespace
