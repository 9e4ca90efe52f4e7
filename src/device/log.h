// Diagnostics: plain lines on standard output, each ended and flushed.
#pragma once

#include <iostream>
#include <string>

namespace drelk_log {

// One write per line, so lines written by other threads never interleave.
inline void line(std::string text) {
  text += '\n';
  std::cout.write(text.data(), static_cast<std::streamsize>(text.size())).flush();
}

}  // namespace drelk_log
