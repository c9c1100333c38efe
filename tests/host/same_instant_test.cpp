// Co-Simulation's communication points closer than a rounding are one.
#include <gtest/gtest.h>

#include <cmath>

#include "simulation.h"

namespace {

// A file row one rounding away from an output point is that point: a few
// units in the last place of the time, at any size of it, and never more.
TEST(SameInstant, TakesTimesARoundingApartAsOne) {
  const double grid = 3 * 0.1;  // 0.30000000000000004
  struct Case {
    double a, b;
    bool same;
  };
  const Case cases[] = {
      {0.3, grid, true},
      {std::nextafter(grid, 1.0), grid, true},
      {0.7, 7 * 0.1, true},
      {3e7, std::nextafter(std::nextafter(3e7, 4e7), 4e7), true},
      {31536000.0, 31536000.0 + 4 * std::ldexp(1.0, 24 - 52), true},  // 4 units in the last place
      {1.0, 1.0 + 4 * std::ldexp(1.0, -52), true},
      {1.0, 1.0 + 5 * std::ldexp(1.0, -52), false},
      {-2.0, std::nextafter(-2.0, 0.0), true},
      {0.3, 0.3 + 1e-15, false},
      {31536000.0, 31536000.0 + 1e-6, false},
      {0.0, 5e-324, false},
      {0.0, 0.0, true},
      {0.1, 0.2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vexsim::sameInstant(c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(vexsim::sameInstant(c.b, c.a), c.same) << c.b << " " << c.a;
  }
}

}  // namespace
