#include "record_decode.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "write_all.h"

namespace drelk_host {

namespace {

PrintedRecord printed(const drelk_Data_t& record) {
  PrintedRecord r;
  r.record = record;
  r.data_id = record.data_id;
  r.time = stamp_time(record);
  return r;
}

std::string records_text(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " whole record" : " whole records");
}

}  // namespace

DecodeResult decode_records(std::istream& in, PrintFormat format, const TextOut& out) {
  DecodeResult result;
  drelk_Data_t record;
  char* bytes = reinterpret_cast<char*>(&record);
  for (;;) {
    in.read(bytes, sizeof record);
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got < sizeof record) {
      result.left_over = got;
      return result;
    }
    // Table blocks are set apart by an empty line; JSON lines stand alone.
    const char* gap = format == PrintFormat::table && result.records > 0 ? "\n" : "";
    result.write_error = out(gap + render(format, printed(record)));
    // An output that takes nothing more ends the decoding: an endless input
    // (/dev/zero) must not be read on for nothing.
    if (!result.write_error.empty()) return result;
    ++result.records;
  }
}

TextOut descriptor_out(int fd) {
  return [fd](const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    return host::write_all(fd, bytes, text.size()) ? std::string() : std::strerror(errno);
  };
}

int decode_file(const std::string& path, PrintFormat format, int out_fd, std::ostream& messages) {
  // A closed standard output is told before the file is opened, which would
  // otherwise take its number.
  if (::fcntl(out_fd, F_GETFL) < 0) {
    messages << "drelk-host: cannot write the records: " << std::strerror(errno) << "\n";
    return 1;
  }
  std::ifstream in(path, std::ios::binary);
  if (in) {
    const DecodeResult result = decode_records(in, format, descriptor_out(out_fd));
    if (!result.write_error.empty()) {
      messages << "drelk-host: cannot write the records: " << result.write_error << " (after "
               << records_text(result.records) << ")\n";
      return 1;
    }
    if (!in.bad() && result.left_over == 0) return 0;
    if (!in.bad()) {
      messages << "drelk-host: " << path << ": " << result.left_over << " bytes left over after "
               << records_text(result.records) << " of " << sizeof(drelk_Data_t) << " bytes\n";
      return 1;
    }
  }
  messages << "drelk-host: cannot read " << path << ": " << std::strerror(errno) << "\n";
  return 1;
}

}  // namespace drelk_host
