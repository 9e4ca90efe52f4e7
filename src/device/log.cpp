#include "log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace drelk_log {

namespace {

// Each line ended, in one write to descriptor 1, so lines of other threads
// never interleave with it. Nothing is kept between lines: a line the
// output could not take (a reader that stopped reading) is lost, not every
// line after it, as a stream's error state would have it.
class StandardOutput final : public Sink {
 public:
  void line(std::string_view text) override {
    // Each thread's buffer grows to its longest line once.
    thread_local std::string ended;
    ended.assign(text);
    ended += '\n';
    const char* at = ended.data();
    std::size_t left = ended.size();
    while (left > 0) {
      const ssize_t n = ::write(STDOUT_FILENO, at, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      at += n;
      left -= static_cast<std::size_t>(n);
    }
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
