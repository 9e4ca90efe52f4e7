// How settings and command input are read: through the text form of a JSON
// value, converted like strtol (base 10) and strtod.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

namespace drelk_text {

// A string's own characters, a number's decimal text, "true"/"false" for a
// boolean, the empty text for null. Arrays and objects have no text form:
// the JSON library's type error (Json::LogicError) is raised.
std::string text_of(const Json::Value& value);

// Like strtol with base 10, saturated at the signed 32-bit limits: leading
// white space and one sign, digits up to the first non-digit, 0 when none.
int32_t read_int(const std::string& text);

// Like strtod in the C locale (the decimal point is always '.'), narrowed to
// float: 0 when the text starts with no number, an infinity beyond float.
float read_float(const std::string& text);

// A member that counts as present: it exists and is not null. Anything but
// an object has no members.
inline bool present(const Json::Value& object, const char* key) {
  return object.isObject() && object.isMember(key) && !object[key].isNull();
}

}  // namespace drelk_text
