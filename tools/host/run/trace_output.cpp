/*
 * Puts one StreamWriter behind a mutex, so threads take turns to write, flush, end and read the
 * counts. put and flush hand back the writer's loss text, so a caller learns of a lost output from
 * the call itself.
 */
#include "trace_output.h"

namespace drelk_host {

TraceOutput::TraceOutput(host::FileDescriptor out, Log log)
    : writer_(std::move(out), StreamWriter::kTraceBound), log_(std::move(log)) {}

std::string TraceOutput::put(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A lost output is told by the return value, not as a drop. The log runs with the mutex held, so
  // it must not call back into this object.
  if (!writer_.put(line) && writer_.lost().empty() && !drop_told_) {
    drop_told_ = true;
    if (log_) log_("the reader is not keeping up: lines it has no room for are dropped");
  }
  return writer_.lost();
}

std::string TraceOutput::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  writer_.flush();
  return writer_.lost();
}

void TraceOutput::end() {
  std::lock_guard<std::mutex> lock(mutex_);
  writer_.flush();
  writer_.abandon();
}

Json::Value TraceOutput::summary() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (writer_.dropped() == 0) return Json::Value();
  Json::Value counts(Json::objectValue);
  counts["written"] = static_cast<Json::UInt64>(writer_.written());
  counts["dropped"] = static_cast<Json::UInt64>(writer_.dropped());
  return counts;
}

}  // namespace drelk_host
