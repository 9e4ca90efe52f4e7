// The plug-in's diagnostic lines, collected in place of standard output for
// as long as the collector lives.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log.h"

namespace drelk_test {

class LogLines final : public drelk_log::Sink {
 public:
  LogLines() : previous_(drelk_log::set_sink(this)) {}
  ~LogLines() override { drelk_log::set_sink(previous_); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  void line(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text);
  }

  // The lines written since the last take, in order.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;                // lines arrive from several threads
  std::vector<std::string> lines_;  // not yet taken
  drelk_log::Sink* previous_;       // put back at the end
};

}  // namespace drelk_test
