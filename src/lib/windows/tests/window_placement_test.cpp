// The first window on screens smaller than it: laptop panels at 100 % and full HD at 150 %.
#include "lib/windows/window_placement.h"

#include <gtest/gtest.h>

namespace corvantis::shell {
namespace {

struct Rect {
  LONG left, top, right, bottom;
  bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << r.left << "," << r.top << " " << r.right - r.left << "x" << r.bottom - r.top;
}
Rect rect(const RECT& r) {
  return {r.left, r.top, r.right, r.bottom};
}

TEST(WindowPlacement, KeepsTheWindowInsideTheWorkArea) {
  // Outer sizes of a 1040x780 client area (and the 620x560 minimum) with the usual frame.
  const SIZE at100{1056, 819}, min100{636, 599};
  const SIZE at150{1584, 1229}, min150{954, 899};
  struct Case {
    const char* what;
    POINT placed;
    SIZE wanted, minimum;
    RECT work;
    Rect expected;
  };
  const Case cases[] = {
      {"fits: left where the system put it",
       {100, 50},
       at100,
       min100,
       {0, 0, 1920, 1040},
       {100, 50, 1156, 869}},
      {"1366x768 at 100 %: shorter, moved up",
       {26, 26},
       at100,
       min100,
       {0, 0, 1366, 728},
       {26, 0, 1082, 728}},
      {"1920x1080 at 150 %: shorter, moved up",
       {200, 120},
       at150,
       min150,
       {0, 0, 1920, 1040},
       {200, 0, 1784, 1040}},
      {"placed past the right edge: moved back",
       {1000, 10},
       at100,
       min100,
       {0, 0, 1366, 728},
       {310, 0, 1366, 728}},
      {"a second monitor left of the first",
       {-1800, 100},
       at100,
       min100,
       {-1920, 0, 0, 1040},
       {-1800, 100, -744, 919}},
      {"smaller than the minimum: the minimum wins",
       {0, 0},
       at100,
       min100,
       {0, 0, 800, 560},
       {0, 0, 800, 599}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rect(fit_to_work_area(c.placed, c.wanted, c.minimum, c.work)), c.expected);
  }
}

}  // namespace
}  // namespace corvantis::shell
