// The trace: one JSON object per line, in call order, of every host operation
// a device called ({"op": ...}) and every call of the host into the device
// ({"call": ...}). Tests read it back; the host program writes it to a file.
// Every line is valid UTF-8, whatever bytes the device's texts hold.
#pragma once

#include <json/value.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host_interface.h"

namespace host {

class DRELK_HOST_API Trace {
 public:
  // Called once, with the system's text of the cause, when a line cannot be
  // written to the descriptor; nothing more is written there after it.
  using Failed = std::function<void(const std::string& why)>;
  // Takes each line, its line feed ended; returns the system's text of the
  // cause once the output is lost for good, empty while it works (a line it
  // had no room for is its own to count).
  using LineOut = std::function<std::string(const std::string& line)>;

  // Keeps lines in memory when `keep` is set; writes them to the descriptor
  // `out` (one write per line; not owned) when it is given. Both may be used
  // at once.
  explicit Trace(bool keep = true, int out = -1);
  // Lines go to `out` (when set) instead of a descriptor.
  Trace(bool keep, LineOut out);
  // One device's part of `whole`, which outlives it: every line goes there,
  // with "device": `device` in it while `tagged()` holds (a run of several
  // devices).
  Trace(Trace& whole, unsigned device, std::function<bool()> tagged);
  void on_failure(Failed failed) { failed_ = std::move(failed); }

  // Whether its lines go anywhere (kept, or a descriptor to write to): a
  // host need not build lines nobody takes.
  bool records() const;

  void op(const std::string& name, Json::Value args);
  void call(const std::string& name, Json::Value results);
  void write(const Json::Value& line);

  std::vector<std::string> lines() const;
  // Parsed lines, for tests.
  std::vector<Json::Value> entries() const;
  void clear();

 private:
  mutable std::mutex mutex_;        // calls may come from several host threads
  bool keep_;                       // keep lines in memory
  LineOut out_;                     // optional sink; empty once a write to it failed
  Failed failed_;                   // told of the first failed write
  std::vector<std::string> lines_;  // kept lines
  Trace* whole_ = nullptr;          // the trace this is a part of; null: none
  unsigned device_ = 0;             // the device's data ID, in a part
  std::function<bool()> tagged_;    // whether a part's lines name the device
};

// Lowercase hex text of bytes.
DRELK_HOST_API std::string hex(const void* bytes, std::size_t length);
// One line of compact JSON text, UTF-8 kept as it is, no line feed.
DRELK_HOST_API std::string compact(const Json::Value& value);
// JSON text with every byte that is not part of valid UTF-8 written as the
// escape \ufffd: such bytes only stand inside strings, where it is one more
// character (the replacement character).
DRELK_HOST_API std::string utf8_json(const std::string& text);

}  // namespace host
