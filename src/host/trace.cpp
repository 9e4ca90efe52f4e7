/*
 * Turns JSON values into one-line text and hands each line to an output, to memory, or to both.
 * Operations and calls are wrapped in an object first; write() then either forwards it to the
 * whole trace or makes the text itself, with compact() building it and utf8_json() replacing bytes
 * that are not valid UTF-8. One mutex covers both the output and the kept lines, so lines from
 * several threads do not interleave.
 */
#include "trace.h"

#include <json/reader.h>
#include <json/writer.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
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

namespace {

// JsonCpp's text of a value; texts are escaped as it escapes them.
std::string jsoncpp_text(const Json::Value& value) {
  // A JsonCpp stream writer keeps state while it writes: one per thread.
  thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  // One stream per thread too: a compact text writes many values, each
  // text of it one.
  thread_local std::ostringstream out;
  // str() empties the text but leaves the stream's error flags, so clear() is needed as well.
  out.str(std::string());
  out.clear();
  writer->write(value, &out);
  return out.str();
}

// The shortest decimal that reads back as the double (0.083, not JsonCpp's
// 0.083000000000000004), a whole one with ".0" as JsonCpp writes it; JSON
// has no NaN or infinity: null.
void append_real(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room and its error code is not looked at.
  char text[32];
  const char* end = std::to_chars(text, text + sizeof text, value).ptr;
  const std::string number(text, static_cast<std::size_t>(end - text));
  out += number;
  // 5.0 converts to "5" and becomes "5.0", so it reads back as a real; 1e+20 has an exponent and
  // stays as it is.
  if (number.find_first_of(".e") == std::string::npos) out += ".0";
}

void append_compact(std::string& out, const Json::Value& value) {
  switch (value.type()) {
    case Json::realValue:
      append_real(out, value.asDouble());
      return;
    case Json::arrayValue: {
      out += '[';
      for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
        if (i) out += ',';
        append_compact(out, value[i]);
      }
      out += ']';
      return;
    }
    case Json::objectValue: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        // Names go through the string writer too, which quotes and escapes them.
        out += jsoncpp_text(Json::Value(it.name()));
        out += ':';
        append_compact(out, *it);
      }
      out += '}';
      return;
    }
    default:
      out += jsoncpp_text(value);
  }
}

}  // namespace

std::string compact(const Json::Value& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

namespace {

// Length of the valid UTF-8 sequence at `p` (of `left` bytes), 0 when the
// byte there starts none: no overlong forms, no surrogates, nothing past
// U+10FFFF.
std::size_t utf8_length(const unsigned char* p, std::size_t left) {
  const unsigned char c = p[0];
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) {
    length = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    length = 3;
    // The second byte's range shuts out what the lead byte alone cannot: e0 80 would be overlong,
    // ed a0 starts a surrogate, and f4 90 lies past U+10FFFF.
    if (c == 0xe0) low = 0xa0;
    if (c == 0xed) high = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    length = 4;
    if (c == 0xf0) low = 0x90;
    if (c == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  // The length is compared first, so a sequence cut off at the end of the text is refused before
  // p[1] is read.
  if (left < length || p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
  }
  return length;
}

// Writes the whole line, resuming after signals and short writes; false
// (errno set) when it cannot.
bool write_line(int fd, const std::string& line) {
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string utf8_json(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_length(p + i, text.size() - i);
    if (n == 0) {
      out += "\\ufffd";
      // Only one byte is skipped, so the next is tried as a start of its own: e4 bd 41 gives two
      // escapes and then "A".
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

Trace::Trace(bool keep, int out) : keep_(keep) {
  if (out < 0) return;
  out_ = [out](const std::string& line) {
    return write_line(out, line) ? std::string() : std::string(std::strerror(errno));
  };
}

Trace::Trace(bool keep, LineOut out) : keep_(keep), out_(std::move(out)) {}

Trace::Trace(Trace& whole, unsigned device, std::function<bool()> tagged)
    : keep_(false), whole_(&whole), device_(device), tagged_(std::move(tagged)) {}

bool Trace::records() const {
  if (whole_) return whole_->records();
  std::lock_guard<std::mutex> lock(mutex_);
  return keep_ || out_ != nullptr;
}

void Trace::op(const std::string& name, Json::Value args) {
  Json::Value line(Json::objectValue);
  line["op"] = name;
  line["args"] = std::move(args);
  write(line);
}

void Trace::call(const std::string& name, Json::Value results) {
  // Results that are not an object are dropped, leaving a line with only the call's name.
  Json::Value line = results.isObject() ? std::move(results) : Json::Value(Json::objectValue);
  line["call"] = name;
  write(line);
}

void Trace::write(const Json::Value& value) {
  if (whole_) {
    // Asked anew for each line, so tagging can change during a run.
    if (!tagged_ || !tagged_()) return whole_->write(value);
    Json::Value line = value;
    line["device"] = device_;
    return whole_->write(line);
  }
  std::string text = utf8_json(compact(value));
  std::string why;
  Failed failed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (out_) {
      text += '\n';
      why = out_(text);
      if (!why.empty()) {
        // Dropped under the lock, so no later line reaches the failed output and the handler is
        // taken once.
        out_ = nullptr;
        failed = std::move(failed_);
      }
      // Kept lines carry no line feed, and a line is kept even when its output failed.
      text.pop_back();
    }
    if (keep_) lines_.push_back(std::move(text));
  }
  // Called after the lock is released: the mutex is not recursive, so a handler that writes to
  // this trace would otherwise deadlock.
  if (failed) failed(why);
}

std::vector<std::string> Trace::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<Json::Value> Trace::entries() const {
  std::vector<Json::Value> parsed;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // lines() returns a copy, so parsing does not hold the lock.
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
