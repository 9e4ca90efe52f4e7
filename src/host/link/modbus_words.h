// The words and the checksum of a Modbus frame, for every side that frames
// one: the host's transport and the simulator alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

// Big-endian 16-bit words, as Modbus puts them.
inline uint16_t word_at(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline void put_word(std::vector<uint8_t>& out, unsigned value) {
  out.push_back(static_cast<uint8_t>(value >> 8 & 0xff));
  out.push_back(static_cast<uint8_t>(value & 0xff));
}

// Modbus RTU's CRC-16 (polynomial 0xa001 reflected, start 0xffff); sent low
// byte first.
inline uint16_t crc16(const uint8_t* bytes, std::size_t length) {
  uint16_t crc = 0xffff;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xa001 : crc >> 1;
  }
  return crc;
}

}  // namespace host
