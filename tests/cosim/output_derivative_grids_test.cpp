// Co-Simulation output derivatives of the Vantrel unit over the grids masters
// make: steps of 0.1 ms to 40 ms, a master that adds its step to its time and
// one that multiplies it, from 0 and from 1.7e9 s, over the ramps' starts and
// ends (time events). A grid's step ends wherever its rounding puts it around
// an event: on it, ulps past it, or a sliver of a few ulps more (0.8 ms steps
// added from 0 end 3.2e-15 s past 0.4 s), over which the outputs have not
// moved in their own precision since the event. At every step the answer is
// fmi2OK, not 0 for an output that moved over the step, and not beyond twice
// the largest backward difference of the run; over a step with no event
// inside, it is the quotient over that step.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "host_callbacks.h"
#include "unit_loader.h"
#include "vantrel_unit_fixture.h"
#include "value_references.h"

namespace {

// The speed ramp's start and the valve ramp's (parameters), from the run's
// start; each ramp lasts 0.1 s.
constexpr unsigned kSpeedRampStart = 34, kValveRampStart = 38;
constexpr double kSpeedAfter = 0.4, kValveAfter = 0.9, kRampDuration = 0.1;

// The sanitizer build, where the whole table takes half a minute, runs
// every fourth step size (0.8 ms among them) to the speed ramp's start.
#ifdef GRIDS_SUBSET
constexpr int kStepSizeStride = 4;
constexpr size_t kEventsCrossed = 1;
#else
constexpr int kStepSizeStride = 1;
constexpr size_t kEventsCrossed = 4;
#endif

struct Master {
    const char *name;
    double start;
    bool multiplies;   // its points are start + k h, else its time plus h
};

void PrintTo(const Master &m, std::ostream *os) { *os << m.name; }

class OutputDerivativeGrids : public VantrelUnitFixture<::testing::TestWithParam<Master>> {};

constexpr size_t kOutputs = 3;
using Outputs = std::array<double, kOutputs>;

// One step of a run: the outputs' backward difference over it and the
// derivatives the unit answered at its end.
struct Step {
    double end;
    bool eventInside;   // a ramp's start or end lies strictly inside the step
    Outputs quotient, derivative;
    fmi2Status status;
};

// What is wrong with a run's derivatives ("" when nothing is).
std::string faultsOf(const std::vector<Step> &steps) {
    Outputs largest{};
    for (const Step &s : steps)
        for (size_t i = 0; i < kOutputs; ++i) largest[i] = std::fmax(largest[i], std::fabs(s.quotient[i]));
    char line[200];
    for (const Step &s : steps) {
        if (s.status != fmi2OK) {
            std::snprintf(line, sizeof line, "status %d at t = %.17g", s.status, s.end);
            return line;
        }
        for (size_t i = 0; i < kOutputs; ++i) {
            const bool zeroForAMove = s.derivative[i] == 0 && s.quotient[i] != 0;
            const bool offTheStep =
                !s.eventInside && !(std::fabs(s.derivative[i] - s.quotient[i]) <= 1e-12 * std::fabs(s.quotient[i]));
            if (zeroForAMove || offTheStep || !(std::fabs(s.derivative[i]) <= 2 * largest[i])) {
                std::snprintf(line, sizeof line, "output %zu at t = %.17g: %.6g where the step's quotient is %.6g",
                              i, s.end, s.derivative[i], s.quotient[i]);
                return line;
            }
        }
    }
    return "";
}

TEST_P(OutputDerivativeGrids, FollowTheOutputsOverEveryStep) {
    const Master &m = GetParam();
    const std::array<fmi2ValueReference, kOutputs> vr = {outputReference(0), outputReference(1), outputReference(2)};
    const std::array<fmi2Integer, kOutputs> order = {1, 1, 1};
    const std::array<fmi2ValueReference, 2> ramps = {parameterReference(kSpeedRampStart),
                                                     parameterReference(kValveRampStart)};
    const std::array<double, 2> rampStarts = {m.start + kSpeedAfter, m.start + kValveAfter};
    const std::array<double, 4> events = {rampStarts[0], rampStarts[0] + kRampDuration, rampStarts[1],
                                          rampStarts[1] + kRampDuration};
    int grids = 0;
    std::vector<std::string> faults;
    std::vector<Step> steps;
    for (int tenths = kStepSizeStride; tenths <= 400; tenths += kStepSizeStride) {
        const double h = tenths / 10000.0;
        c = api.fmi2Instantiate("vantrel", fmi2CoSimulation, guid.c_str(), nullptr, host.callbacks(), 0, 0);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(api.fmi2SetReal(c, ramps.data(), ramps.size(), rampStarts.data()), fmi2OK);
        ASSERT_EQ(api.fmi2SetupExperiment(c, 1, 1e-6, m.start, 0, 0), fmi2OK);
        ASSERT_EQ(api.fmi2EnterInitializationMode(c), fmi2OK);
        ASSERT_EQ(api.fmi2ExitInitializationMode(c), fmi2OK);
        Outputs before{}, after{};
        ASSERT_EQ(api.fmi2GetReal(c, vr.data(), vr.size(), before.data()), fmi2OK);
        steps.clear();
        double t = m.start, unitTime = m.start;
        // The run ends one step after the one that reaches the last event
        // it crosses.
        int stepsPastEvents = 0;
        for (long k = 0; stepsPastEvents < 2; ++k, before = after) {
            const double tc = m.multiplies ? m.start + k * h : t;
            ASSERT_EQ(api.fmi2DoStep(c, tc, h, fmi2True), fmi2OK) << m.name << " h = " << h << host.dump();
            t = tc + h;
            double end = 0;
            ASSERT_EQ(api.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &end), fmi2OK);
            ASSERT_EQ(api.fmi2GetReal(c, vr.data(), vr.size(), after.data()), fmi2OK);
            Step s{end, false, {}, {}, fmi2Error};
            for (double e : events) s.eventInside |= unitTime < e && e < end;
            for (size_t i = 0; i < kOutputs; ++i) s.quotient[i] = (after[i] - before[i]) / (end - unitTime);
            s.status = api.fmi2GetRealOutputDerivatives(c, vr.data(), vr.size(), order.data(), s.derivative.data());
            steps.push_back(s);
            unitTime = end;
            stepsPastEvents += end >= events[kEventsCrossed - 1];
        }
        api.fmi2FreeInstance(c);
        c = nullptr;
        host.clear();
        ++grids;
        const std::string fault = faultsOf(steps);
        if (!fault.empty()) faults.push_back("h = " + std::to_string(h) + ": " + fault);
    }
    EXPECT_EQ(grids, 400 / kStepSizeStride);
    std::string all;
    for (const std::string &f : faults) all += "\n  " + f;
    EXPECT_TRUE(faults.empty()) << faults.size() << " grids of " << m.name << ":" << all;
}

INSTANTIATE_TEST_SUITE_P(Masters, OutputDerivativeGrids,
                         ::testing::Values(Master{"adds_from_0", 0, false}, Master{"multiplies_from_0", 0, true},
                                           Master{"adds_from_1_7e9", 1.7e9, false},
                                           Master{"multiplies_from_1_7e9", 1.7e9, true}),
                         [](const ::testing::TestParamInfo<Master> &info) { return std::string(info.param.name); });

} // namespace
