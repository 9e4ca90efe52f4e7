// What the host program prints as its product (a scan's findings, the
// members' list) goes to a descriptor whose every write is checked: a full
// disk or a reader gone (SIGPIPE ignored, so EPIPE) is told and ends the
// program with a failure, never lost without a word.
#pragma once

#include <string>

namespace drelk_host {

// The system's text of an errno value in lower case, as the program's
// messages go on after a colon: "no space left on device".
std::string system_error_text(int error);

// Writes `text` whole to `fd`; the cause when it cannot ("broken pipe",
// "no space left on device"), empty when it was written.
std::string write_output(int fd, const std::string& text);

}  // namespace drelk_host
