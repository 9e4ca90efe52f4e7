#include "log.h"

#include <atomic>
#include <iostream>
#include <string>

namespace drelk_log {

namespace {

// Each line ended and flushed, in one write, so lines of other threads never
// interleave with it.
class StandardOutput final : public Sink {
 public:
  void line(std::string_view text) override {
    // Each thread's buffer grows to its longest line once.
    thread_local std::string ended;
    ended.assign(text);
    ended += '\n';
    std::cout.write(ended.data(), static_cast<std::streamsize>(ended.size())).flush();
  }
};

StandardOutput standard_output;
std::atomic<Sink*> current{&standard_output};

}  // namespace

Sink* set_sink(Sink* sink) {
  return current.exchange(sink ? sink : &standard_output);
}

void line(std::string_view text) {
  current.load()->line(text);
}

}  // namespace drelk_log
