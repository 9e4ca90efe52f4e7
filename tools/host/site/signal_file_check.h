// The device's signal configuration file as the host program sees it before
// the device reads it: what cannot be bounded is not handed to the device.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

namespace drelk_host {

// Looks at the file a device of `type` with `data_id` would read (the first
// of its candidate names that exists). Throws HostError when it is larger
// than `limit` bytes or neither a file nor a directory (a FIFO or a device
// never ends).
void check_signal_file(unsigned data_id, const std::string& type, std::size_t limit);

// Whether a device configured with `settings` reads a signal file: in mode
// 1, which "appSetting"'s "b_mode" gives (read as the device reads it) or
// its absence leaves. `settings` are ones the device has taken.
bool reads_signal_file(const Json::Value& settings);

// What the host says of a device that reads a signal file and has none:
// the device's own line says little and may go nowhere (--plugin-log), and
// without the file its fault alarms and analog signals go unreported.
// Empty when the device has one or reads none.
std::string missing_signal_file(unsigned data_id, const std::string& type,
                                const Json::Value& settings);

}  // namespace drelk_host
