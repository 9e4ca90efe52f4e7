/*
 * Turns a control call's text or word list into its input bytes. Text for a code that takes words
 * is split at whitespace, parsed and handed to control_words, so both forms share one packing and
 * one check for an address and a value. Text for other codes passes through unchanged.
 */
#include "control_input.h"

#include <cctype>
#include <cstdint>
#include <sstream>
#include <stdexcept>

namespace drelk_common {

namespace {

constexpr long long kMaxWord = 65535;

// A decimal word of 0 to 65535, digits only: no sign, no space, no base.
bool parse_word(const std::string& text, long long& value) {
  if (text.empty()) return false;
  value = 0;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
    // Tested after each digit, so value never passes 655359 and a long run of digits cannot
    // overflow; leading zeros are accepted.
    if (value > kMaxWord) return false;
  }
  return true;
}

std::string not_a_word(const std::string& word) {
  return word + " is not a word from 0 to 65535";
}

std::string packed(const std::vector<long long>& words) {
  std::string bytes;
  bytes.reserve(words.size() * 2);
  for (const long long word : words) {
    // Refused before the cast, which would wrap 65536 to 0 and -1 to 65535.
    if (word < 0 || word > kMaxWord) throw std::invalid_argument(not_a_word(std::to_string(word)));
    const uint16_t w = static_cast<uint16_t>(word);
    bytes.append(reinterpret_cast<const char*>(&w), sizeof w);
  }
  return bytes;
}

// The device reads an address and a value whatever the length says.
void check_address_and_value(int code, const std::vector<long long>& words) {
  if (takes_words(code) && words.size() < 2) {
    throw std::invalid_argument("code " + std::to_string(code) +
                                " needs an address and at least one value");
  }
}

}  // namespace

bool takes_words(int code) {
  return code == 206 || code == 210;
}

std::string control_input(int code, const std::string& text) {
  if (!takes_words(code)) return text;
  std::vector<long long> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    long long v = 0;
    if (!parse_word(word, v)) throw std::invalid_argument(not_a_word(word));
    words.push_back(v);
  }
  return control_words(code, words);
}

std::string control_words(int code, const std::vector<long long>& words) {
  const std::string bytes = packed(words);
  // Comes after packing, so an out-of-range word is reported ahead of a missing value.
  check_address_and_value(code, words);
  return bytes;
}

}  // namespace drelk_common
