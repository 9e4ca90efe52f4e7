#include "replay.h"

#include <cstdio>

#include "pcapng_file.h"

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

void Replay::take_request(const host::CapturedFrame& sent, const host::CapturedFrame* back) {
  std::size_t size = sent.kept();
  if (kind_ == host::CaptureKind::rtu) size = size >= kRtuCrc ? size - kRtuCrc : 0;
  Step step;
  if (back) {
    step.answered = true;
    step.bytes.assign(back->bytes.begin(), back->bytes.begin() + back->kept());
    step.delay = std::chrono::microseconds(back->time_us - sent.time_us);
  }
  replies_[key(sent.bytes.data(), size)].steps.push_back(std::move(step));
  ++count_;
}

void Replay::take(const host::CapturedFrame& frame) {
  if (frame.reply) {
    if (pending_) take_request(*pending_, &frame);
    pending_.reset();
    return;
  }
  if (pending_) take_request(*pending_, nullptr);
  pending_ = frame;
}

void Replay::finish() {
  if (pending_) take_request(*pending_, nullptr);
  pending_.reset();
  if (count_ == 0) throw host::CaptureError("no request in the capture");
}

Replay::Replay(const host::Capture& capture, double speed) : kind_(capture.kind), speed_(speed) {
  for (const auto& frame : capture.frames) take(frame);
  finish();
}

Replay Replay::from_file(const std::string& path, double speed) {
  host::CaptureFileSource source(path);
  host::PcapngReader reader(source);
  Replay replay(speed);
  host::CapturedFrame frame;
  host::CaptureKind kind;
  bool first = true;
  try {
    while (reader.next(frame, kind)) {
      if (first) replay.kind_ = kind;
      first = false;
      if (kind != replay.kind_) {
        throw host::CaptureError("a capture of both modbus rtu and raw ipv4 frames");
      }
      replay.take(frame);
    }
    if (!reader.stop().empty() && !reader.torn()) throw host::CaptureError(reader.stop());
    if (first) replay.kind_ = reader.kind();
    replay.finish();
  } catch (const host::CaptureError& e) {
    throw host::CaptureError(path + ": " + e.what());
  }
  if (reader.torn()) replay.note_ = path + ": " + reader.stop();
  return replay;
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
