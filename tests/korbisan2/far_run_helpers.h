// What the tests of both units far from time 0 share: an instance started
// at a given time, its states, and the comparison of two runs' end states
// against what the interval moved them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "loaded_unit.h"
#include "vex/value_reference.h"

// Tight, so that two runs' differences are CVODE's error, far below what
// the interval moves the states.
constexpr double kFarTolerance = 1e-8;

inline std::vector<fmi2ValueReference> statesOf(const LoadedUnit &u) {
    std::vector<fmi2ValueReference> refs;
    for (size_t i = 0; i < u.states(); ++i) refs.push_back(encodeReference(KIND_STATE, static_cast<uint32_t>(i), LEVEL_STATE));
    return refs;
}

// Co-Simulation from `start` at kFarTolerance, ready to step.
inline void startAt(LoadedUnit &u, double start) {
    ASSERT_NE(u.c, nullptr);
    ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2True, kFarTolerance, start, fmi2False, 0), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
}

// Each state `reached` within `share` of what the interval moved it from
// `initial` to `expected` (a run that left the interval out is off by all
// of it), and within the tolerance of a state that hardly moves; at least
// `movedAtLeast` states must move by more than a hundred tolerances for the
// comparison to tell.
inline void expectEndsAlike(const std::vector<double> &initial, const std::vector<double> &expected,
                            const std::vector<double> &reached, double share, int movedAtLeast) {
    int moved = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const double change = std::fabs(expected[i] - initial[i]);
        const double tolerance = kFarTolerance * std::fmax(std::fabs(expected[i]), 1.0);
        if (change > 100 * tolerance) moved += 1;
        EXPECT_NEAR(reached[i], expected[i], share * change + tolerance)
            << "state " << i << ", which moved by " << expected[i] - initial[i];
    }
    EXPECT_GE(moved, movedAtLeast) << "the interval moves too little to tell";
}
