// Where the host program may write a file it is given (trace, history,
// cache): a regular file, one still to be made, or for a stream a FIFO or
// its own standard output or error; never a device it would write to or
// replace by a file.
#pragma once

#include <string>

#include "file_descriptor.h"

namespace host {

// The path a symbolic link at `path` leads to, through every link in turn;
// `path` itself when it is none. A link to nowhere leads to where it
// points, so a file made there keeps the link.
std::string final_path(const std::string& path);

// Why nothing may be written at `path` (its target, through links): "is not
// a regular file" for a device, a socket or a directory; empty when it is a
// regular file or does not exist yet. A `stream` (written in order, never
// replaced) may also be a FIFO or this program's standard output or error.
std::string output_problem(const std::string& path, bool stream);

// A stream output opened (`flags` beside O_WRONLY, O_NONBLOCK and
// O_CLOEXEC), or why it could not be.
struct OpenedOutput {
  FileDescriptor fd;  // invalid when it could not be opened
  std::string error;  // the cause then
};

// Opens `path` to write without waiting: a FIFO nobody reads is refused at
// once ("nothing reads the FIFO") instead of waited on for its reader. The
// descriptor stays non-blocking, which only a FIFO or a device heeds.
OpenedOutput open_output(const std::string& path, int flags);

}  // namespace host
