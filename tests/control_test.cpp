#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control_tables.h"
#include "fixture.h"

namespace {

constexpr int kHostResult = 7;         // what the host's own DeviceIoControl answers
constexpr unsigned char kFill = 0xaa;  // bytes of `out` the device has not written
constexpr int kGuard = 8;              // bytes past outLen that must stay untouched

struct Call {
  int ret;
  int outLenRet;
  std::vector<unsigned char> out;  // the first outLen bytes of the buffer
  bool guard_intact;               // nothing was written past outLen
};

class ControlTest : public drelk_test::DeviceTest {
 protected:
  ControlTest() { backend.io_result = kHostResult; }

  // One call as the host makes it, with an output buffer of outLen bytes.
  Call call(int code, const void* in, int inLen, int outLen = 0) {
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::max(outLen, 0)) + kGuard,
                                      kFill);
    int outLenRet = -12345;
    const int ret = host.io_control(code, in, inLen, buffer.data(), outLen, outLenRet);
    const auto end = buffer.begin() + std::max(outLen, 0);
    bool intact = std::all_of(end, buffer.end(), [](unsigned char b) { return b == kFill; });
    return {ret, outLenRet, {buffer.begin(), end}, intact};
  }
  Call call(int code, const std::string& text, int outLen = 0) {
    return call(code, text.data(), static_cast<int>(text.size()), outLen);
  }

  // Starts the next case afresh.
  void clear() {
    backend.requests.clear();
    backend.pending.clear();
    backend.io_codes.clear();
    backend.opens = 0;
    trace.clear();
  }

  // Host operations the device called, in order.
  std::vector<std::string> host_ops() const {
    std::vector<std::string> names;
    for (const auto& n : sequence()) {
      if (n.rfind("op:", 0) == 0) names.push_back(n.substr(3));
    }
    return names;
  }
};

// A record whose outdoor temperature and humidity both read `tenths`.
drelk_Data_t reading(uint16_t tenths) {
  drelk_Data_t r{};
  r.outdoor_temperature = tenths;
  r.outdoor_humidity = tenths;
  return r;
}

std::string command(const std::string& id, const std::string& set_value) {
  return R"({"signal_id":")" + id + R"(","SetValue":)" + set_value + "}";
}

// Every Table A row writes the command's value to its register, for unit 1
// and unit 3, under its own step code; the host's answer is returned.
TEST_F(ControlTest, SettingsByTableA) {
  struct Row {
    const char* id;
    int address1, address3;  // with unit_index_ 1 and 3
    int step;
  };
  const Row rows[] = {
      {"120830300020", 290, 802, 600}, {"120830300030", 291, 803, 602},
      {"120830300040", 292, 804, 604}, {"120830300050", 293, 805, 606},
      {"120830300060", 294, 806, 608}, {"120830300070", 295, 807, 610},
      {"120830300080", 296, 808, 612}, {"120830300090", 297, 809, 614},
      {"120830300100", 298, 810, 616}, {"120830300110", 299, 811, 618},
      {"120830300120", 300, 812, 620}, {"120830300130", 301, 813, 622},
      {"120830300140", 10, 10, 624},   {"120830300150", 11, 11, 626},
  };
  for (const auto& row : rows) {
    for (int unit : {1, 3}) {
      SCOPED_TRACE(testing::Message() << row.id << " unit " << unit);
      clear();
      dev.unit_index_ = unit;
      dev.controlResult_ = 3;  // a finished earlier write
      const Call c = call(310, command(row.id, R"("265")"));
      const int address = unit == 1 ? row.address1 : row.address3;
      EXPECT_EQ(c.ret, kHostResult);
      ASSERT_EQ(backend.requests.size(), 1u);
      const host::Request& w = backend.requests[0];
      EXPECT_EQ(w.kind, host::Request::WriteSingle);
      EXPECT_EQ(w.address, address);
      EXPECT_EQ(w.values, std::vector<uint16_t>{265});
      EXPECT_EQ(dev.stepCode_, row.step);
      EXPECT_EQ(dev.expectedEcho_, 265);
      EXPECT_EQ(dev.controlResult_, -1);
      const std::vector<std::string> ops = {"OpenPort", "OpenPort", "modbus_write_register",
                                            "DeviceIoControl"};
      EXPECT_EQ(host_ops(), ops);
      EXPECT_EQ(backend.io_codes, std::vector<int>{310});
    }
  }
}

