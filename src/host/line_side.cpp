#include "line_side.h"

namespace host {

LineSide::~LineSide() = default;

}  // namespace host
