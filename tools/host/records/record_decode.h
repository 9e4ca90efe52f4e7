// Prints the records of a cache or history file: back to back records of
// 119 bytes, each shown with its own stamp as its time and its data ID.
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>

#include "record_view.h"

namespace drelk_host {

// How much of the input was records.
struct DecodeResult {
  std::size_t records = 0;    // whole records printed
  std::size_t left_over = 0;  // bytes after the last whole record
};

// Prints every whole record of the input, in order.
DecodeResult decode_records(std::istream& in, PrintFormat format, std::ostream& out);

// Decodes the file at `path`; a file that cannot be read or that ends in
// part of a record is said on `messages`. Returns the exit status: 0 when
// the file was whole records, else 1.
int decode_file(const std::string& path, PrintFormat format, std::ostream& out,
                std::ostream& messages);

}  // namespace drelk_host
