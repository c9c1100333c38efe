// A delay line whose steps are too fine for its reach fills the most points
// a line keeps: it tells the host once, with the line, its reach and the
// step that would fit, and the run goes on answering fmi2OK (the line thins
// its older points from then on, which a ramp, read between its points,
// does not feel). The test unit's delay(u, 420 s) in Model Exchange, a point
// every 0.4 ms with u = t: 1,050,000 points within its reach.
#include <gtest/gtest.h>

#include <string>

#include "test_unit_fixture.h"

namespace {

// The most points a delay line keeps, as the units document it.
constexpr int kMostPoints = 1 << 20;

class DelayRingCap : public TestUnitFixture<> {};

TEST_F(DelayRingCap, SaidOnceAndTheRunGoesOn) {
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
    for (int i = 1; i <= steps; ++i) {
        const double t = 4e-4 * i, value = t;
        fmi2Boolean enter = fmi2False, terminate = fmi2False;
        notOk += api.fmi2SetTime(c, t) != fmi2OK;
        notOk += api.fmi2SetReal(c, &u, 1, &value) != fmi2OK;
        notOk += api.fmi2GetReal(c, &delayed, 1, &last) != fmi2OK;
        notOk += api.fmi2CompletedIntegratorStep(c, fmi2True, &enter, &terminate) != fmi2OK;
    }
    EXPECT_EQ(notOk, 0) << host.dump();
    EXPECT_NEAR(last, 4e-4 * steps - 420.0, 1e-9);
    int said = 0;
    for (const LogLine &line : host.lines) {
        if (line.message.find("the delay line 0 (delay(u, delayTime)) reads 420 s back") == std::string::npos)
            continue;
        ++said;
        EXPECT_EQ(line.status, fmi2Warning);
        EXPECT_NE(line.message.find("Steps (and output intervals) of 0.00089 s or more keep them exact."),
                  std::string::npos)
            << line.message;
    }
    EXPECT_EQ(said, 1) << host.dump();
}

}  // namespace
