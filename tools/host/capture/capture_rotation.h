// The files of a rotation moved one place on, the newest name freed: what
// the capture file does past its size and the ring's files on each write.
#pragma once

#include <functional>
#include <string>

namespace drelk_host {

// Renames name(last - 1) to name(last), ... name(0) to name(1), so that
// name(0) is free (name(last) is replaced: the oldest goes). A name that
// does not exist is passed over. Stops at the first rename that fails and
// returns why ("cannot rotate A to B: Is a directory"): nothing is renamed
// over a file that was not moved on first. Empty when all moved.
std::string shift_names(const std::function<std::string(unsigned)>& name, unsigned last);

}  // namespace drelk_host
