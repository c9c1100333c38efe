// The point (time, inputs, states) a Model Exchange unit was last given in
// continuous-time mode, so that the host does not set again what the unit
// already has: CVODE's Newton iterations evaluate at one time with new
// states, and the point a step ends on is the one at which the event
// indicators were evaluated last.
#pragma once

#include <cstddef>
#include <vector>

namespace vexsim {

class GivenPoint {
 public:
  // What must be set for the point: the time with the inputs (which follow
  // from the time and from whether their left limits are taken), the states.
  struct Needs {
    bool time = true;
    bool states = true;
  };

  // Compared bit for bit: a state of -0.0 is set where 0.0 was given.
  Needs needs(double t, bool leftLimit, const double* y, size_t n) const;
  // The unit took the whole point.
  void given(double t, bool leftLimit, const double* y, size_t n);
  // Anything else may have changed the unit's time, inputs or states (an
  // event, a value it refused, a call that failed part-way).
  void forget() { known_ = false; }

 private:
  bool known_ = false;
  double time_ = 0;
  bool leftLimit_ = false;
  std::vector<double> states_;
};

}  // namespace vexsim