// Every Table B row writes its fixed value, for unit 1 and 3, given as the
// bare ID in mode 1 and as JSON in mode 5; the line is opened once.
TEST_F(ControlTest, CommandsByTableB) {
  struct Row {
    const char* id;
    int address1, address3;
    uint16_t value;
    int step;
  };
  const Row rows[] = {
      {"140800280010", 288, 800, 0, 500}, {"140800300010", 288, 800, 3, 506},
      {"140800300020", 288, 800, 0, 500}, {"140800300030", 288, 800, 1, 502},
      {"140800300040", 288, 800, 2, 504}, {"140800300060", 9, 9, 0, 508},
      {"140800300070", 9, 9, 1, 510},     {"140800300080", 9, 9, 2, 512},
      {"140800300100", 10, 10, 0, 514},   {"140800300110", 10, 10, 1, 516},
      {"140800300120", 10, 10, 2, 518},   {"140800300130", 11, 11, 0, 520},
      {"140800300140", 11, 11, 1, 522},
  };
  for (const auto& row : rows) {
    for (int unit : {1, 3}) {
      for (int mode : {1, 5}) {
        SCOPED_TRACE(testing::Message() << row.id << " unit " << unit << " mode " << mode);
        clear();
        dev.unit_index_ = unit;
        dev.b_mode_ = static_cast<BMode>(mode);
        dev.controlResult_ = 1;
        const std::string in =
            mode == 1 ? std::string(row.id) : R"({"signal_id":")" + std::string(row.id) + "\"}";
        const Call c = call(320, in);
        EXPECT_EQ(c.ret, kHostResult);
        ASSERT_EQ(backend.requests.size(), 1u);
        const host::Request& w = backend.requests[0];
        EXPECT_EQ(w.kind, host::Request::WriteSingle);
        EXPECT_EQ(w.address, unit == 1 ? row.address1 : row.address3);
        EXPECT_EQ(w.values, std::vector<uint16_t>{row.value});
        EXPECT_EQ(dev.stepCode_, row.step);
        EXPECT_EQ(dev.expectedEcho_, row.value);
        EXPECT_EQ(dev.controlResult_, -1);
        const std::vector<std::string> ops = {"OpenPort", "modbus_write_register",
                                              "DeviceIoControl"};
        EXPECT_EQ(host_ops(), ops);
      }
    }
  }
}

// Whatever rows the tables hold, the write each one issues waits for its
// reply: the echo confirms it, anything else fails it, and either ends the
// exchange.
TEST_F(ControlTest, EveryTableWriteIsJudgedByItsReply) {
  struct Command {
    int code;
    std::string in;
  };
  std::vector<Command> commands;
  for (const auto& row : drelk_control::kSettings) {
    commands.push_back({310, command(row.id, "7")});
  }
  for (const auto& row : drelk_control::kCommands) {
    commands.push_back({320, R"({"signal_id":")" + std::string(row.id) + "\"}"});
  }
  dev.b_mode_ = BMode::ThresholdMaps;
  for (const auto& c : commands) {
    for (bool echoed : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.code << " " << c.in << (echoed ? " echoed" : " not"));
      clear();
      call(c.code, c.in);
      ASSERT_EQ(backend.requests.size(), 1u);
      const uint16_t written = backend.requests[0].values.at(0);
      EXPECT_EQ(feed({static_cast<uint16_t>(echoed ? written : written + 1)}), 0);
      EXPECT_EQ(dev.controlResult_, echoed ? 1 : 3);
    }
  }
}

