// A delay line whose steps are too fine for its reach fills the most points
// a line keeps. A ramp merges into few points within the tolerance, and the
// host hears nothing; an input no straight line follows has the line thin
// its older points: it tells the host once, with the line, its reach and
// the step that would fit, and the run goes on answering fmi2OK. The test
// unit's delay(u, 420 s) in Model Exchange, a point every 0.4 ms:
// 1,050,000 points within its reach.
#include <gtest/gtest.h>

#include <string>

#include "rough_values.h"
#include "test_unit_fixture.h"

namespace {

// The most points a delay line keeps, as the units document it.
constexpr int kMostPoints = 1 << 20;

// The input at step i: a ramp, or a ramp with a value of its own at
// every point (up to 1 off it, far beyond the tolerance's band).
double input(int i, bool rough) {
    const double t = 4e-4 * i;
    return rough ? t + roughValue(i) / 1000.0 : t;
}

struct CapCase {
    const char *name;
    bool rough;
    int said;   // notes of the line
};

class DelayRingCap : public TestUnitFixture<>, public ::testing::WithParamInterface<CapCase> {};

TEST_P(DelayRingCap, SaidOnceWhereItThinsAndTheRunGoesOn) {
    const CapCase &k = GetParam();
    c = api.fmi2Instantiate("unit", fmi2ModelExchange, "{test-model-A}", nullptr, host.callbacks(), 0, 1);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(api.fmi2SetupExperiment(c, 0, 0, 0.0, 0, 0.0), fmi2OK);
    ASSERT_EQ(api.fmi2EnterInitializationMode(c), fmi2OK);
    set(TM_VR_DP(TM_DELAY_TIME), 420.0);
    set(TM_VR_U(0), 0.0);
    ASSERT_EQ(api.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
    fmi2EventInfo info{};
    do ASSERT_EQ(api.fmi2NewDiscreteStates(c, &info), fmi2OK);
    while (info.newDiscreteStatesNeeded);
    ASSERT_EQ(api.fmi2EnterContinuousTimeMode(c), fmi2OK);

    const int steps = 1100000;
    static_assert(420.0 / 4e-4 > kMostPoints);
    const fmi2ValueReference u = TM_VR_U(0), delayed = TM_VR_W(TM_W_DELAYED);
    int notOk = 0;
    double last = 0;
    // A state from before the line filled: the run restored to it fills the
    // line and thins it again, and says nothing more.
    const int saveAt = 1040000;
    fmi2FMUstate beforeFull = nullptr;
    const auto stepTo = [&](int from, int to) {
        for (int i = from; i <= to; ++i) {
            const double t = 4e-4 * i, value = input(i, k.rough);
            fmi2Boolean enter = fmi2False, terminate = fmi2False;
            notOk += api.fmi2SetTime(c, t) != fmi2OK;
            notOk += api.fmi2SetReal(c, &u, 1, &value) != fmi2OK;
            notOk += api.fmi2GetReal(c, &delayed, 1, &last) != fmi2OK;
            notOk += api.fmi2CompletedIntegratorStep(c, fmi2True, &enter, &terminate) != fmi2OK;
        }
    };
    stepTo(1, saveAt);
    ASSERT_EQ(api.fmi2GetFMUstate(c, &beforeFull), fmi2OK) << host.dump();
    stepTo(saveAt + 1, steps);
    ASSERT_EQ(api.fmi2SetFMUstate(c, beforeFull), fmi2OK) << host.dump();
    stepTo(saveAt + 1, steps);
    ASSERT_EQ(api.fmi2FreeFMUstate(c, &beforeFull), fmi2OK);
    EXPECT_EQ(notOk, 0) << host.dump();
    // The read lands on a point of the run 420 s back (merged within the
    // tolerance's band where the input is a ramp, 1e-5 of it).
    EXPECT_NEAR(last, input(steps - 1050000, k.rough), k.rough ? 1.0 : 1e-5 * (4e-4 * steps));
    int said = 0;
    for (const LogLine &line : host.lines) {
        if (line.message.find("the delay line 0 (delay(u, delayTime)) reads 420 s back") == std::string::npos)
            continue;
        ++said;
        EXPECT_EQ(line.status, fmi2Warning);
        // A point a step: 1,050,000 points within reach where 80 % of the
        // most fit, at steps about 1.25 times as long (as dense as the
        // line's newer half holds them).
        EXPECT_NE(line.message.find("Steps (and output intervals) of 0.000501"), std::string::npos) << line.message;
    }
    EXPECT_EQ(said, k.said) << host.dump();
}

INSTANTIATE_TEST_SUITE_P(Cases, DelayRingCap,
                         ::testing::Values(CapCase{"ramp", false, 0}, CapCase{"rough_input", true, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
