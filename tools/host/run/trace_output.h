// The trace's way to its file, FIFO or the standard output: the lines of
// every thread that traces, through one writer that never waits. A reader
// that stops reading costs lines, dropped whole and counted (told once),
// never the rounds' time or a stop signal's.
#pragma once

#include <json/value.h>

#include <functional>
#include <mutex>
#include <string>

#include "file_descriptor.h"
#include "stream_writer.h"

namespace drelk_host {

class TraceOutput {
 public:
  using Log = std::function<void(const std::string& line)>;

  // `log` tells, once, that the reader is not keeping up.
  TraceOutput(host::FileDescriptor out, Log log);

  // A line for the trace (host::Trace::LineOut): the cause once the output
  // is lost, else empty; a line there is no room for is dropped.
  std::string put(const std::string& line);
  // Writes what the descriptor takes now; the cause once the output is
  // lost, else empty.
  std::string flush();
  // Writes what the descriptor takes now and drops the rest.
  void end();
  // {"written": N, "dropped": M} once a line was dropped; null before.
  Json::Value summary() const;

 private:
  mutable std::mutex mutex_;  // lines come from the loop and the device's threads
  StreamWriter writer_;
  Log log_;
  bool drop_told_ = false;
};

}  // namespace drelk_host
