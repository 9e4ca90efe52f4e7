// How the host program shows what a control call returned.
#pragma once

#include <string>
#include <vector>

namespace drelk_host {

// "returned 0, 5 bytes: null" for a call that returned `ret` and reported
// `reported` bytes in `out`. Only bytes the call reports and that fit in the
// buffer are shown, none when it failed (a negative return): text when they
// read as UTF-8 text, else hex (and the number, when they are four).
std::string control_result_text(int ret, const std::vector<unsigned char>& out, int reported);

}  // namespace drelk_host
