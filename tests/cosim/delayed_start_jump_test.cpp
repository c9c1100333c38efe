// A Co-Simulation host that changes an input after the initialisation,
// before the first step, makes it jump at the start time: the test unit's
// W[TM_W_DELAYED] = delay(u, T) is the value of the initialisation up to
// start + T and the new one after it, with no value in between; also where
// the host reads a value (and so has the model evaluated with the new input)
// before the first step.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "test_unit_fixture.h"

namespace {

constexpr double kDelay = 10.0;
constexpr double kBefore = 0.0, kAfter = 1.0;

class DelayedStartJump : public TestUnitFixture<::testing::TestWithParam<bool>> {};

TEST_P(DelayedStartJump, StepOfTheInputAtTheStartIsDelayedAsAStep) {
    const bool readBeforeTheFirstStep = GetParam();
    c = api.fmi2Instantiate("unit", fmi2CoSimulation, "{test-model-A}", nullptr, host.callbacks(), 0, 1);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(api.fmi2SetupExperiment(c, 1, 1e-6, 0.0, 0, 0.0), fmi2OK);
    ASSERT_EQ(api.fmi2EnterInitializationMode(c), fmi2OK);
    set(TM_VR_DP(TM_DELAY_TIME), kDelay);
    set(TM_VR_U(0), kBefore);
    ASSERT_EQ(api.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
    set(TM_VR_U(0), kAfter);
    if (readBeforeTheFirstStep) {
        EXPECT_EQ(get(TM_VR_W(TM_W_DELAYED)), kBefore);
    }
    const double h = 0.25;
    for (double t = 0; t < 15.0; t += h) {
        ASSERT_EQ(api.fmi2DoStep(c, t, h, 1), fmi2OK) << host.dump();
        const double now = t + h;
        EXPECT_EQ(get(TM_VR_W(TM_W_DELAYED)), now <= kDelay ? kBefore : kAfter) << "t = " << now;
    }
}

INSTANTIATE_TEST_SUITE_P(Host, DelayedStartJump, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "ReadsBeforeTheFirstStep" : "StepsAtOnce";
                         });

} // namespace
