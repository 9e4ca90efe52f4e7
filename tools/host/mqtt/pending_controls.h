// The control requests of one device taken over MQTT and not yet answered:
// bounded in number and in bytes, because the device carries them out one
// at a time between its rounds while a client may send them as fast as the
// network goes. A request past the bound is answered at once instead.
#pragma once

#include <cstddef>
#include <string>

namespace drelk_mqtt {

constexpr std::size_t kMaxPendingControls = 16;
constexpr std::size_t kMaxPendingControlBytes = 256 * 1024;

class PendingControls {
 public:
  explicit PendingControls(std::size_t most = kMaxPendingControls,
                           std::size_t most_bytes = kMaxPendingControlBytes)
      : most_(most), most_bytes_(most_bytes) {}

  // Counts a request holding `bytes` when the bound leaves room for it;
  // else why it is refused, in a line that starts "control request
  // refused: ". Empty when it is taken.
  std::string admit(std::size_t bytes);
  // A request admitted with `bytes` has been answered.
  void settle(std::size_t bytes);

  std::size_t count() const { return count_; }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t most_;        // requests at most
  std::size_t most_bytes_;  // their bytes at most
  std::size_t count_ = 0;   // requests now
  std::size_t bytes_ = 0;   // their bytes now
};

}  // namespace drelk_mqtt
