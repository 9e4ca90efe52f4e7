// The host program's capture of its line: every frame into the ring, and
// into the capture file when one is asked for; the ring written whole to a
// file of its own on request (SIGUSR1) or once when failures crowd a
// minute, the last --capture-files of those files kept (BASE.ring-1.pcapng
// the newest), however many requests come. Loop thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture_file.h"
#include "capture_ring.h"
#include "pcapng.h"

namespace drelk_host {

struct CaptureOptions {
  std::string file;                                        // --capture; empty: none
  uint64_t max_bytes = 10'000'000;                         // a file rotated past this; 0 never
  unsigned files = 5;                                      // FILE.1 ... FILE.N kept
  unsigned on_errors = 0;                                  // failures within a minute; 0 never
  std::size_t ring = host::CaptureRing::kDefaultCapacity;  // frames the ring holds
};

// The failures of the last minute, in a window of fixed size.
class FailureWindow {
 public:
  explicit FailureWindow(unsigned threshold) : times_(threshold) {}
  // A failure at `time_us` (monotonic, never going back); true when it is
  // the threshold-th within a minute.
  bool add(int64_t time_us);

 private:
  std::vector<int64_t> times_;  // the last `threshold` failures, a ring
  std::size_t next_ = 0;        // where the next goes
  std::size_t held_ = 0;        // how many are held
};

class LineCapture : public host::FrameTap {
 public:
  // `base`: the path the ring's files are named after (FILE.ring-1.pcapng).
  // Throws HostError when the ring's memory cannot be had.
  LineCapture(host::CaptureKind kind, const CaptureOptions& options, std::string base,
              CaptureFile::Tell tell);
  void frame(const host::CapturedFrame& frame) override;
  void exchange_done() override;
  // Writes the frames the capture file has not taken yet; each second.
  void flush();
  // Writes the ring to BASE.ring-1.pcapng, the files before it moved on to
  // -2, -3 ...; returns its path, or empty (told) when it could not be
  // written.
  std::string write_ring();
  const host::CaptureRing& ring() const { return ring_; }

 private:
  bool write_ring_to(int fd) const;

  host::CaptureKind kind_;               // link type of every file
  host::CaptureClock clock_;             // taken at the start
  host::CaptureRing ring_;               // the last frames
  std::optional<CaptureFile> file_;      // --capture
  std::optional<FailureWindow> errors_;  // --capture-on-errors
  bool errors_written_ = false;          // the ring went out for them, once
  std::string base_;                     // the ring's files are named after it
  unsigned ring_files_;                  // ring files kept
  CaptureFile::Tell tell_;               // one line each
};

// The clock of a capture starting now.
host::CaptureClock capture_clock_now();

}  // namespace drelk_host
