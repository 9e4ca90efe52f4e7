// The device's signal configuration file as the host program sees it before
// the device reads it: what cannot be bounded is not handed to the device.
#pragma once

#include <cstddef>
#include <string>

namespace drelk_host {

// Looks at the file a device of `type` with `data_id` would read (the first
// of its candidate names that exists). Throws HostError when it is larger
// than `limit` bytes or neither a file nor a directory (a FIFO or a device
// never ends).
void check_signal_file(unsigned data_id, const std::string& type, std::size_t limit);

}  // namespace drelk_host
