// The time CVODE integrates in, measured from the run's start, and the
// unit's time.
//
// Far from 0 (a start time in Unix seconds, 1.7e9 s) the unit's times are
// 2.4e-7 s apart: CVODE stepping in them would round every step and every
// restart to that spacing, and a run at a tight tolerance would end off by
// more than it, or with steps that move nothing ("t + h = t"). Measured from
// the start, CVODE's time is as fine as in a run from 0; the unit is told
// the start plus that time. From a start of 0 both are the same doubles.
#pragma once

namespace vexsim {

class RunClock {
 public:
  explicit RunClock(double startTime) : start_(startTime) {}

  // The unit's time at CVODE's time tau.
  double unitTime(double tau) const { return start_ + tau; }
  // CVODE's time at the unit's time t: exact where t lies between half the
  // start and twice it (the difference of two nearby doubles), and from 0.
  double solverTime(double t) const { return t - start_; }

 private:
  double start_;
};

}  // namespace vexsim
