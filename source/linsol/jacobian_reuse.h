// How long a CVODE Jacobian serves, for the units' Co-Simulation integrator
// and vexsim's Model Exchange alike: both renew it every
// kStepsBetweenJacobians steps and hand the last one to the first step after
// a restart while it is younger than that.
#pragma once

// CVODE's default is 51: in Korbisan2's runs a Jacobian serves longer (CVODE
// renews it anyway when Newton's iteration fails), and 200 saves a third of
// them for a few more iterations.
constexpr long kStepsBetweenJacobians = 200;

// A Jacobian computed at step computedAt may be handed on at a restart at
// step now: CVODE counts its age from the restart, so one handed on is older
// by the steps between, with a step to spare.
inline bool keptJacobianYoungEnough(long computedAt, long now) {
    return now - computedAt < kStepsBetweenJacobians - 1;
}
