// The site file a scan leaves behind: put in place whole or not at all,
// never through a name another program could have planted beside it, never
// over anything but a regular file, and over an existing one only when the
// engineer said so. A scan may run for hours, so the name is checked before
// it starts and again when the file is put in place.
#pragma once

#include <string>

namespace drelk_host {

// Why no site file may be written at `path`: it is a directory, a device, a
// FIFO, a socket or a symbolic link; it is a regular file and `replace` is
// not given; its folder is missing. Empty when the file may be written.
std::string site_target_problem(const std::string& path, bool replace);

// Writes `text` to a new file of a random name in `path`'s folder (made
// with O_EXCL, synced), renames it over `path` once site_target_problem()
// finds nothing wrong, and syncs the folder. Throws HostError naming the
// file and the cause; nothing of ours is left behind then.
void write_site_file(const std::string& path, const std::string& text, bool replace);

}  // namespace drelk_host
