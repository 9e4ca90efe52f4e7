// The plug-in's log file kept bounded: the plug-in writes to its descriptor
// for as long as the host runs (at every round, for years), so once the
// file has grown past a size it is renamed FILE.1 (replacing the one
// before) and the descriptor is pointed at a new FILE. At most twice the
// size is ever kept.
#pragma once

#include <cstddef>
#include <string>

namespace drelk_host {

// A mebibyte holds some ten thousand rounds' lines, the start-up of a
// site of 15 units many times over.
constexpr std::size_t kPluginLogMaxBytes = std::size_t{1} << 20;

// Rotates the log file `path` that descriptor `fd` appends to when the
// file holds `max_bytes` or more: renames it `path`.1 and reopens `path`
// onto `fd`. Returns whether it rotated. Throws HostError when the file
// cannot be looked at, renamed or made anew; `fd` then writes on where it
// did.
bool rotate_plugin_log(int fd, const std::string& path, std::size_t max_bytes);

}  // namespace drelk_host
