#include <json/reader.h>

#include <climits>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control_tables.h"
#include "drelk.h"
#include "log.h"
#include "snapshot.h"
#include "text_reading.h"

namespace {

using namespace drelk_control;

// True when `out` can take `size` bytes; a missing or negative buffer never
// can.
bool fits(const void* out, int outLen, std::size_t size) {
  return out != nullptr && outLen >= 0 && static_cast<std::size_t>(outLen) >= size;
}

// The first `count` words of a binary request, in host byte order; the buffer
// need not be aligned.
std::vector<uint16_t> words_of(const void* in, std::size_t count) {
  std::vector<uint16_t> words(count);
  std::memcpy(words.data(), in, count * sizeof(uint16_t));
  return words;
}

// Whether no value of the text lies deeper than `limit` containers, found
// the way the reader tokenizes: brackets inside strings and comments do not
// count, and the reader stops at a zero byte outside a string and after the
// first whole value. Deep input would only spend the stack of the host
// thread that calls.
bool nesting_within(const std::string& text, int limit) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '\0') return true;
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if (c == '/' && next == '*') {
      const auto end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 1;
    } else if (c == '/' && next == '/') {
      const auto end = text.find_first_of("\r\n", i + 2);
      i = end == std::string::npos ? text.size() : end;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      if (--depth == 0) return true;  // the reader ignores what follows the value
    }
  }
  return true;
}

// Parses command text with JsonCpp's classic Reader, comments collected:
// what it accepts is a command text, nothing else (a number with a leading
// '+' is refused there). Nesting beyond the limit is refused before it.
bool parse_command_text(const std::string& text, Json::Value& value) {
  if (!nesting_within(text, kCommandNestingLimit)) return false;
  try {
    Json::Reader reader;  // keeps state while it parses, so each call has its own
    return reader.parse(text.c_str(), text.c_str() + text.size(), value, true);
  } catch (const std::exception&) {
    return false;
  }
}

// Command text as a JSON object whose members `keys` have a text form (no
// array, no object). False for anything else: the text comes from outside
// the device. The reader gets a zero-terminated copy, since its error path
// may look one byte past the text.
bool read_command(const void* in, int inLen, std::initializer_list<const char*> keys,
                  Json::Value& command) {
  const std::string text =
      in && inLen > 0 ? std::string(static_cast<const char*>(in), static_cast<std::size_t>(inLen))
                      : std::string();
  if (!parse_command_text(text, command)) return false;
  const Json::Value& object = command;  // looks members up without adding them
  if (!object.isObject()) return false;
  for (const char* key : keys) {
    const Json::Value& v = object[key];
    if (v.isArray() || v.isObject()) return false;
  }
  return true;
}

// Text of a member; empty when it is missing or null.
std::string member_text(const Json::Value& command, const char* key) {
  return drelk_text::present(command, key) ? drelk_text::text_of(command[key]) : std::string();
}

// Starts a control command: the write it may issue is pending from here on.
void begin_command(drelk& dev, int code) {
  dev.stepCode_ = code;
  dev.controlResult_ = -1;
  dev.OpenPort();
}

int pass_on(drelk& dev, int code, const void* in, int inLen, void* out, int outLen,
            int& outLenRet) {
  return dev.SMDVDevice::DeviceIoControl(code, in, inLen, out, outLen, outLenRet);
}

// Code 206: one register, address and value as given.
int write_register(drelk& dev, const void* in, int inLen) {
  if (!in || inLen < 4) return -1;
  const auto w = words_of(in, 2);
  begin_command(dev, kWriteRegister);
  dev.expectedEcho_ = w[1];
  dev.modbus_write_register(w[0], w[1]);
  return 0;
}

// Code 210: consecutive registers from the given address; the reply echoes
// how many were written.
int write_registers(drelk& dev, const void* in, int inLen) {
  if (!in || inLen < 4) return -1;
  const int count = inLen / 2 - 1;
  if (count > kMaxWriteRegisters) return -1;
  const auto w = words_of(in, static_cast<std::size_t>(count) + 1);
  begin_command(dev, kWriteRegisters);
  dev.expectedEcho_ = count;
  dev.modbus_write_registers(w[0], count, w.data() + 1);
  return 0;
}

