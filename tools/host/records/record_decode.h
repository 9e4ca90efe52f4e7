// Prints the records of a cache or history file: back to back records of
// 119 bytes, each shown with its own stamp as its time and its data ID.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <ostream>
#include <string>

#include "record_view.h"

namespace drelk_host {

// Writes one record's text whole; returns why it could not, empty when it
// was written.
using TextOut = std::function<std::string(const std::string& text)>;

// How much of the input was records.
struct DecodeResult {
  std::size_t records = 0;    // whole records printed
  std::size_t left_over = 0;  // bytes after the last whole record
  std::string write_error;    // why the output took no more; empty when it took them all
};

// Prints every whole record of the input, in order, until the output fails.
DecodeResult decode_records(std::istream& in, PrintFormat format, const TextOut& out);

// Writes to descriptor `fd`, resuming short writes.
TextOut descriptor_out(int fd);

// Decodes the file at `path` onto descriptor `out_fd`; a file that cannot be
// read or that ends in part of a record, and an output that cannot be
// written (a full device, a closed descriptor), is said on `messages`.
// Returns the exit status: 0 when the file was whole records and all were
// written, else 1.
int decode_file(const std::string& path, PrintFormat format, int out_fd, std::ostream& messages);

}  // namespace drelk_host
