#include "lib/windows/window_placement.h"

#include <algorithm>

namespace corvantis::shell {

namespace {

// One axis: the length and start of a span placed at `start` inside [low, high).
void fit_span(LONG& start, LONG& length, LONG wanted, LONG minimum, LONG low, LONG high) {
  length = std::max(minimum, std::min(wanted, high - low));
  start = std::max(low, std::min(start, high - length));
}

}  // namespace

RECT fit_to_work_area(POINT placed, SIZE wanted, SIZE minimum, const RECT& work) {
  LONG x = placed.x, y = placed.y, width = 0, height = 0;
  fit_span(x, width, wanted.cx, minimum.cx, work.left, work.right);
  fit_span(y, height, wanted.cy, minimum.cy, work.top, work.bottom);
  return {x, y, x + width, y + height};
}

}  // namespace corvantis::shell
