#include "trace.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>
#include <sstream>

namespace host {

std::string hex(const void* bytes, std::size_t length) {
  static const char digits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string text;
  text.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    text += digits[p[i] >> 4];
    text += digits[p[i] & 0xf];
  }
  return text;
}

std::string compact(const Json::Value& value) {
  // A JsonCpp stream writer keeps state while it writes: one per thread.
  thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  std::ostringstream out;
  writer->write(value, &out);
  return out.str();
}

Trace::Trace(bool keep, std::ostream* out) : keep_(keep), out_(out) {}

void Trace::op(const std::string& name, Json::Value args) {
  Json::Value line(Json::objectValue);
  line["op"] = name;
  line["args"] = std::move(args);
  write(line);
}

void Trace::call(const std::string& name, Json::Value results) {
  Json::Value line = results.isObject() ? std::move(results) : Json::Value(Json::objectValue);
  line["call"] = name;
  write(line);
}

void Trace::write(const Json::Value& value) {
  std::string text = compact(value);
  std::lock_guard<std::mutex> lock(mutex_);
  if (out_) {
    *out_ << text << '\n';
    out_->flush();
  }
  if (keep_) lines_.push_back(std::move(text));
}

std::vector<std::string> Trace::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<Json::Value> Trace::entries() const {
  std::vector<Json::Value> parsed;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  for (const auto& line : lines()) {
    Json::Value value;
    std::string errors;
    reader->parse(line.data(), line.data() + line.size(), &value, &errors);
    parsed.push_back(std::move(value));
  }
  return parsed;
}

void Trace::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

}  // namespace host
