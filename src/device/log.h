// Diagnostics: plain lines, on standard output unless something else has
// been put in their place.
//
// Hosts' log parsers may rely on these lines, so their texts stay byte for
// byte, odd ones included ("here 1", "vintar:", "rvSize is "): a line
// reworded, merged or dropped would break such a parser silently.
#pragma once

#include <string_view>

namespace drelk_log {

// Where the plug-in's diagnostic lines go. Called on whichever thread writes
// the line, with the line's text without its end.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void line(std::string_view text) = 0;
};

// Puts `sink` in place (null: standard output again) and returns the sink
// it replaces, which lines already under way on other threads may still
// reach.
Sink* set_sink(Sink* sink);

// Writes one line through the sink in place.
void line(std::string_view text);

}  // namespace drelk_log
