// Raw RTU reply frames from the line, through the host's Modbus link and on
// into the device: a short, corrupt, foreign or malformed frame must end as a
// classified failure or as exactly the registers asked for, never a crash.
//
// The link talks to a pseudo-terminal; a responder thread on its other side
// answers every request with the fuzzer's bytes.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "drelk.h"
#include "event_loop.h"
#include "recording_backend.h"
#include "wire_link.h"

namespace {

// The other end of the line: reads one request, answers with `reply`.
class Responder {
 public:
  Responder() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) abort();
    slave_name_ = ptsname(master_);
    thread_ = std::thread([this] { run(); });
    thread_.detach();  // lives as long as the fuzzing process
  }

  const std::string& slave_name() const { return slave_name_; }

  // The bytes the next request is answered with.
  void set_reply(const uint8_t* data, std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_.assign(data, data + size);
  }

 private:
  void run() {
    uint8_t request[256];
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, -1) <= 0) continue;
      if (read(master_, request, sizeof request) <= 0) continue;
      std::vector<uint8_t> reply;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        reply = reply_;
      }
      if (!reply.empty() && write(master_, reply.data(), reply.size()) < 0) continue;
    }
  }

  int master_ = -1;             // our side of the pseudo-terminal
  std::string slave_name_;      // the link's side
  std::thread thread_;          // answers requests
  std::mutex mutex_;            // guards reply_
  std::vector<uint8_t> reply_;  // answer to every request
};

host::LinkOptions quick() {
  host::LinkOptions options;
  options.response_timeout = std::chrono::milliseconds(20);
  return options;
}

struct Rig {
  Responder responder;
  host::RealTime time;
  host::EventLoop loop{time};
  host::RtuLink link{loop, {responder.slave_name()}, quick()};
  Rig() {
    if (!link.open()) abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  if (size < 1) return 0;
  // The first byte picks the request the frame answers.
  host::Request request;
  int step = 0;
  switch (data[0] & 3) {
    case 0:
      request = {host::Request::Read, 0, 14, {}, 0};
      step = 11;
      break;
    case 1:
      request = {host::Request::Read, 256 + 32, 1, {}, 0};
      step = 13;
      break;
    case 2:
      request = {host::Request::WriteSingle, 290, 1, {265}, 0};
      step = 600;
      break;
    default:
      request = {host::Request::WriteMultiple, 10, 2, {1, 2}, 0};
      step = 210;
      break;
  }
  rig.responder.set_reply(data + 1, size - 1);
  const host::Outcome outcome = rig.link.transact(request);
  if (!outcome.ok()) return 0;
  // What reaches the device is what the device would be handed on a real line.
  host::RecordingBackend backend;
  drelk device;
  device.attach(&backend, {&backend}, nullptr);
  device.stepCode_ = step;
  device.expectedEcho_ = request.kind == host::Request::WriteMultiple ? 2 : 265;
  device.deliver(outcome.registers);
  return 0;
}
