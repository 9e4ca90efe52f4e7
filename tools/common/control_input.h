// The input bytes of a control call, as every path that issues one (the
// command line, the site file, MQTT) reads them: one reading, so that the
// same words never name another register on another path.
#pragma once

#include <string>
#include <vector>

namespace drelk_common {

// Whether the device reads a control code's input as binary words (codes
// 206 and 210: an address, then values) rather than as text.
bool takes_words(int code);

// The input of a control of `code` from its written form. For the codes
// that take words, `text` is decimal words of 0 to 65535 apart by spaces,
// packed as 16-bit words in host order; for any other code the text is the
// input byte for byte. Throws std::invalid_argument with a lowercase
// message ("x is not a word from 0 to 65535") when the text is no such
// input.
std::string control_input(int code, const std::string& text);

// The input of a control of `code` given as words (MQTT's array form).
// The codes that take words need an address and a value; the other codes
// take the words as bytes, as the device reads binary input. Throws
// std::invalid_argument as control_input() does.
std::string control_words(int code, const std::vector<long long>& words);

}  // namespace drelk_common
