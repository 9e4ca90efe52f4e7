// A capture file as a reader's source, opened as the host opens what it
// reads: without waiting (a FIFO never holds the open) and only when it is
// a regular file; read a chunk at a time, so a capture of any size takes
// the memory of one chunk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_descriptor.h"
#include "pcapng.h"

namespace host {

class CaptureFileSource : public CaptureSource {
 public:
  static constexpr std::size_t kChunkBytes = 64 * 1024;

  // Throws CaptureError naming `path` when it is absent, unreadable or no
  // regular file.
  explicit CaptureFileSource(const std::string& path);
  std::size_t read(uint8_t* into, std::size_t size) override;

 private:
  bool refill();

  std::string path_;            // for the messages
  FileDescriptor fd_;           // the file
  std::vector<uint8_t> chunk_;  // read ahead of the reader
  std::size_t at_ = 0;          // the next byte of chunk_ to hand out
  std::size_t end_ = 0;         // past the last byte chunk_ holds
};

}  // namespace host
