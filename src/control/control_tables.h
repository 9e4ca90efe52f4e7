// The control codes and the two signal-ID tables of remote control: constant
// data that DeviceIoControl walks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace drelk_control {

// Codes the device handles itself; every other code goes to the host.
constexpr int kWriteRegister = 206;    // binary: address, value
constexpr int kWriteRegisters = 210;   // binary: address, values
constexpr int kSetSetting = 310;       // JSON: "signal_id", "SetValue" (Table A)
constexpr int kSelectCommand = 320;    // JSON "signal_id", or the bare ID in mode 1 (Table B)
constexpr int kSnapshotText = 801;     // the snapshot as compact text
constexpr int kSnapshotAddress = 803;  // the address of the live snapshot

// Most registers one Modbus write-multiple request carries.
constexpr int kMaxWriteRegisters = 123;
// Nesting that command text may have: commands are flat, and deep nesting
// would only spend the stack of the host thread that calls.
constexpr int kCommandNestingLimit = 32;

// A register of the controller: register n of the polled unit, or of the
// global block.
struct Register {
  bool unit;  // in the unit block, at unit_index * 256 + n
  int n;      // register number

  constexpr int address(int unit_index) const { return unit ? unit_index * 256 + n : n; }
};

constexpr Register unit_register(int n) {
  return {true, n};
}
constexpr Register global_register(int n) {
  return {false, n};
}

// Table A: a setting that code 310 writes with the command's value. Each is
// the setting the snapshot publishes under the name in the comment; values
// are raw register values (tenths stay tenths).
//
// `low` and `high` bound what a person may set from outside (Home
// Assistant), in raw register values: they keep a slip (2650 for 26.5)
// off the controller. The device itself writes any value it is given, as
// the host's own control tools expect.
struct SettingRow {
  const char* id;  // signal ID
  Register reg;    // where the value goes
  int step;        // step code of the write
  int low;         // lowest value offered, raw
  int high;        // highest value offered, raw
};

inline constexpr SettingRow kSettings[] = {
    {"120830300020", unit_register(34), 600, 100, 400},   // 空调联动温度 10.0-40.0 °C
    {"120830300030", unit_register(35), 602, 100, 950},   // 空调联动湿度 10.0-95.0 %RH
    {"120830300040", unit_register(36), 604, 0, 100},     // 温度回差 0.0-10.0 °C
    {"120830300050", unit_register(37), 606, 0, 300},     // 湿度回差 0.0-30.0 %RH
    {"120830300060", unit_register(38), 608, -200, 500},  // 停机温度 -20.0-50.0 °C
    {"120830300070", unit_register(39), 610, -200, 500},  // 重启温度 -20.0-50.0 °C
    {"120830300080", unit_register(40), 612, 0, 720},     // 自动清洗间隔 0-720 h
    {"120830300090", unit_register(41), 614, 0, 120},     // 自动清洗时长 0-120 min
    {"120830300100", unit_register(42), 616, 0, 120},     // 缺水报警延时 0-120 min
    {"120830300110", unit_register(43), 618, 0, 100},     // 手动风速 0-100
    {"120830300120", unit_register(44), 620, 0, 1},       // 手动清洗请求 0 or 1
    {"120830300130", unit_register(45), 622, 0, 120},     // 手动清洗时长 0-120 min
    {"120830300140", global_register(10), 624, 0, 2},     // 季节模式 a code of Table B's
    {"120830300150", global_register(11), 626, 0, 1},     // 群联使能 0 or 1
};

// Table B: a fixed value that code 320 writes.
struct CommandRow {
  const char* id;  // signal ID
  Register reg;    // where the value goes
  uint16_t value;  // value written
  int step;        // step code of the write
};

inline constexpr CommandRow kCommands[] = {
    {"140800280010", unit_register(32), 0, 500},    // 运行模式 自动
    {"140800300010", unit_register(32), 3, 506},    // 运行模式 关机
    {"140800300020", unit_register(32), 0, 500},    // 运行模式 自动 (a second ID)
    {"140800300030", unit_register(32), 1, 502},    // 运行模式 制冷
    {"140800300040", unit_register(32), 2, 504},    // 运行模式 通风
    {"140800300060", global_register(9), 0, 508},   // 联动模式 关闭
    {"140800300070", global_register(9), 1, 510},   // 联动模式 强制
    {"140800300080", global_register(9), 2, 512},   // 联动模式 自动
    {"140800300100", global_register(10), 0, 514},  // 季节模式 自动
    {"140800300110", global_register(10), 1, 516},  // 季节模式 夏季
    {"140800300120", global_register(10), 2, 518},  // 季节模式 冬季
    {"140800300130", global_register(11), 0, 520},  // 群联使能 禁用
    {"140800300140", global_register(11), 1, 522},  // 群联使能 启用
};

// What the controller's reply to an outstanding step code must hold.
enum class Reply {
  None,   // no control write waits under the code
  Echo,   // one register was written: the reply echoes its value
  Count,  // several were written: the reply is 16 and their count
};

// The reply a step code waits for, from the codes and tables above: a new
// row's write is judged by its reply like every other.
constexpr Reply reply_of(int step) {
  if (step == kWriteRegister) return Reply::Echo;
  if (step == kWriteRegisters) return Reply::Count;
  for (const SettingRow& row : kSettings) {
    if (row.step == step) return Reply::Echo;
  }
  for (const CommandRow& row : kCommands) {
    if (row.step == step) return Reply::Echo;
  }
  return Reply::None;
}

// Codes 310 and 320 stay in stepCode_ when their command wrote nothing; a
// row under either code would take the next reply for a write's.
static_assert(reply_of(kSetSetting) == Reply::None && reply_of(kSelectCommand) == Reply::None,
              "a command that writes nothing leaves no write outstanding");

// The first row whose ID equals `id` byte for byte, or null.
constexpr bool ranges_hold_their_rows() {
  for (const SettingRow& row : kSettings) {
    if (row.low > row.high || row.low < -32768 || row.high > 65535) return false;
  }
  return true;
}
static_assert(ranges_hold_their_rows(), "each range is one a register can hold");

template <typename Row, std::size_t N>
constexpr const Row* find_row(const Row (&rows)[N], std::string_view id) {
  for (const Row& row : rows) {
    if (id == row.id) return &row;
  }
  return nullptr;
}

}  // namespace drelk_control