// Code 310: a Table A setting set to the command's value.
int set_setting(drelk& dev, const void* in, int inLen, void* out, int outLen, int& outLenRet) {
  begin_command(dev, kSetSetting);
  Json::Value command;
  if (!read_command(in, inLen, {"signal_id", "SetValue"}, command)) return -1;
  const SettingRow* row = find_row(kSettings, member_text(command, "signal_id"));
  if (row && drelk_text::present(command, "SetValue")) {
    // The low 16 bits of the integer the text starts with: -1 writes 65535.
    const auto value =
        static_cast<uint16_t>(drelk_text::read_int(member_text(command, "SetValue")) & 0xffff);
    dev.stepCode_ = row->step;
    dev.controlResult_ = -1;
    // Opened a second time on purpose: a host sees two OpenPort calls for a
    // write of this code and may count on them, and opening an open line
    // changes nothing. Code 320 opens once.
    dev.OpenPort();
    dev.expectedEcho_ = value;
    dev.modbus_write_register(row->reg.address(dev.unit_index_), value);
  }
  return pass_on(dev, kSetSetting, in, inLen, out, outLen, outLenRet);
}

// Code 320: a Table B command. In mode 1 the input bytes are the signal ID
// itself, compared exactly (a counted terminating zero matches nothing).
int select_command(drelk& dev, const void* in, int inLen, void* out, int outLen, int& outLenRet) {
  begin_command(dev, kSelectCommand);
  std::string id;
  if (dev.b_mode_ == BMode::SignalFile) {
    if (in && inLen > 0) id.assign(static_cast<const char*>(in), static_cast<std::size_t>(inLen));
  } else {
    Json::Value command;
    if (!read_command(in, inLen, {"signal_id"}, command)) return -1;
    id = member_text(command, "signal_id");
  }
  if (const CommandRow* row = find_row(kCommands, id)) {
    // The line was opened when the command began.
    dev.stepCode_ = row->step;
    dev.controlResult_ = -1;
    dev.expectedEcho_ = row->value;
    dev.modbus_write_register(row->reg.address(dev.unit_index_), row->value);
  }
  return pass_on(dev, kSelectCommand, in, inLen, out, outLen, outLenRet);
}

// Code 801: the snapshot as compact text, copied only when it fits whole.
int snapshot_text(drelk& dev, void* out, int outLen, int& outLenRet) {
  dev.GenJsonData();  // takes the snapshot's mutex itself
  std::string text;
  {
    std::lock_guard<std::mutex> lock(dev.snapshotMutex_);
    text = drelk_snapshot::compact_text(dev.jsonSnapshot_);
  }
  outLenRet = text.size() > INT_MAX ? INT_MAX : static_cast<int>(text.size());
  if (!fits(out, outLen, text.size())) return -1;
  std::memcpy(out, text.data(), text.size());
  return 0;
}

// Code 803: the address of the live snapshot, as wide as a pointer is.
int snapshot_address(drelk& dev, void* out, int outLen, int& outLenRet) {
  dev.GenJsonData();
  const Json::Value* document = &dev.jsonSnapshot_;
  outLenRet = static_cast<int>(sizeof document);
  if (!fits(out, outLen, sizeof document)) return -1;
  std::memcpy(out, &document, sizeof document);
  return 0;
}

// Any other code: the result of the last control write first, then the
// host's own answer.
int other_code(drelk& dev, int code, const void* in, int inLen, void* out, int outLen,
               int& outLenRet) {
  const int32_t result = dev.controlResult_;
  if (fits(out, outLen, sizeof result)) {
    std::memcpy(out, &result, sizeof result);
    outLenRet = static_cast<int>(sizeof result);
  } else {
    outLenRet = 0;
  }
  return pass_on(dev, code, in, inLen, out, outLen, outLenRet);
}

}  // namespace

int drelk::DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                           int& outLenRet) {
  // First, whatever the code: a host's log parser may count commands by it.
  drelk_log::line("drelk::DeviceIoControl " + std::to_string(code));
  switch (code) {
    case kWriteRegister:
      return write_register(*this, in, inLen);
    case kWriteRegisters:
      return write_registers(*this, in, inLen);
    case kSetSetting:
      return set_setting(*this, in, inLen, out, outLen, outLenRet);
    case kSelectCommand:
      return select_command(*this, in, inLen, out, outLen, outLenRet);
    case kSnapshotText:
      return snapshot_text(*this, out, outLen, outLenRet);
    case kSnapshotAddress:
      return snapshot_address(*this, out, outLen, outLenRet);
    default:
      return other_code(*this, code, in, inLen, out, outLen, outLenRet);
  }
}
