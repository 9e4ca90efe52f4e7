// The settings document as the host program reads it: from a bounded
// number of bytes (a file that never ends must not fill the memory), one
// JSON object with nothing after it.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

namespace drelk_host {

// What the host reads of a settings document or lets a device read of its
// signal configuration file, unless --max-settings-bytes says otherwise.
constexpr std::size_t kDefaultMaxSettingsBytes = 4u << 20;

// What a file to be read may be.
enum class TextSource {
  any,           // a FIFO too: its reader waits for a writer
  regular_file,  // nothing else; opened without waiting
};

// The bytes of the file at `path`, at most `limit` of them; `kind` names
// the file in messages ("settings", "site"). Throws HostError when it
// cannot be read, is a directory (or not a regular file where `source`
// asks for one) or holds more.
std::string read_bounded_text(const std::string& path, std::size_t limit, const std::string& kind,
                              TextSource source = TextSource::any);

// JsonCpp's error report in one line: the place, then the cause.
std::string json_error_text(const std::string& errors);

// The bytes of the file at `path`, at most `limit` of them. Throws HostError
// when it cannot be read, is a directory or holds more.
std::string read_settings_text(const std::string& path, std::size_t limit);

// The settings document in `text` (read from `path`, named in messages):
// a JSON object and nothing after it, not even after a zero byte. Throws
// HostError with a one-line message.
Json::Value parse_settings(const std::string& text, const std::string& path);

// Both of the above; an empty path gives an empty object.
Json::Value read_settings(const std::string& path, std::size_t limit);

}  // namespace drelk_host
