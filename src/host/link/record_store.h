// Where the host program keeps the device's stored records: the cache (the
// last record, replaced atomically) and the history (every record appended).
#pragma once

#include <optional>
#include <string>

namespace host {

class RecordStore {
 public:
  // Either path may be empty. Opens the history for appending; throws
  // std::runtime_error with a one-line message when it cannot, or when
  // either path is something other than a file (a device, a directory; a
  // FIFO for the cache), which writing would change. A cache that is a
  // symbolic link is replaced at its target.
  RecordStore(std::string cache_path, std::string history_path);
  ~RecordStore();
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  // The cached bytes; none when there is no cache file. Throws
  // std::runtime_error when the file exists but cannot be read.
  std::optional<std::string> load_cache() const;
  // Replaces the cache with the record (a new file renamed over the old, so
  // a reader or a power cut never sees half a record) and appends it to the
  // history. Returns what failed, empty when both worked.
  std::string store(const unsigned char* bytes, unsigned length);

 private:
  std::string write_cache(const unsigned char* bytes, unsigned length) const;
  std::string append_history(const unsigned char* bytes, unsigned length) const;

  std::string cache_path_;    // empty: no cache
  std::string cache_target_;  // where it is written: through its links
  std::string history_path_;  // empty: no history
  int history_fd_ = -1;       // open for appending
};

}  // namespace host
