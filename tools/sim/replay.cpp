#include "replay.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace sim {

namespace {

constexpr std::size_t kRtuCrc = 2;       // an RTU frame's checksum
constexpr std::size_t kTransaction = 2;  // a TCP frame's transaction identifier

}  // namespace

std::vector<uint8_t> Replay::key(const uint8_t* bytes, std::size_t size) const {
  // RTU: the frame without its checksum, as the server hands requests on;
  // TCP: the frame after its transaction identifier, which counts up anew
  // in every run.
  if (kind_ == host::CaptureKind::rtu) return {bytes, bytes + size};
  if (size < kTransaction) return {};
  return {bytes + kTransaction, bytes + size};
}

Replay::Replay(const host::Capture& capture, double speed) : kind_(capture.kind), speed_(speed) {
  const auto& frames = capture.frames;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto& sent = frames[i];
    if (sent.reply) continue;
    std::size_t size = sent.kept();
    if (kind_ == host::CaptureKind::rtu) size = size >= kRtuCrc ? size - kRtuCrc : 0;
    Step step;
    if (i + 1 < frames.size() && frames[i + 1].reply) {
      const auto& back = frames[i + 1];
      step.answered = true;
      step.bytes.assign(back.bytes.begin(), back.bytes.begin() + back.kept());
      step.delay = std::chrono::microseconds(back.time_us - sent.time_us);
    }
    replies_[key(sent.bytes.data(), size)].steps.push_back(std::move(step));
    ++count_;
  }
  if (count_ == 0) throw host::CaptureError("no request in the capture");
}

Replay Replay::from_file(const std::string& path, double speed) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw host::CaptureError("cannot read " + path);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  try {
    return Replay(host::read_pcapng(bytes), speed);
  } catch (const host::CaptureError& e) {
    throw host::CaptureError(path + ": " + e.what());
  }
}

Replay::Answer Replay::answer(const std::vector<uint8_t>& request) {
  Answer a;
  const auto found = replies_.find(key(request.data(), request.size()));
  if (found == replies_.end()) return a;
  Steps& s = found->second;
  // Past the last time it was captured, the same request gets the same
  // answers again from the first: a longer run than the capture goes on.
  const Step& step = s.steps[s.next];
  s.next = (s.next + 1) % s.steps.size();
  if (!step.answered) {
    a.what = Answer::silence;
    return a;
  }
  a.what = Answer::reply;
  a.bytes = step.bytes;
  a.delay = std::chrono::microseconds(
      static_cast<int64_t>(static_cast<double>(step.delay.count()) / speed_));
  if (a.delay.count() < 0) a.delay = {};
  if (kind_ == host::CaptureKind::tcp && a.bytes.size() >= kTransaction &&
      request.size() >= kTransaction) {
    a.bytes[0] = request[0];
    a.bytes[1] = request[1];
  }
  return a;
}

std::string hex_text(const std::vector<uint8_t>& bytes) {
  std::string text;
  char two[4];
  for (const auto b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    text += (text.empty() ? "" : " ") + std::string(two);
  }
  return text;
}

}  // namespace sim
