// CVODE's first step after a start or a restart, for the units'
// Co-Simulation integrator and vexsim's Model Exchange alike: bounded below
// by the resolution of time.
//
// CVODE estimates its first step from how fast the states move against their
// tolerances, with a floor that is a mean of its own lower and upper bounds;
// a state near 0 that moves fast after an event, at a tight tolerance, puts
// that floor below the spacing of the times far into a run (at 1e-8, from
// 2^23 s, day 97, on). CVODE then takes a step that moves the states but not
// the time, and warns that t + h = t, twice at every restart. Only the first
// step is bounded: from there on CVODE's own step control holds. Where the
// bounded step fails for want of a shorter one (dynamics faster than the
// time resolves there), the caller starts CVODE again at the same point and
// lets it take its own first step, as without the bound.
#pragma once

#include <cmath>

#include <cvode/cvode.h>

#include "linsol/solver_clock.h"

// The shortest first step at time t: one that moves the time by more than its
// rounding, half the resolution of time.
inline double firstStepFloor(double t) { return timeResolution(t) / 2; }

// Before a CVode call at CVODE's present time t: where CVODE has taken no
// step since its start (*first is set), its first step is bounded below by
// the floor. Returns a CVODE flag.
inline int boundFirstStep(void *cvodeMemory, double t, bool *first) {
    long steps = 0;
    const int flag = CVodeGetNumSteps(cvodeMemory, &steps);
    if (flag < 0) return flag;
    *first = steps == 0;
    return *first ? CVodeSetMinStep(cvodeMemory, firstStepFloor(t)) : CV_SUCCESS;
}

// After the first step: steps as short as CVODE needs (a failing right-hand
// side makes it retry ever shorter ones). Returns a CVODE flag.
inline int releaseFirstStep(void *cvodeMemory) { return CVodeSetMinStep(cvodeMemory, 0.0); }

// Whether the bounded first step failed for want of a shorter one: the
// error test or Newton's iteration failed there, or right-hand sides the
// model refused for the moment. Any other failure is the step's own.
inline bool failedAtTheFloor(int flag) {
    return flag == CV_ERR_FAILURE || flag == CV_CONV_FAILURE || flag == CV_REPTD_RHSFUNC_ERR;
}
