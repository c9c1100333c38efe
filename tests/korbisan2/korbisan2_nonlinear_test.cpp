// The protocol of the model's algebraic loops, driven with a small system of
// the test's own whose evaluation can be made to fail on demand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "declared_starts.h"
#include "driver/fmu_instance.h"
#include "korbisan2_model_fixture.h"
#include "korbisan2_nonlinear.h"
#include "modeldata/model_data.h"
#include "modeldata/model_glue.h"
#include "support/message_sink.h"
#include "support/messages.h"
#include "support/settings_arrays.h"
#include "support/thread_context.h"

namespace {

using korbisan2test::logLines;

using korbisan2::SystemDescription;
using korbisan2::SystemRun;

// x - 2 = 0 in W[10]; an evaluation fails when failWhen says so.
struct Injection {
    bool (*failWhen)(const SystemRun &run, bool withJacobian) = nullptr;
    int evaluations = 0;
    int starts = 0;
} injection;

const char *const kNames[1] = {"x"};
const double kNominals[1] = {1.0};
const int32_t kSlots[1] = {10};

void startValues(SystemRun &, double *values) {
    ++injection.starts;
    values[0] = 5.0;
}
void residuals(SystemRun &run, bool withJacobian) {
    ++injection.evaluations;
    if (injection.failWhen && injection.failWhen(run, withJacobian))
        assertCondition(0, "x.ok", "the test's point cannot be evaluated");
    run.residualsOut()[0] = run.W[10] - 2.0;
    if (withJacobian) run.jacobian()[0] = 1.0;
}

// Workspace of system 1's layout for a system of one unknown.
const SystemDescription kSystem{1,         1,       "Tag: test.nonlinear[1]",
                                kNames,    kNominals, kSlots,
                                {64, 89, 159, 164, 174, 179, 189, 0, 25, 26},
                                startValues, residuals};

class Korbisan2Nonlinear : public korbisan2test::ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        injection = Injection{};
        W.assign(KORBISAN2_NW, 0.0);
        level = 0;
        md->initializing = 1;
        md->initCallCount = 1;
        for (int i = 0; i < MAX_NONLINEAR_SYSTEMS; ++i) nonlinearSolveCount[i] = 0;
    }
    // Returns whether the part carries on; the thread's trap is checked to be
    // the one it had before.
    bool solve() {
        bool carriesOn = false;
        const bool raised = runWithErrorTrap([&] {
            ThreadContext *context = threadContext();
            const int32_t before = context->armedTraps;
            carriesOn = korbisan2::solveSystem(kSystem, &demand, &level, md, W.data(), DP.data(), IUSER.data(),
                                               &QiErr);
            EXPECT_EQ(context->armedTraps, before);
        });
        EXPECT_FALSE(raised);
        return carriesOn;
    }
};

TEST_F(Korbisan2Nonlinear, APlainSolveEvaluatesBeforeAndAfterTheSolver) {
    ASSERT_TRUE(solve());
    EXPECT_EQ(QiErr, 0) << log();
    EXPECT_NEAR(W[10], 2.0, 1e-12);
    EXPECT_GE(injection.evaluations, 2);
    EXPECT_EQ(injection.starts, 1);
    EXPECT_EQ(modelIntegers(md)[26], 1);
}

// A failed trial point is a bad point for the solver, not a failed solve.
TEST_F(Korbisan2Nonlinear, AFailedTrialPointIsHandedBackToTheSolver) {
    injection.failWhen = [](const SystemRun &, bool) { return injection.evaluations == 2; };
    ASSERT_TRUE(solve());
    EXPECT_EQ(QiErr, 0) << log();
    EXPECT_NEAR(W[10], 2.0, 1e-12);
    EXPECT_NE(log().find("Non-linear solver will attempt to handle this problem.\n"), std::string::npos) << log();
}

// Every point of the plain solve after the start fails: the plain solve
// fails and the local continuation takes over, or the model asks for the
// global homotopy when it has one.
bool failPlainSolve(const SystemRun &run, bool) { return run.stage == -1; }

TEST_F(Korbisan2Nonlinear, AFailedPlainSolveFallsBackToTheLocalContinuation) {
    IUSER[IUSER_LOG_FLAGS] = NL_LOG_SUMMARY;
    injection.failWhen = failPlainSolve;
    ASSERT_TRUE(solve()) << log();
    EXPECT_EQ(QiErr, 0) << log();
    EXPECT_NEAR(W[10], 2.0, 1e-9);
    EXPECT_EQ(nonlinearSolveCount[0], 1 + 11);
    // Start values are written for the plain solve and the first stage only.
    EXPECT_EQ(injection.starts, 2);
    EXPECT_NE(log().find("Trying to solve non-linear system using global homotopy-method."), std::string::npos);
    EXPECT_EQ(globalHomotopy(md), 0);
}

TEST_F(Korbisan2Nonlinear, AFailedPlainSolveAsksForTheGlobalHomotopy) {
    md->homotopyUsed = 1;
    injection.failWhen = failPlainSolve;
    EXPECT_FALSE(solve());
    EXPECT_EQ(md->terminateWord, QIERR_HOMOTOPY_START);
    EXPECT_EQ(globalHomotopy(md), 1);
    partExit(md, &QiErr);
    EXPECT_EQ(QiErr, QIERR_HOMOTOPY_START);
}

// After terminate() the parts still run: the system calls the solver once
// and leaves the part.
TEST_F(Korbisan2Nonlinear, ATerminatedModelLeavesThePartAfterOneCall) {
    QiErr = QIERR_TERMINATED;
    EXPECT_FALSE(solve());
    EXPECT_EQ(QiErr, QIERR_TERMINATED);
    EXPECT_EQ(injection.evaluations, 1);
}

// A start point that cannot be evaluated drops the extrapolation history
// when the model extrapolates.
TEST_F(Korbisan2Nonlinear, AFailedStartPointDropsTheExtrapolationHistory) {
    for (int extrapolating : {0, 1}) {
        IUSER[IUSER_MODEL_WORD4] = extrapolating;
        extrapolationTimes(md)[1] = 7;
        extrapolationTimesLevel3(md)[1] = 7;
        injection = Injection{};
        injection.failWhen = [](const SystemRun &, bool) { return injection.evaluations == 1; };
        logLines().clear();
        solve();
        EXPECT_NE(log().find("First evaluation failed for non-linear solver.\n"), std::string::npos) << log();
        EXPECT_EQ(extrapolationTimes(md)[1], extrapolating ? -1e40 : 7);
        EXPECT_EQ(extrapolationTimesLevel3(md)[1], extrapolating ? -1e40 : 7);
    }
}

}  // namespace
