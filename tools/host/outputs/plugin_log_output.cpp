/*
 * Tries the log's rotation from the tick, stamping each look before the try so that a failing one
 * also waits a second.
 */
#include "plugin_log_output.h"

#include <exception>
#include <utility>

#include "plugin_log_rotation.h"

namespace drelk_host {

PluginLogOutput::PluginLogOutput(int fd, std::string path, std::size_t max_bytes, Log log)
    : fd_(fd), path_(std::move(path)), max_bytes_(max_bytes), log_(std::move(log)) {}

void PluginLogOutput::tick(Clock::time_point now) {
  if (last_look_ && now - *last_look_ < std::chrono::seconds(1)) return;
  last_look_ = now;
  try {
    // A false return leaves told_ alone; only a true one rearms the message.
    if (rotate_plugin_log(fd_, path_, max_bytes_)) told_ = false;
  } catch (const std::exception& e) {
    if (!told_) log_(std::string(e.what()) + "; written on past its bound");
    told_ = true;
  }
}

}  // namespace drelk_host
