// CVODE's clock, counted from the run's start (or a restored state's time),
// and the unit's time: the one conversion of the units' Co-Simulation and
// vexsim's Model Exchange.
#include <gtest/gtest.h>

#include <cmath>

#include "linsol/solver_clock.h"

namespace {

// From an origin of 0 both clocks are the same doubles, so that runs from 0
// are what they were when CVODE counted in the unit's time.
TEST(SolverClock, FromZeroIsTheUnitsTime) {
    const SolverClock clock{0.0};
    for (double t : {0.0, 5e-324, 1e-300, 0.1, 3 * 0.1, 86400.0, 31532400.0, 1.7e9, std::nextafter(1.0, 2.0)}) {
        EXPECT_EQ(clock.solverTime(t), t);
        EXPECT_EQ(clock.unitTime(t), t);
    }
}

// Far from 0 the grid's own times (start + k * interval, rounded to the
// unit's doubles) go to CVODE and back unchanged: a row or an event CVODE
// stopped at is written at the time it was asked for.
TEST(SolverClock, FarFromZeroKeepsTheGridsTimes) {
    for (double start : {1e8, 3e8, 1.7e9, -1.7e9}) {
        SCOPED_TRACE(start);
        const SolverClock clock{start};
        EXPECT_EQ(clock.solverTime(start), 0.0);
        for (long long k = 1; k <= 100000; k *= 7) {
            const double t = start + static_cast<double>(k) * 1e-5;
            EXPECT_EQ(clock.unitTime(clock.solverTime(t)), t) << k;
        }
    }
}

}  // namespace
