// A capture written as its frames come: pcapng, rotated past a size into
// FILE.1 ... FILE.N (FILE.1 the newest); a FILE holding an earlier run's
// frames is rotated away the same way before the first frame. Writing
// never waits for the disk: a frame's block joins a bounded buffer, what
// the file takes goes out, and a frame with no room is dropped and counted.
// A write that fails (a full disk) is told once; the frames after it are
// dropped and counted until the file takes them again, and the file is cut
// back to its last whole block, its header kept. A rotation that cannot
// rename is told once and the capture goes on in FILE, past its size,
// losing nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "file_descriptor.h"
#include "pcapng.h"

namespace drelk_host {

class CaptureFile {
 public:
  using Tell = std::function<void(const std::string&)>;
  static constexpr std::size_t kBufferBytes = 256 * 1024;

  // `max_bytes` 0: never rotated. Throws HostError when FILE cannot be made.
  CaptureFile(std::string path, host::CaptureKind kind, host::CaptureClock clock,
              uint64_t max_bytes, unsigned files, Tell tell);
  ~CaptureFile();
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;
  // Takes a frame's block into the buffer (dropped and counted when it has
  // no room even after a flush).
  void write(const host::CapturedFrame& frame);
  // Writes what the buffer holds, as far as the file takes it: once an
  // exchange, not once a frame.
  void flush();
  uint64_t dropped() const { return dropped_; }
  // Bytes waiting for the file.
  std::size_t pending() const { return buffer_.size(); }
  const std::string& path() const { return path_; }

 private:
  void open(bool keep);
  void keep_previous();
  bool shift_files();
  void rotate();
  void queue_header();
  void append(const uint8_t* bytes, std::size_t length);
  void failed(int error);

  std::string path_;                     // FILE
  host::CaptureKind kind_;               // its link type
  host::CaptureClock clock_;             // wall time of the frames
  uint64_t max_bytes_;                   // a file is rotated past this
  unsigned files_;                       // FILE.1 ... FILE.files_ kept
  Tell tell_;                            // one line for a failure
  host::FileDescriptor fd_;              // the file being written
  host::TcpStream stream_;               // TCP sequence numbers of this file
  uint64_t size_ = 0;                    // bytes of the file, buffered ones too
  uint64_t limit_ = 0;                   // rotated past this size
  uint64_t section_ = 0;                 // where this file's section of the run begins
  std::vector<uint8_t> buffer_;          // blocks the file has not taken yet
  uint8_t block_[host::kMaxFrameBlock];  // the frame being encoded
  uint64_t committed_ = 0;               // bytes of the file written in whole blocks
  uint64_t frames_ = 0;                  // frames in the file, buffered ones too
  uint64_t buffered_ = 0;                // frames whose bytes wait in the buffer
  uint64_t dropped_ = 0;                 // frames dropped
  bool failing_ = false;                 // the last write failed, and was told
  bool rotation_failing_ = false;        // the last rotation failed, and was told
};

}  // namespace drelk_host
