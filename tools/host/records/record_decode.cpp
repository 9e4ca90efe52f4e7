#include "record_decode.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace drelk_host {

namespace {

PrintedRecord printed(const drelk_Data_t& record) {
  PrintedRecord r;
  r.record = record;
  r.data_id = record.data_id;
  r.time = stamp_time(record);
  return r;
}

}  // namespace

DecodeResult decode_records(std::istream& in, PrintFormat format, std::ostream& out) {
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
    if (format == PrintFormat::table && result.records > 0) out << '\n';
    out << render(format, printed(record));
    ++result.records;
  }
}

int decode_file(const std::string& path, PrintFormat format, std::ostream& out,
                std::ostream& messages) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    const DecodeResult result = decode_records(in, format, out);
    out.flush();
    if (!in.bad() && result.left_over == 0) return 0;
    if (!in.bad()) {
      messages << "drelk-host: " << path << ": " << result.left_over << " bytes left over after "
               << result.records << (result.records == 1 ? " whole record" : " whole records")
               << " of " << sizeof(drelk_Data_t) << " bytes\n";
      return 1;
    }
  }
  messages << "drelk-host: cannot read " << path << ": " << std::strerror(errno) << "\n";
  return 1;
}

}  // namespace drelk_host
