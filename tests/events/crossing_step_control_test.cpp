#include <gtest/gtest.h>

#include "event_fixture.h"
#include "solvers/time_events.h"

namespace {

const double kStep = 0.1;

// Calls the step control as the inline driver does: initialisation at 0, then
// one call per step of 0.1.
struct Stepper {
    TestModelData m{2, 0, 0};
    double Z[4] = {1.0, 1.0, 1.0, 1.0};

    double call(int i, double *F, int init = 0, int event = 0) {
        crossingStepControl(m.md(), i * kStep, init, event, Z, 2, F, 2, m.duser, m.iuser);
        return m.duser[DUSER_STEP_FACTOR];
    }
};

TEST(CrossingStepControl, NothingPendingLeavesStepsAndDerivativesAlone) {
    Stepper s;
    mdRelActive(s.m.md())[1] = 1;
    for (int i = 0; i < 8; ++i) {
        double F[2] = {3.0, -4.0};
        s.Z[0] = s.Z[1] = 5.0 - 0.1 * i;  // far from zero
        EXPECT_EQ(s.call(i, F, i == 0, i == 0), 1.0) << i;
        EXPECT_EQ(F[0], 3.0);
        EXPECT_EQ(F[1], -4.0);
    }
}

TEST(CrossingStepControl, TimeEventWithinTwoStepsWarpsTheNextTwoSteps) {
    Stepper s;
    double F[2] = {1.0, 1.0};
    s.call(0, F, 1, 1);
    s.call(1, F);  // learns the step h = 0.1
    EXPECT_DOUBLE_EQ(s.m->crossingControl[1], kStep);

    s.m.duser[DUSER_NEXT_TIME_EVENT] = 2 * kStep + 0.05;  // half a step ahead
    double G[2] = {2.0, 2.0};
    EXPECT_DOUBLE_EQ(s.call(2, G), 0.5);
    EXPECT_DOUBLE_EQ(G[0], 1.0);
    EXPECT_DOUBLE_EQ(s.m->crossingControl[2], 0.05);

    double H[2] = {2.0, 2.0};
    EXPECT_DOUBLE_EQ(s.call(3, H), 1.5);
    EXPECT_DOUBLE_EQ(H[1], 3.0);

    s.m.duser[DUSER_NEXT_TIME_EVENT] = 1e100;
    double K[2] = {2.0, 2.0};
    EXPECT_EQ(s.call(4, K), 1.0);
    EXPECT_EQ(K[0], 2.0);
}

TEST(CrossingStepControl, ApproachingCrossingShortensTheStep) {
    Stepper s;
    mdRelActive(s.m.md())[1] = 1;
    double F[2] = {1.0, 1.0};
    // Crossing function falling by 0.1 per step towards zero at t = 0.45.
    auto z = [](int i) { return 0.45 - i * kStep; };
    double factor = 1.0;
    int i = 0;
    for (; i < 8 && factor == 1.0; ++i) {
        s.Z[0] = s.Z[1] = z(i);
        factor = s.call(i, F, i == 0, i == 0);
    }
    // At t = 0.3 the crossing is 1.5 steps ahead: too far to shorten a step.
    // At t = 0.4 (z = 0.05) the quadratic prediction gives half a step plus
    // the margin 0.04: the first step is shortened to 0.54 and the second
    // stretched to keep the two-step total.
    EXPECT_EQ(i, 5);
    EXPECT_NEAR(factor, 0.54, 1e-9);
    double G[2] = {1.0, 1.0};
    s.Z[0] = s.Z[1] = z(5);
    EXPECT_DOUBLE_EQ(s.call(5, G), 2.0 - factor);
    EXPECT_DOUBLE_EQ(G[0], 2.0 - factor);
}

TEST(CrossingStepControl, InactiveRelationsAreNotWatched) {
    Stepper s;
    double F[2] = {1.0, 1.0};
    for (int i = 0; i < 6; ++i) {
        s.Z[0] = s.Z[1] = 0.45 - i * kStep;
        EXPECT_EQ(s.call(i, F, i == 0, i == 0), 1.0);
    }
}

}  // namespace
