/*
 * Turns the JSON payload of an MQTT control request into a ControlRequest and builds the JSON
 * error texts for requests that fail. The payload is parsed strictly, its numbers are
 * range-checked, and the input is then encoded for the code already read. A failed check leaves
 * through refuse() as an exception, so a caller never gets a half-filled request.
 */
#include "control_request.h"

#include <json/reader.h>
#include <json/value.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "control_input.h"
#include "mqtt_error.h"
#include "trace.h"

namespace drelk_mqtt {

namespace {

[[noreturn]] void refuse(const std::string& why) {
  throw MqttError("control request: " + why);
}

Json::Value parse_object(const std::string& payload) {
  if (payload.size() > kMaxControlRequest) refuse("larger than 65536 bytes");
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // Strict mode also fails on comments, repeated keys and text after the value. It still accepts
  // an array as the root, hence the separate object check below.
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(payload.data(), payload.data() + payload.size(), &root, &errors)) {
    refuse("not JSON");
  }
  if (!root.isObject()) refuse("not a JSON object");
  return root;
}

// A whole number within [low, high] under `name`.
int whole(const Json::Value& value, const char* name, long long low, long long high) {
  // The type test comes first because asLargestInt() throws on a text or an array. A value such as
  // 4.0 counts as whole and passes; 4.5 does not. Callers keep both bounds within int, which makes
  // the narrowing below lossless.
  if (!value.isInt64() || value.asLargestInt() < low || value.asLargestInt() > high) {
    refuse(std::string("\"") + name + "\" is not a whole number from " + std::to_string(low) +
           " to " + std::to_string(high));
  }
  return static_cast<int>(value.asLargestInt());
}

std::vector<long long> words_of(const Json::Value& words) {
  std::vector<long long> out;
  for (const auto& word : words) out.push_back(whole(word, "input", 0, 65535));
  return out;
}

}  // namespace

ControlRequest parse_control_request(const std::string& payload, unsigned data_id) {
  const Json::Value root = parse_object(payload);
  ControlRequest r;
  r.data_id = data_id;
  if (!root.isMember("code")) refuse("\"code\" is missing");
  r.code =
      whole(root["code"], "code", std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  if (root.isMember("out_len")) r.out_len = whole(root["out_len"], "out_len", 0, 1 << 24);
  // Reading through the const root gives null for a missing member instead of adding it. Missing
  // and null input are thus alike: asString() makes both an empty text.
  const Json::Value& input = root["input"];
  if (!input.isNull() && !input.isString() && !input.isArray()) {
    refuse("\"input\" is neither a text nor an array of words");
  }
  try {
    // The code has to be set by now, as it decides how the input is encoded.
    r.input = input.isArray() ? drelk_common::control_words(r.code, words_of(input))
                              : drelk_common::control_input(r.code, input.asString());
  } catch (const std::invalid_argument& e) {
    refuse(std::string("\"input\": ") + e.what());
  }
  return r;
}

std::string control_error(const std::string& why) {
  Json::Value v(Json::objectValue);
  v["error"] = why;
  return host::compact(v);
}

std::string control_error(const std::string& why, int code) {
  Json::Value v(Json::objectValue);
  v["code"] = code;
  v["error"] = why;
  return host::compact(v);
}

}  // namespace drelk_mqtt
