// CVODE's clock, for the units' Co-Simulation integrator and vexsim's Model
// Exchange alike: the time CVODE integrates in, counted from a time of the
// unit, and the resolution of time, below which an interval is none CVODE
// can integrate.
//
// Far from 0 (a start time in Unix seconds, 1.7e9 s) the unit's times are
// 2.4e-7 s apart: CVODE stepping in them would round every step and every
// restart to that spacing, a run at a tight tolerance would end off by more
// than it or with steps that move nothing ("t + h = t"), and a master's
// step of a microsecond would be below what CVODE can integrate. Counted
// from the run's start (in the units' Co-Simulation, from a restored
// state's time after a restore), CVODE's time is as fine as in a run from
// 0; the unit is told the origin plus that time. From an origin of 0 both
// clocks are the same doubles.
#pragma once

#include <cmath>

// A time on CVODE's clock is `solver...`, the same instant on the unit's
// clock `unit...` (or the instance's plain `time`).
struct SolverClock {
    // The unit's time at which CVODE's time is 0.
    double origin;

    // The unit's time `unit` on CVODE's clock: exact where it lies between
    // half the origin and twice it (the difference of two nearby doubles),
    // and from an origin of 0.
    double solverTime(double unit) const { return unit - origin; }
    // The time `solver` of CVODE's clock on the unit's.
    double unitTime(double solver) const { return origin + solver; }
};

// The resolution of time at t, (|t| + 1) 2^-50: a few units in the last
// place of a large time, 8.9e-16 s near 0. An interval no longer than it is
// none CVODE can integrate; the units' Co-Simulation and vexsim's Model
// Exchange take such an interval as reached. On CVODE's clock t is the time
// since its origin.
inline double timeResolution(double t) { return (std::fabs(t) + 1) * 0x1p-50; }

// Whether the interval from `from` to `to` is within the resolution of time
// at `to`: none CVODE can integrate, so that `to` counts as reached from
// `from`. The one rule for the units' Co-Simulation and vexsim alike.
inline bool belowResolution(double from, double to) { return to - from <= timeResolution(to); }
