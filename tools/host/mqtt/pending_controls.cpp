/*
 * Keeps the number and total size of the waiting requests: admit() books one or says why not, and
 * settle() gives back the same byte count.
 */
#include "pending_controls.h"

namespace drelk_mqtt {

std::string PendingControls::admit(std::size_t bytes) {
  if (count_ >= most_) {
    return "control request refused: " + std::to_string(most_) + " requests are waiting";
  }
  // Subtracting cannot wrap, as bytes_ never exceeds most_bytes_, whereas adding a huge `bytes` to
  // bytes_ could.
  if (bytes > most_bytes_ - bytes_) {
    return "control request refused: the waiting requests would hold more than " +
           std::to_string(most_bytes_) + " bytes";
  }
  ++count_;
  bytes_ += bytes;
  return "";
}

void PendingControls::settle(std::size_t bytes) {
  if (count_ > 0) --count_;
  bytes_ -= bytes < bytes_ ? bytes : bytes_;
}

}  // namespace drelk_mqtt
