/*
 * Reads a pcapng capture frame by frame and prints each frame as a text line or a JSON object.
 * decode_capture drives it: view_of cuts the PDU out of a frame and fills a FrameView from it, and
 * frame_line or frame_json puts that view into words. The address of the latest request is carried
 * from frame to frame, so frames must be decoded in the order they were captured.
 */
#include "capture_decode.h"

#include <json/writer.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "frame.h"
#include "pcapng_file.h"
#include "write_all.h"

namespace drelk_host {

namespace {

// The PDU of a frame: after RTU's address (before its CRC) or TCP's header.
struct Pdu {
  const uint8_t* p = nullptr;
  std::size_t size = 0;
};

// Works on the bytes kept, and wants at least a function code between head and tail. An RTU read
// request of 8 bytes gives 8 - 1 - 2 = 5; the same over TCP, 12 bytes, gives 12 - 7 = 5. A shorter
// frame gives a null `p`, which view_of tests.
Pdu pdu_of(host::CaptureKind kind, const host::CapturedFrame& frame) {
  const std::size_t have = frame.kept();
  const std::size_t head = kind == host::CaptureKind::rtu ? 1 : 7;
  const std::size_t tail = kind == host::CaptureKind::rtu ? 2 : 0;
  if (have < head + tail + 1) return {};
  return {frame.bytes.data() + head, have - head - tail};
}

std::vector<uint16_t> words(const uint8_t* p, std::size_t count) {
  std::vector<uint16_t> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(host::word_at(p + 2 * i));
  return out;
}

void view_request(const Pdu& pdu, FrameView& v) {
  if (pdu.size < 5) return;
  v.address = host::word_at(pdu.p + 1);
  const int second = host::word_at(pdu.p + 3);
  // The second word of function 6 is the value written; for other functions it is taken as a
  // count.
  if (v.function == 6) {
    v.values = {static_cast<uint16_t>(second)};
  } else {
    v.count = second;
  }
  if (v.function == 16 && pdu.size >= 6) {
    // Values start at byte 6, after the byte count. Only whole words that were kept are read: a
    // count of 10 in a PDU of 10 bytes gives (10 - 6) / 2 = 2 values, while `count` still says 10.
    const std::size_t room = (pdu.size - 6) / 2;
    v.values = words(pdu.p + 6, std::min<std::size_t>(room, static_cast<std::size_t>(second)));
  }
}

void view_reply(const Pdu& pdu, FrameView& v, std::optional<int> asked) {
  // The function keeps its high bit in the view: a refused function 3 is shown as 131, with its
  // exception code beside it.
  if (v.function & 0x80) {
    if (pdu.size >= 2) v.exception = pdu.p[1];
    return;
  }
  if (v.function == 3 || v.function == 4) {
    // Set before the length test, so even a reply cut after its function code shows its address.
    v.address = asked;
    if (pdu.size < 2) return;
    const std::size_t room = (pdu.size - 2) / 2;
    // The byte count is held to the bytes present: 28 means 14 registers, but with 20 data bytes
    // kept only 10 are read, and `count` follows what was read.
    v.values = words(pdu.p + 2, std::min<std::size_t>(room, pdu.p[1] / 2u));
    v.count = static_cast<int>(v.values.size());
    return;
  }
  view_request(pdu, v);  // a write's reply repeats its request's start
}

std::string time_text(int64_t us) {
  const std::time_t seconds = static_cast<std::time_t>(us / 1'000'000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  // The fraction is padded to six digits, so 42 microseconds read .000042.
  std::snprintf(text + n, sizeof text - n, ".%06lldZ", static_cast<long long>(us % 1'000'000));
  return text;
}

std::string values_text(const std::vector<uint16_t>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    out += (i ? ", " : "") + std::to_string(values[i]);
  }
  return out + "]";
}

}  // namespace

FrameView view_of(host::CaptureKind kind, const host::CapturedFrame& frame,
                  std::optional<int> asked) {
  FrameView v;
  v.time_us = frame.time_us;
  v.reply = frame.reply;
  v.slave = frame.slave;
  v.outcome = frame.outcome;
  const Pdu pdu = pdu_of(kind, frame);
  // Too short for a function code: `function` stays -1, which frame_line words as "no function"
  // and frame_json leaves out.
  if (!pdu.p) return v;
  v.function = pdu.p[0];
  if (frame.reply) {
    view_reply(pdu, v, asked);
  } else {
    view_request(pdu, v);
  }
  return v;
}

std::string frame_line(const FrameView& v) {
  std::string line = time_text(v.time_us) + (v.reply ? " received" : " sent") + " slave " +
                     std::to_string(v.slave);
  line += v.function < 0 ? " no function" : " function " + std::to_string(v.function);
  if (v.exception) line += " exception " + std::to_string(*v.exception);
  if (v.address) line += " address " + std::to_string(*v.address);
  if (v.count) line += " count " + std::to_string(*v.count);
  if (!v.values.empty()) line += " values " + values_text(v.values);
  return line + " " + (v.outcome == host::Failure::none ? "ok" : host::failure_name(v.outcome));
}

Json::Value frame_json(const FrameView& v) {
  Json::Value j(Json::objectValue);
  j["time"] = time_text(v.time_us);
  j["time_us"] = static_cast<Json::Int64>(v.time_us);
  j["direction"] = v.reply ? "received" : "sent";
  j["slave"] = v.slave;
  if (v.function >= 0) j["function"] = v.function;
  if (v.exception) j["exception"] = *v.exception;
  if (v.address) j["address"] = *v.address;
  if (v.count) j["count"] = *v.count;
  if (!v.values.empty()) {
    Json::Value values(Json::arrayValue);
    for (const auto value : v.values) values.append(value);
    j["values"] = values;
  }
  j["outcome"] = host::failure_name(v.outcome);
  return j;
}

bool is_capture_file(const std::string& path) {
  const auto ends = [&](const std::string& tail) {
    return path.size() >= tail.size() &&
           path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
  };
  // The name alone decides, without opening the file, so a missing or damaged .pcapng still goes
  // to decode_capture, which tells why it cannot be read.
  if (ends(".pcapng") || ends(".pcap")) return true;
  // Looked at as it is read: a FIFO or a device is no capture, and never
  // holds the look.
  try {
    host::CaptureFileSource source(path);
    uint8_t magic[4] = {};
    return source.read(magic, 4) == 4 && std::memcmp(magic, "\x0a\x0d\x0d\x0a", 4) == 0;
  } catch (const host::CaptureError&) {
    return false;
  }
}

int decode_capture(const std::string& path, bool json, int out_fd, std::ostream& messages) {
  Json::StreamWriterBuilder builder;
  // Without indentation the writer puts an object on one line, which keeps the output at one line
  // per frame.
  builder["indentation"] = "";
  std::optional<int> asked;
  uint64_t frames = 0;
  try {
    host::CaptureFileSource source(path);
    host::PcapngReader reader(source);
    host::CapturedFrame frame;
    host::CaptureKind kind;
    while (reader.next(frame, kind)) {
      const FrameView view = view_of(kind, frame, asked);
      // A request too short to show an address clears `asked`, so its reply is not given the
      // address of an earlier one.
      if (!view.reply) asked = view.address;
      const std::string text =
          (json ? Json::writeString(builder, frame_json(view)) : frame_line(view)) + "\n";
      if (!host::write_all(out_fd, reinterpret_cast<const unsigned char*>(text.data()),
                           text.size())) {
        messages << "drelk-host: cannot write the frames: " << std::strerror(errno) << "\n";
        return 1;
      }
      ++frames;
    }
    // An empty reason is the plain end of the capture. Otherwise the reason is told even for a
    // torn tail, which still exits with 0.
    if (reader.stop().empty()) return 0;
    messages << "drelk-host: " << path << ": " << reader.stop();
    if (frames > 0) messages << "; the " << frames << " frames before it printed";
    messages << "\n";
    // A cut tail is what a power cut leaves: every whole frame was read.
    return reader.torn() ? 0 : 1;
  } catch (const host::CaptureError& e) {
    messages << "drelk-host: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace drelk_host