// "SetValue" and "signal_id" are read through their text, like strtol, and
// the low 16 bits of the integer are written and expected back.
TEST_F(ControlTest, SetValueForms) {
  const std::string id = "120830300020";
  struct Case {
    std::string text;
    uint16_t written;
  };
  const Case cases[] = {
      {command(id, "265"), 265},
      {command(id, R"("26.5")"), 26},
      {command(id, "26.5"), 26},
      {command(id, R"("abc")"), 0},
      {command(id, R"("-1")"), 65535},
      {command(id, R"("70000")"), 4464},
      {command(id, "-70000"), 61072},
      {command(id, R"(" +42x")"), 42},
      {command(id, R"("99999999999")"), 65535},  // saturates at INT32_MAX
      {command(id, "true"), 0},
      {R"({"signal_id":120830300020,"SetValue":5})", 5},
      {"/* note */ {\"signal_id\":\"120830300020\", // set\n \"SetValue\":\"1\"}", 1},
      {R"({"signal_id":"120830300020","SetValue":9} trailing text)", 9},
      {R"({"SetValue":3,"signal_id":"120830300020","x":{"y":[1,{"z":null}]}})", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    clear();
    const Call r = call(310, c.text);
    EXPECT_EQ(r.ret, kHostResult);
    ASSERT_EQ(backend.requests.size(), 1u);
    EXPECT_EQ(backend.requests[0].address, 290);
    EXPECT_EQ(backend.requests[0].values, std::vector<uint16_t>{c.written});
    EXPECT_EQ(dev.expectedEcho_, c.written);
  }
}

// Commands that name no row, or lack the value, write nothing; the command
// stays pending under its own code and the host's answer is returned.
TEST_F(ControlTest, NothingToWrite) {
  struct Case {
    int code, mode;
    std::string in;
  };
  const Case cases[] = {
      {310, 1, R"({"signal_id":"120830300999","SetValue":1})"},
      {310, 1, R"({"signal_id":"120830300020"})"},
      {310, 1, R"({"signal_id":"120830300020","SetValue":null})"},
      {310, 1, R"({"SetValue":1})"},
      {310, 1, R"({"signal_id":null,"SetValue":1})"},
      {310, 1, R"({"signal_id":"140800300030","SetValue":1})"},  // a Table B ID
      {310, 1, R"({"signal_id":"120830300020 ","SetValue":1})"},
      {320, 5, R"({"signal_id":"140800300999"})"},
      {320, 5, R"({})"},
      {320, 5, R"({"signal_id":null})"},
      {320, 5, R"({"signal_id":"120830300020"})"},  // a Table A ID
      {320, 1, std::string("140800300030", 13)},    // terminating zero counted
      {320, 1, "14080030003"},
      {320, 1, R"({"signal_id":"140800300030"})"},  // mode 1 takes no JSON
      {320, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " mode " << c.mode << " " << c.in);
    clear();
    dev.b_mode_ = static_cast<BMode>(c.mode);
    dev.controlResult_ = 1;
    const Call r = call(c.code, c.in);
    EXPECT_EQ(r.ret, kHostResult);
    EXPECT_TRUE(backend.requests.empty());
    EXPECT_EQ(dev.stepCode_, c.code);
    EXPECT_EQ(dev.controlResult_, -1);
    EXPECT_EQ(backend.io_codes, std::vector<int>{c.code});
  }
}

// Command text that is not a JSON object, or whose IDs and values have no
// text form, is refused with -1: nothing written, the host not asked.
TEST_F(ControlTest, BadCommandText) {
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  const std::string a = R"({"signal_id":"120830300020","SetValue":)";
  const std::string b = R"({"signal_id":)";
  // Nesting one level past the limit (the command object is the first).
  const int n = drelk_control::kCommandNestingLimit;
  const std::string too_deep = a + "1,\"x\":" + std::string(n, '[') + std::string(n, ']') + "}";
  struct Case {
    int code;
    std::string in;
  };
  const Case cases[] = {
      {310, "abc"},
      {310, ""},
      {310, "null"},
      {310, "123"},
      {310, R"("120830300020")"},
      {310, R"([{"signal_id":"120830300020","SetValue":1}])"},
      {310, a + "1,}"},
      {310, a + "'1'}"},
      {310, a + "[265]}"},
      {310, a + R"({"v":265}})"},
      {310, b + R"(["120830300020"],"SetValue":1})"},
      {310, b + R"({"id":"120830300020"},"SetValue":1})"},
      {310, b + R"(["120830300999"],"SetValue":1})"},
      {310, a + "\r"},
      {310, deep},
      {310, too_deep},
      {320, "abc"},
      {320, b + R"(["140800300060"]})"},
      {320, "[" + deep + "]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << c.in.substr(0, 60));
    clear();
    dev.b_mode_ = BMode::ThresholdMaps;
    const Call r = call(c.code, c.in);
    EXPECT_EQ(r.ret, -1);
    EXPECT_TRUE(backend.requests.empty());
    EXPECT_TRUE(backend.io_codes.empty());
    EXPECT_EQ(dev.stepCode_, c.code);
    EXPECT_EQ(dev.controlResult_, -1);
  }
  // One level less is still a command.
  clear();
  const std::string deepest =
      a + "1,\"x\":" + std::string(n - 1, '[') + std::string(n - 1, ']') + "}";
  EXPECT_EQ(call(310, deepest).ret, kHostResult);
  EXPECT_EQ(backend.requests.size(), 1u);
}

// Command text is accepted exactly when JsonCpp's classic Reader, comments
// collected, accepts it: each malformed or unusual value goes through both.
TEST_F(ControlTest, CommandTextAsTheClassicReaderReadsIt) {
  const std::string unknown = R"({"signal_id":"120830300999","SetValue":)";
  const std::string brackets(40, '[');  // past the nesting limit, were they counted
  const std::string values[] = {
      "\"" + brackets + "\"",
      "5 /*" + brackets + "*/",
      "5 //" + brackets + "\n",
      "5} " + brackets,
      "+5",
      "-5",
      "01",
      "-",
      "1.",
      ".5",
      "1e",
      "1e999",
      "-1e999",
      "0x10",
      "Infinity",
      "NaN",
      "'5'",
      "5,",
      "tru",
      "1 2",
      R"("\u00")",
      R"("\ud800")",
      R"("\x")",
      "5 /* c */",
      "5 // c\n",
      "5 /* open",
      R"("/*[[[")",
      "5}}",
      "5} x",
      "[5,]",
      "[,5]",
      "{\"a\"}",
      "{1:2}",
      "5 ,\"x\":1",
  };
  for (const auto& value : values) {
    const std::string text = unknown + value + "}";
    SCOPED_TRACE(text);
    clear();
    Json::Value parsed;
    const bool classic = Json::Reader().parse(text, parsed, true);
    EXPECT_EQ(call(drelk_control::kSetSetting, text).ret, classic ? kHostResult : -1);
    EXPECT_TRUE(backend.requests.empty());
  }
}

// Code 206 writes word 1 to the address in word 0, with no unit offset.
TEST_F(ControlTest, WriteOneRegister) {
  dev.unit_index_ = 3;
  const uint16_t words[] = {5, 300};
  const Call c = call(206, words, sizeof words);
  EXPECT_EQ(c.ret, 0);
  ASSERT_EQ(backend.requests.size(), 1u);
  EXPECT_EQ(backend.requests[0].kind, host::Request::WriteSingle);
  EXPECT_EQ(backend.requests[0].address, 5);
  EXPECT_EQ(backend.requests[0].values, std::vector<uint16_t>{300});
  EXPECT_EQ(dev.stepCode_, 206);
  EXPECT_EQ(dev.expectedEcho_, 300);
  EXPECT_EQ(dev.controlResult_, -1);
  EXPECT_EQ(host_ops(), (std::vector<std::string>{"OpenPort", "modbus_write_register"}));
  EXPECT_TRUE(backend.io_codes.empty());
}

// Code 210 writes inLen / 2 - 1 values and expects that count back; an odd
// trailing byte is ignored, and the input need not be aligned.
TEST_F(ControlTest, WriteSeveralRegisters) {
  const uint16_t words[] = {100, 1, 2, 65535, 4};
  for (int inLen : {10, 11}) {
    SCOPED_TRACE(testing::Message() << "inLen " << inLen);
    clear();
    unsigned char bytes[1 + sizeof words + 1] = {};
    std::memcpy(bytes + 1, words, sizeof words);
    const Call c = call(210, bytes + 1, inLen);
    EXPECT_EQ(c.ret, 0);
    ASSERT_EQ(backend.requests.size(), 1u);
    const host::Request& w = backend.requests[0];
    EXPECT_EQ(w.kind, host::Request::WriteMultiple);
    EXPECT_EQ(w.address, 100);
    EXPECT_EQ(w.count, 4);
    EXPECT_EQ(w.values, (std::vector<uint16_t>{1, 2, 65535, 4}));
    EXPECT_EQ(dev.stepCode_, 210);
    EXPECT_EQ(dev.expectedEcho_, 4);
    EXPECT_EQ(dev.controlResult_, -1);
  }
  // One Modbus request carries at most 123 registers.
  std::vector<uint16_t> many(125, 7);
  clear();
  EXPECT_EQ(call(210, many.data(), 2 * 124).ret, 0);
  ASSERT_EQ(backend.requests.size(), 1u);
  EXPECT_EQ(backend.requests[0].count, 123);
  clear();
  EXPECT_EQ(call(210, many.data(), 2 * 125).ret, -1);
  EXPECT_TRUE(backend.requests.empty());
}

// Binary input without an address and a value is refused before anything
// happens: no write, no line opened, the pending write left as it was.
TEST_F(ControlTest, ShortBinaryInput) {
  const uint16_t words[] = {5, 300};
  struct Case {
    int code;
    const void* in;
    int inLen;
  };
  const Case cases[] = {
      {206, nullptr, 4}, {206, words, 3}, {206, words, 0}, {206, words, -4},
      {210, nullptr, 4}, {210, words, 3}, {210, words, 2}, {210, words, -100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " inLen " << c.inLen << (c.in ? "" : " null"));
    clear();
    dev.stepCode_ = 26;
    dev.controlResult_ = 1;
    dev.expectedEcho_ = 9;
    const Call r = call(c.code, c.in, c.inLen);
    EXPECT_EQ(r.ret, -1);
    EXPECT_TRUE(backend.requests.empty());
    EXPECT_EQ(backend.opens, 0);
    EXPECT_EQ(dev.stepCode_, 26);
    EXPECT_EQ(dev.controlResult_, 1);
    EXPECT_EQ(dev.expectedEcho_, 9);
  }
}

// Code 801 copies the compact text only when it fits whole, and always
// reports its length; before any round the text is null and a line feed.
TEST_F(ControlTest, SnapshotText) {
  Call c = call(801, nullptr, 0, 64);
  EXPECT_EQ(c.ret, 0);
  EXPECT_EQ(c.outLenRet, 5);
  EXPECT_EQ(std::string(c.out.begin(), c.out.begin() + 5), "null\n");
  EXPECT_TRUE(
      std::all_of(c.out.begin() + 5, c.out.end(), [](unsigned char b) { return b == kFill; }));

  complete_round(reading(253));  // at 2023-11-14 22:13:20 on the fake clock
  const int length = call(801, nullptr, 0, 0).outLenRet;
  ASSERT_GT(length, 5);

  c = call(801, nullptr, 0, length);
  EXPECT_EQ(c.ret, 0);
  EXPECT_EQ(c.outLenRet, length);
  EXPECT_TRUE(c.guard_intact);
  const std::string text(c.out.begin(), c.out.end());
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  EXPECT_EQ(text.rfind(R"({"AlertArray":{")", 0), 0u) << text;  // sorted by name bytes
  EXPECT_NE(text.find(R"("室外温度":25.299999237060547,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("更新时间":"2023-11-14 22:13:20")"), std::string::npos) << text;
  EXPECT_EQ(text.find("\\u"), std::string::npos) << text;
  EXPECT_EQ(text.find(": "), std::string::npos) << text;
  EXPECT_EQ(text.find(", "), std::string::npos) << text;
  Json::Value parsed;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &parsed, nullptr));
  EXPECT_EQ(parsed, dev.jsonSnapshot_);

  for (int outLen : {length - 1, 0, -1}) {
    SCOPED_TRACE(testing::Message() << "outLen " << outLen);
    c = call(801, nullptr, 0, outLen);
    EXPECT_EQ(c.ret, -1);
    EXPECT_EQ(c.outLenRet, length);
    EXPECT_TRUE(
        std::all_of(c.out.begin(), c.out.end(), [](unsigned char b) { return b == kFill; }));
    EXPECT_TRUE(c.guard_intact);
  }
}

// Code 803 hands out the live document's address, rebuilt first; the field
// is as wide as a pointer.
TEST_F(ControlTest, SnapshotAddress) {
  complete_round();
  const int width = static_cast<int>(sizeof(void*));
  Call c = call(803, nullptr, 0, width);
  EXPECT_EQ(c.ret, 0);
  EXPECT_EQ(c.outLenRet, width);
  const Json::Value* document = nullptr;
  std::memcpy(&document, c.out.data(), sizeof document);
  EXPECT_EQ(document, &dev.jsonSnapshot_);
  EXPECT_EQ(dev.jsonSnapshot_.size(), 77u);

  c = call(803, nullptr, 0, width - 1);
  EXPECT_EQ(c.ret, -1);
  EXPECT_EQ(c.outLenRet, width);
  EXPECT_TRUE(std::all_of(c.out.begin(), c.out.end(), [](unsigned char b) { return b == kFill; }));
  EXPECT_TRUE(c.guard_intact);
}

// Other codes report the last write's result in the first 4 bytes when they
// fit, and are then passed on to the host whatever the buffer.
TEST_F(ControlTest, OtherCodesReportTheResult) {
  dev.controlResult_ = 1;  // a confirmed write
  dev.stepCode_ = 600;
  dev.expectedEcho_ = 265;
  struct Case {
    int code, outLen, outLenRet;
  };
  const Case cases[] = {{999, 4, 4}, {999, 8, 4}, {0, 4, 4}, {999, 3, 0}, {999, 0, 0}, {-1, -1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " outLen " << c.outLen);
    clear();
    const Call r = call(c.code, nullptr, 0, c.outLen);
    EXPECT_EQ(r.ret, kHostResult);
    EXPECT_EQ(r.outLenRet, c.outLenRet);
    EXPECT_EQ(backend.io_codes, std::vector<int>{c.code});
    EXPECT_TRUE(r.guard_intact);
    if (c.outLenRet == 4) {
      int32_t result = 0;
      std::memcpy(&result, r.out.data(), sizeof result);
      EXPECT_EQ(result, 1);
      EXPECT_TRUE(
          std::all_of(r.out.begin() + 4, r.out.end(), [](unsigned char b) { return b == kFill; }));
    } else {
      EXPECT_TRUE(
          std::all_of(r.out.begin(), r.out.end(), [](unsigned char b) { return b == kFill; }));
    }
  }
  // Reading the result back, or the snapshot, leaves the write's state alone.
  call(801, nullptr, 0, 0);
  call(803, nullptr, 0, 8);
  EXPECT_EQ(dev.controlResult_, 1);
  EXPECT_EQ(dev.stepCode_, 600);
  EXPECT_EQ(dev.expectedEcho_, 265);
}

// Every call, whatever the code, first logs one line with the code.
TEST_F(ControlTest, LogsEveryCall) {
  dev.b_mode_ = BMode::ThresholdMaps;
  const uint16_t words[] = {5, 300};
  for (int code : {206, 210, 310, 320, 801, 803, 999, -5}) {
    SCOPED_TRACE(testing::Message() << "code " << code);
    log.take();
    call(code, words, sizeof words, 4);
    EXPECT_EQ(log.take(),
              std::vector<std::string>{"drelk::DeviceIoControl " + std::to_string(code)});
  }
}

// Code 801 on a host thread while rounds complete: every text is one whole
// document, never a rebuild half done. In mode 1 the rounds rebuild the
// snapshot themselves; in mode 2 only the 801 calls do, while the rounds
// store their copies.
TEST_F(ControlTest, SnapshotTextDuringRebuilds) {
  constexpr int kRounds = 500;
  for (BMode mode : {BMode::SignalFile, BMode::FixedAlarms}) {
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode));
    dev.b_mode_ = mode;
    complete_round(reading(0));
    // Each round has equal temperature and humidity; a text showing them
    // unequal was taken while a rebuild was half done.
    std::atomic<bool> done{false};
    std::thread rounds([&] {
      for (int i = 1; i <= kRounds; ++i) {
        clock.advance(1);
        complete_round(reading(static_cast<uint16_t>(i)));
        trace.clear();  // only this thread traces
      }
      done = true;
    });
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::vector<char> out(8192);
    std::vector<std::string> bad;  // texts that were not one whole document
    int texts = 0;
    while (!done) {
      int outLenRet = 0;
      const int ret =
          dev.DeviceIoControl(801, nullptr, 0, out.data(), static_cast<int>(out.size()), outLenRet);
      Json::Value doc;
      const bool whole = ret == 0 &&
                         reader->parse(out.data(), out.data() + outLenRet, &doc, nullptr) &&
                         doc.size() == 77 && doc["室外温度"] == doc["室外湿度"];
      if (!whole) bad.emplace_back(out.data(), static_cast<std::size_t>(std::max(outLenRet, 0)));
      ++texts;
    }
    rounds.join();
    log.take();
    EXPECT_GT(texts, 0);
    EXPECT_TRUE(bad.empty()) << bad.size() << " bad texts, the first: " << bad.front();
  }
}

// The whole path once: a command writes, the controller's echo comes back
// through the reply handling, and a passed-on code reads the result.
TEST_F(ControlTest, ConfirmedWriteReadBack) {
  const Call write = call(310, command("120830300020", "265"));
  EXPECT_EQ(write.ret, kHostResult);
  EXPECT_EQ(feed({265}), 0);  // the controller echoes the value written
  EXPECT_EQ(dev.controlResult_, 1);
  const Call read = call(999, nullptr, 0, 4);
  int32_t result = 0;
  std::memcpy(&result, read.out.data(), sizeof result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(read.outLenRet, 4);
}

}  // namespace
