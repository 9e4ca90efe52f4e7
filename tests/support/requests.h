// Modbus requests as a device issues them, for tests of the host's link.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "exchange.h"

namespace drelk_test {

inline host::Request read(int address, int count) {
  return {host::Request::Read, address, count, {}, 0};
}
inline host::Request write1(int address, uint16_t value) {
  return {host::Request::WriteSingle, address, 1, {value}, 0};
}
inline host::Request write_n(int address, std::vector<uint16_t> values) {
  const int count = static_cast<int>(values.size());
  return {host::Request::WriteMultiple, address, count, std::move(values), 0};
}

}  // namespace drelk_test
