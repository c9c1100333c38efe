// Both units in Co-Simulation far from time 0, stepped by a master whose
// communication step is a few units in the last place of the time (3e8 s,
// 1.7e9 s: a time in Unix seconds, where the doubles are 6e-8 and 2.4e-7 s
// apart). Each such step is integrated (CVODE's clock counts from the run's
// start): the states at the end are those of the same interval stepped in
// ten steps.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "far_run_helpers.h"

namespace {

struct UlpCase {
    const char *unit;
    double start;
    double interval;
    int ulps;   // units in the last place a step; 0: one step of one ulp, then the rest at once
};

void PrintTo(const UlpCase &k, std::ostream *os) { *os << k.unit << " from " << k.start << ", " << k.ulps << " ulps"; }

double lastSuccessfulTime(LoadedUnit &u) {
    double t = NAN;
    EXPECT_EQ(u.fmi.fmi2GetRealStatus(u.c, fmi2LastSuccessfulTime, &t), fmi2OK) << u.host.dump();
    return t;
}

// Steps from the unit's time up to `end`, each of `h` or what is left; each
// answers fmi2OK and ends at the master's point.
void stepTo(LoadedUnit &u, double end, double h) {
    for (double t = lastSuccessfulTime(u); t < end;) {
        const double step = std::fmin(h, end - t);
        ASSERT_EQ(u.fmi.fmi2DoStep(u.c, t, step, fmi2True), fmi2OK) << u.host.dump();
        t += step;
        ASSERT_EQ(lastSuccessfulTime(u), t);
    }
}

class StepsBelowResolution : public ::testing::TestWithParam<UlpCase> {};

TEST_P(StepsBelowResolution, AreIntegratedTogether) {
    const UlpCase &k = GetParam();
    const double end = k.start + k.interval;
    const double ulp = std::nextafter(k.start, HUGE_VAL) - k.start;

    LoadedUnit reference(k.unit, fmi2CoSimulation, fmi2False);
    startAt(reference, k.start);
    const std::vector<fmi2ValueReference> states = statesOf(reference);
    const std::vector<double> initial = reference.get(states);
    stepTo(reference, end, k.interval / 10);
    const std::vector<double> expected = reference.get(states);

    LoadedUnit u(k.unit, fmi2CoSimulation, fmi2False);
    startAt(u, k.start);
    if (k.ulps == 0) {
        // One step alone is integrated: CVODE's clock counts from the run's
        // start, where an ulp of the time is an interval like any.
        stepTo(u, k.start + ulp, ulp);
        EXPECT_NE(u.get(states), initial);
        stepTo(u, end, k.interval);
    } else {
        stepTo(u, end, k.ulps * ulp);
    }
    if (HasFatalFailure()) return;
    const std::vector<double> reached = u.get(states);

    // The model's time far from 0 is rounded, each differently in the two
    // runs: a thousandth of the change covers that.
    expectEndsAlike(initial, expected, reached, 1e-3, 3);
}

std::string caseName(const ::testing::TestParamInfo<UlpCase> &info) {
    const UlpCase &k = info.param;
    return std::string(k.unit) + (k.start > 1e9 ? "_UnixSeconds_" : "_Years_") +
           (k.ulps == 0 ? std::string("OneUlpThenTheRest") : std::to_string(k.ulps) + "Ulps");
}

INSTANTIATE_TEST_SUITE_P(BothUnits, StepsBelowResolution,
                         ::testing::Values(UlpCase{"Korbisan2", 3e8, 1e-3, 1}, UlpCase{"Korbisan2", 3e8, 1e-3, 0},
                                           UlpCase{"Vantrel", 1.7e9, 1e-2, 1}, UlpCase{"Vantrel", 1.7e9, 1e-2, 3},
                                           UlpCase{"Vantrel", 1.7e9, 1e-2, 0}),
                         caseName);

} // namespace
