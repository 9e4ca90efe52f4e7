// Where the host program keeps the device's stored records: the cache (the
// last record, replaced atomically) and the history (every record appended).
// Both live on the controller's flash, which loses power without warning:
// the history is cut back to whole records when it is opened, the cache's
// temporary file has no name until it is complete, and both reach the
// storage on a sync policy whose window bounds what a power cut loses.
// Loop thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "file_descriptor.h"

namespace host {

// What the store knows of the records it keeps.
struct RecordKind {
  std::size_t size = 0;  // bytes of one record
  // Why `length` bytes (a whole record, or the start of one) are not a
  // record of this device; empty when they may be.
  std::function<std::string(const unsigned char* bytes, std::size_t length)> foreign;
};

// When the stores' writes are synced to the storage: at the first record,
// then when a record has waited `window` since the last sync; a zero window
// syncs every record.
class SyncPolicy {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SyncPolicy(std::chrono::seconds window) : window_(window) {}
  bool due(Clock::time_point now) const { return !last_ || now - *last_ >= window_; }
  void synced(Clock::time_point now) { last_ = now; }

 private:
  std::chrono::seconds window_;            // how long a record may wait
  std::optional<Clock::time_point> last_;  // the last sync; none yet
};

class RecordStore {
 public:
  using Clock = SyncPolicy::Clock;

  // Either path may be empty. Opens both and judges what they hold; throws
  // std::runtime_error with a one-line message, leaving the files as they
  // are, when either is something other than a file (a device, a directory;
  // a FIFO for the cache), when the cache's folder cannot be written in,
  // when a non-empty cache is not one record of this device, or when the
  // history holds records that are not this device's. A cache that is a
  // symbolic link is replaced at its target. A history that ends in part of
  // a record, whatever its bytes, or in whole records of zero bytes is cut
  // back to its last record of data (see notes()); it is judged by its
  // whole records only.
  RecordStore(std::string cache_path, std::string history_path, RecordKind kind,
              std::chrono::seconds sync_window);
  ~RecordStore();
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  // The cache's bytes as found at the opening; none when there was no file.
  const std::optional<std::string>& found_cache() const { return found_; }
  // What the opening mended, to be told once: a torn history cut back, the
  // cache's leftover temporary files removed.
  const std::string& notes() const { return notes_; }

  // Appends the record to the history and, when the policy says so, syncs
  // the history and replaces the cache with it (a new file renamed over the
  // old, so a reader or a power cut never sees half a record); else the
  // record waits for sync_due(). Returns what failed, empty when all worked.
  std::string store(const unsigned char* bytes, std::size_t length, Clock::time_point now);
  // Syncs what waits once the policy's window has passed; returns what failed.
  std::string sync_due(Clock::time_point now);
  // Syncs what waits now (the run's end); returns what failed.
  std::string sync();

 private:
  void open_cache();
  void open_folder();
  void read_cache();
  void open_history();
  void judge_history(int fd, std::size_t size);
  void cut_history(std::size_t kept, std::size_t zeros, std::size_t torn);
  void remove_leftovers();
  std::string append_history(const unsigned char* bytes, std::size_t length);
  std::string sync_now(Clock::time_point now);
  std::string write_cache(const std::string& record);
  bool write_temporary(const std::string& record, int& error);
  int named_temporary();

  std::string cache_path_;              // empty: no cache
  std::string history_path_;            // empty: no history
  RecordKind kind_;                     // size and owner of a record
  SyncPolicy policy_;                   // when writes reach the storage
  std::string folder_path_;             // the cache's target's folder
  std::string cache_name_;              // the cache's target's name in it
  std::string temporary_name_;          // our own name for a cache being made
  FileDescriptor folder_;               // the cache's target's folder, for renames and syncs
  FileDescriptor history_;              // open for appending
  bool history_is_file_ = false;        // a regular file, not a stream: judged and synced
  bool unnamed_temporary_ = true;       // the file system makes files without a name
  std::optional<std::string> found_;    // the cache as found at the opening
  std::optional<std::string> waiting_;  // the record the cache is to hold at the next sync
  bool history_unsynced_ = false;       // appended since the last sync
  std::string notes_;                   // what the opening mended
};

}  // namespace host
