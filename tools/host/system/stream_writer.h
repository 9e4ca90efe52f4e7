// The way of the print and of the trace to their readers: whole texts to a
// descriptor whose writes never wait, through a bounded buffer. A reader
// that stops reading costs texts, dropped whole and counted, never the
// rounds' time; an output that fails (a full device, a reader gone) is lost
// for good and says why. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "file_descriptor.h"

namespace drelk_host {

class StreamWriter {
 public:
  // Room for a round of a whole site of 15 devices as tables, and about as
  // much as a pipe holds itself.
  static constexpr std::size_t kBound = 64 * 1024;
  // Room for the trace of about five rounds of a whole site.
  static constexpr std::size_t kTraceBound = 256 * 1024;

  // Takes `out` over, made so that no write to it waits.
  explicit StreamWriter(host::FileDescriptor out, std::size_t bound = kBound);

  // Queues `text` when it fits beside what waits, else drops it whole; then
  // writes what the descriptor takes now. False when it was dropped, also
  // by the output failing now.
  bool put(std::string text);
  // Writes what the descriptor takes now.
  void flush();
  // Drops whatever still waits: the run is over and no one waits for it.
  void abandon();

  std::size_t waiting() const { return bytes_; }  // bytes queued, not yet written
  uint64_t written() const { return written_; }   // texts written whole
  uint64_t dropped() const { return dropped_; }   // texts dropped whole
  const std::string& lost() const { return lost_; }

 private:
  bool write_head();  // false when the descriptor takes no more now
  void fail(int error);

  host::FileDescriptor out_;       // non-blocking, of this writer's own
  bool socket_ = false;            // written with send(), which can be told not to wait
  std::size_t bound_;              // most bytes that wait
  std::deque<std::string> queue_;  // whole texts, the first maybe begun
  std::size_t begun_ = 0;          // bytes of the first text written already
  std::size_t bytes_ = 0;          // bytes queued, less those begun
  uint64_t written_ = 0;           // texts written whole
  uint64_t dropped_ = 0;           // texts dropped whole
  std::string lost_;               // why the output failed; empty while it works
};

}  // namespace drelk_host
