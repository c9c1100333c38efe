// A heat-pump state set to a value from which every right-hand side fails a
// little later: the integrator shrinks its step below the resolution of time
// and stops moving. The Co-Simulation step ends with fmi2Error and says
// where it got stuck instead of never returning; in Model Exchange the host
// integrates, and each call the unit gets answers at once. (On a unit without
// the guard the Co-Simulation case does not fail: it hangs until the test's
// time limit.)
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "loaded_unit.h"

namespace {

struct DamagedState {
    const char *name;
    fmi2ValueReference state;
};

void PrintTo(const DamagedState &k, std::ostream *os) { *os << k.name; }

const DamagedState kDamagedStates[] = {
    {"SinkPumpFilter", korbisan2::heatPumpSystem_pumSin_filter_x_2},
    {"SourcePumpFilter", korbisan2::heatPumpSystem_pumSou_filter_x_2},
};

// Five steps of 60 s at an outdoor temperature of 268.15 K.
void runFiveMinutes(LoadedUnit &u) {
    const fmi2ValueReference outdoor = korbisan2::TDryBul;
    const double cold = 268.15;
    ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &outdoor, 1, &cold), fmi2OK);
    u.start(fmi2CoSimulation);
    for (int k = 0; k < 5; ++k) ASSERT_EQ(u.fmi.fmi2DoStep(u.c, 60.0 * k, 60, fmi2True), fmi2OK) << u.host.dump();
}

class StuckStep : public ::testing::TestWithParam<DamagedState> {};

TEST_P(StuckStep, EndsWithAnErrorThatSaysWhere) {
    LoadedUnit u("Korbisan2", fmi2CoSimulation);
    ASSERT_NE(u.c, nullptr);
    runFiveMinutes(u);
    const double damaged = -1.0;
    ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &GetParam().state, 1, &damaged), fmi2OK);
    u.host.clear();
    EXPECT_EQ(u.fmi.fmi2DoStep(u.c, 300, 60, fmi2True), fmi2Error);
    // Stuck inside the step, after the first failing right-hand sides.
    const std::vector<std::string> stuck = u.host.startingWith("CVode makes no progress at t = 30");
    ASSERT_EQ(stuck.size(), 1u) << u.host.dump();
    EXPECT_NE(stuck[0].find(" steps in a row did not move the time by more than "), std::string::npos) << stuck[0];
    EXPECT_TRUE(u.host.has("fmi2DoStep: integration_step failed", fmi2Error)) << u.host.dump();
}

INSTANTIATE_TEST_SUITE_P(Korbisan2, StuckStep, ::testing::ValuesIn(kDamagedStates),
                         [](const auto &info) { return std::string(info.param.name); });

// Model Exchange: the host's integrator takes the steps. Explicit Euler from
// the damaged state reaches the point where the right-hand side fails within
// a few seconds; the unit answers fmi2Discard there, and the host can go
// back to the states before and evaluate again.
TEST(StuckStepModelExchange, DerivativesAnswerDiscardAndTheHostCanGoBack) {
    LoadedUnit u("Korbisan2", fmi2ModelExchange);
    ASSERT_NE(u.c, nullptr);
    const fmi2ValueReference outdoor = korbisan2::TDryBul;
    const double cold = 268.15;
    ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &outdoor, 1, &cold), fmi2OK);
    u.start(fmi2ModelExchange);
    const double damaged = -1.0;
    ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &kDamagedStates[0].state, 1, &damaged), fmi2OK);
    const size_t n = u.states();
    std::vector<double> x(n), before(n), dx(n);
    const double h = 0.01;
    double t = 0;
    fmi2Status status = fmi2OK;
    while (t < 10) {
        ASSERT_EQ(u.fmi.fmi2GetContinuousStates(u.c, x.data(), n), fmi2OK);
        status = u.fmi.fmi2GetDerivatives(u.c, dx.data(), n);
        if (status != fmi2OK) break;
        before = x;
        for (size_t i = 0; i < n; ++i) x[i] += h * dx[i];
        t += h;
        ASSERT_EQ(u.fmi.fmi2SetTime(u.c, t), fmi2OK);
        ASSERT_EQ(u.fmi.fmi2SetContinuousStates(u.c, x.data(), n), fmi2OK);
    }
    EXPECT_EQ(status, fmi2Discard) << "t = " << t;
    EXPECT_TRUE(u.host.has("fmi2GetDerivatives: dsblock_ failed, QiErr = 1", fmi2Error)) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2SetTime(u.c, t - h), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2SetContinuousStates(u.c, before.data(), n), fmi2OK);
    EXPECT_EQ(u.fmi.fmi2GetDerivatives(u.c, dx.data(), n), fmi2OK) << u.host.dump();
}

// Far into a run at a tight tolerance, CVODE's own estimate of its first
// step after an event (a state near 0 moving fast) lies below the spacing of
// the times on its clock, which counts from the run's start: it would take a
// step that moves the states but not the time, and warn "t + h = t" twice at
// every restart (a year at 1e-8 wrote some 9,000 of them from day 97, 2^23
// s, on). The first step moves the time. A run from 0 taken to 2^24 s in
// one step of warm weather (the heat pump off: a few long CVODE steps), then
// a cold day, with the heat pump switching on and off.
TEST(FirstStepAfterAnEvent, MovesTheTimeFarIntoARun) {
    LoadedUnit u("Korbisan2", fmi2CoSimulation);
    ASSERT_NE(u.c, nullptr);
    const double start = 16777216;   // 2^24 s, day 194
    ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2True, 1e-8, 0, fmi2False, 0), fmi2OK);
    const fmi2ValueReference outdoor = korbisan2::TDryBul;
    const double warm = 303.15, cold = 268.15;
    ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &outdoor, 1, &warm), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2DoStep(u.c, 0, start, fmi2True), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &outdoor, 1, &cold), fmi2OK);
    double lowest = HUGE_VAL, highest = -HUGE_VAL;
    for (int k = 0; k < 144; ++k) {
        ASSERT_EQ(u.fmi.fmi2DoStep(u.c, start + 600.0 * k, 600, fmi2True), fmi2OK) << u.host.dump();
        const double pel = u.get(korbisan2::Pel);
        lowest = std::fmin(lowest, pel);
        highest = std::fmax(highest, pel);
    }
    ASSERT_EQ(lowest, 0) << "the heat pump must switch for the restarts to happen";
    ASSERT_GT(highest, 1000);
    EXPECT_FALSE(u.host.contains("t + h = t")) << u.host.firstContaining("t + h = t");
}

}  // namespace
