#include "message_text.h"

namespace drelk_common {

std::string shown(const std::string& value) {
  if (value.size() <= kShownBytes) return value;
  std::size_t cut = kShownBytes;
  // Back to the start of the character the cut would split.
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xc0) == 0x80) --cut;
  return value.substr(0, cut) + "... (" + std::to_string(value.size()) + " bytes)";
}

}  // namespace drelk_common
