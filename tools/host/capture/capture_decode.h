// A capture read back as a person or a program reads it: one line per
// frame (time, direction, slave, function, address, count or values,
// outcome), or one JSON object per frame.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pcapng.h"

namespace drelk_host {

// What one frame says, as far as its bytes tell it.
struct FrameView {
  int64_t time_us = 0;                          // since 1970
  bool reply = false;                           // received, else sent
  int slave = 0;                                // of its exchange
  int function = -1;                            // function code; -1: too short for one
  std::optional<int> address;                   // register address (a read's reply: its request's)
  std::optional<int> count;                     // registers asked for or written
  std::vector<uint16_t> values;                 // registers read or written
  std::optional<int> exception;                 // an exception response's code
  host::Failure outcome = host::Failure::none;  // of its exchange
};

// The frame's view; `asked` is the address of the request before it, which
// a read's reply does not repeat.
FrameView view_of(host::CaptureKind kind, const host::CapturedFrame& frame,
                  std::optional<int> asked);

// "2026-12-19T00:21:27.562288Z sent slave 1 function 3 address 0 count 14 ok".
std::string frame_line(const FrameView& view);
Json::Value frame_json(const FrameView& view);

// True when the file at `path` is to be read as a capture: it begins as
// pcapng does or its name ends in .pcapng or .pcap.
bool is_capture_file(const std::string& path);

// Prints the capture at `path` onto descriptor `out_fd`, a line or a JSON
// object per frame; a capture that cannot be read (truncated, not pcapng,
// another link type) or an output that fails is one line on `messages`.
// Returns the exit status, 0 or 1.
int decode_capture(const std::string& path, bool json, int out_fd, std::ostream& messages);

}  // namespace drelk_host
