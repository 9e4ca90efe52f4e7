// The trace: one JSON object per line, in call order, of every host operation
// a device called ({"op": ...}) and every call of the host into the device
// ({"call": ...}). Tests read it back; the host program writes it to a file.
#pragma once

#include <json/value.h>

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "host_interface.h"

namespace host {

class DRELK_HOST_API Trace {
 public:
  // Keeps lines in memory when `keep` is set; writes them to `out` (flushed
  // per line) when it is given. Both may be used at once.
  explicit Trace(bool keep = true, std::ostream* out = nullptr);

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
  std::ostream* out_;               // optional sink
  std::vector<std::string> lines_;  // kept lines
};

// Lowercase hex text of bytes.
DRELK_HOST_API std::string hex(const void* bytes, std::size_t length);
// One line of compact JSON text, UTF-8 kept as it is, no line feed.
DRELK_HOST_API std::string compact(const Json::Value& value);

}  // namespace host
