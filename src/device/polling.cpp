// The polling round: a fixed chain of read requests, one outstanding at a
// time, each reply copied into the record before the next request goes out;
// and the judgement of control-write replies, which share the reply path.
#include <cstddef>

#include "control_tables.h"
#include "drelk.h"
#include "log.h"

namespace {

// How a request's register number becomes an address.
enum class Form { Global, Unit, Meter };

// One read of the round: issued while stepCode_ holds `step`, its reply
// lands at `offset` in the record.
struct PollStep {
  int step;            // stepCode_ while this read is outstanding
  Form form;           // address form of the register
  int reg;             // register number within its block
  unsigned count;      // registers asked for, and the least the reply must hold
  std::size_t offset;  // record offset of the first register
  int pause_ms;        // pause asked of the host before the read goes out
};

// The settings registers are read one at a time; the controller needs the
// 200 ms pause before each of U+34 to U+45. U+33 has no field and is skipped.
constexpr PollStep kPollSteps[] = {
    {11, Form::Global, 0, 14, 4, 0},  {12, Form::Unit, 16, 15, 32, 0},
    {13, Form::Unit, 32, 1, 62, 0},   {14, Form::Unit, 34, 1, 64, 200},
    {15, Form::Unit, 35, 1, 66, 200}, {16, Form::Unit, 36, 1, 68, 200},
    {17, Form::Unit, 37, 1, 70, 200}, {18, Form::Unit, 38, 1, 72, 200},
    {19, Form::Unit, 39, 1, 74, 200}, {20, Form::Unit, 40, 1, 76, 200},
    {21, Form::Unit, 41, 1, 78, 200}, {22, Form::Unit, 42, 1, 80, 200},
    {23, Form::Unit, 43, 1, 82, 200}, {24, Form::Unit, 44, 1, 84, 200},
    {25, Form::Unit, 45, 1, 86, 200}, {26, Form::Meter, 0, 12, 88, 0},
};
constexpr std::size_t kStepCount = sizeof kPollSteps / sizeof kPollSteps[0];

// The replies fill offsets 4 to 111 without gap or overlap, step codes run
// on by one, and the last reply ends right where the stamp begins.
constexpr bool steps_tile_the_record() {
  for (std::size_t i = 0; i + 1 < kStepCount; ++i) {
    if (kPollSteps[i + 1].step != kPollSteps[i].step + 1) return false;
    if (kPollSteps[i + 1].offset != kPollSteps[i].offset + 2 * kPollSteps[i].count) return false;
  }
  const PollStep& last = kPollSteps[kStepCount - 1];
  return kPollSteps[0].offset == 4 && last.offset + 2 * last.count == drelk_record::kStampOffset;
}
static_assert(steps_tile_the_record(), "poll steps must tile record offsets 4 to 111");

// The row of a poll step, or null when the code is not one.
const PollStep* poll_step(int code) {
  const int index = code - kPollSteps[0].step;
  if (index < 0 || index >= static_cast<int>(kStepCount)) return nullptr;
  return &kPollSteps[index];
}

// A reply is judged as a control write's only where no read is waiting.
constexpr bool control_steps_apart_from_poll_steps() {
  for (const PollStep& s : kPollSteps) {
    if (drelk_control::reply_of(s.step) != drelk_control::Reply::None) return false;
  }
  return true;
}
static_assert(control_steps_apart_from_poll_steps(), "no control write under a poll step's code");

// Issues the read of a step.
void request_step(drelk& d, const PollStep& s) {
  // The host may answer from inside the request, so the step is set first.
  d.stepCode_ = s.step;
  if (s.pause_ms > 0) d.SendDelayData(s.pause_ms);
  int address = s.reg;
  if (s.form == Form::Unit) address = d.unit_address(s.reg);
  if (s.form == Form::Meter) address = d.meter_address(s.reg);
  d.modbus_read_registers(address, static_cast<int>(s.count));
}

// Stores the reply of a poll step and goes on with the chain.
int take_poll_reply(drelk& d, const PollStep& s, SPModbus::tab_type registers, unsigned count) {
  // A short reply is never read past its end: the chain stops as if the reply
  // had been lost, and the next RefreshStatus starts the round over.
  if (count < s.count) {
    d.on_error();
    return 0;
  }
  drelk_record::put_registers(d.record_, s.offset, registers, s.count);
  if (&s == &kPollSteps[kStepCount - 1]) {
    d.RoundDone();
    return 0;
  }
  request_step(d, *(&s + 1));
  return 1;
}

// Records the outcome of a control write; the next round starts afresh.
int finish_control(drelk& d, bool confirmed) {
  d.controlResult_ = confirmed ? 1 : 3;
  d.Reset();
  return 0;
}

}  // namespace

int drelk::RefreshStatus() {
  SMDSPDevice::RefreshStatus();
  request_step(*this, kPollSteps[0]);
  return 1;
}

int drelk::process_payload(SPModbus::tab_type registers, unsigned count) {
  const int code = stepCode_;
  if (const PollStep* s = poll_step(code)) return take_poll_reply(*this, *s, registers, count);
  switch (drelk_control::reply_of(code)) {
    case drelk_control::Reply::Echo:
      // The echo is an unsigned register; -1 (nothing expected) never matches.
      return finish_control(*this, count >= 1 && registers[0] == expectedEcho_.load());
    case drelk_control::Reply::Count:
      return finish_control(
          *this, count >= 2 && registers[0] == 16 && registers[1] == expectedEcho_.load());
    case drelk_control::Reply::None:
      break;
  }
  return 1;  // nothing of ours is outstanding
}

int drelk::on_error() {
  // The host's own line, word for word, since a log parser may take it as a
  // failed exchange; written where the device's other lines go.
  drelk_log::line("SPModbus get error");
  return 0;
}
