/*
 * Remembers the point last handed to the unit and reports, by byte comparison, whether a new
 * point's time or states differ.
 */
#include "given_point.h"

#include <cstring>

namespace vexsim {

GivenPoint::Needs GivenPoint::needs(double t, bool leftLimit, const double* y, size_t n) const {
  Needs needs;
  // memcmp also lets a NaN time match itself, where == never would.
  if (!known_ || std::memcmp(&t, &time_, sizeof t) != 0 || leftLimit != leftLimit_) return needs;
  needs.time = false;
  // A different state count forces the states to be set.
  needs.states = n != states_.size() || (n > 0 && std::memcmp(y, states_.data(), n * sizeof *y) != 0);
  return needs;
}

void GivenPoint::given(double t, bool leftLimit, const double* y, size_t n) {
  known_ = true;
  time_ = t;
  leftLimit_ = leftLimit;
  states_.assign(y, y + n);
}

}  // namespace vexsim
