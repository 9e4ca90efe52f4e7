// The plug-in's log file held to its bound while the run lasts: looked at
// once a second from the rounds' ticks (one fstat), rotated when it has
// grown past the bound (rotate_plugin_log). A rotation that fails is told
// once and the lines go on to the file as it is.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "round_outputs.h"

namespace drelk_host {

class PluginLogOutput : public RoundOutputs {
 public:
  using Log = std::function<void(const std::string&)>;

  // The plug-in's lines go to `fd`, which appends to `path`.
  PluginLogOutput(int fd, std::string path, std::size_t max_bytes, Log log);

  void tick(Clock::time_point now) override;

 private:
  int fd_;
  std::string path_;
  std::size_t max_bytes_;
  Log log_;
  std::optional<Clock::time_point> last_look_;
  bool told_ = false;  // a failure was told
};

}  // namespace drelk_host
