// A value as the programs' messages show it: whole while short, else cut,
// so that a line naming a bad value stays one readable line.
#pragma once

#include <cstddef>
#include <string>

namespace drelk_common {

// Bytes of a value shown before it is cut.
constexpr std::size_t kShownBytes = 64;

// `value` itself up to kShownBytes; longer, its first bytes (never half a
// UTF-8 character) and "... (10240 bytes)".
std::string shown(const std::string& value);

}  // namespace drelk_common
