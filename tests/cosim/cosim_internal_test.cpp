// Looks inside a Co-Simulation instance of the test model (linked statically):
// failures inside CVODE's callbacks, the Jacobian by column groups against the
// one column by column, and the integrator record's set-up and release.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <cvode/cvode.h>
#include <sunmatrix/sunmatrix_dense.h>

#include "cosim/cosim_step.h"
#include "cosim/cvode_integrator.h"
#include "host_callbacks.h"
#include "jacobian_check.h"
#include "test_model.h"

namespace {

// The FMI layer carries weak stand-ins for the stepping code; referring to a
// function that only the stepping code defines links the real one in.
[[maybe_unused]] CallStatus (*const linkStepping)(FmuInstance *, int) = fmiDoStep;

class CoSimulationInside : public ::testing::Test {
protected:
    void SetUp() override {
        c = static_cast<FmuInstance *>(
            fmi2Instantiate("inside", fmi2CoSimulation, "{test-model-A}", nullptr, host.callbacks(), 0, 1));
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(fmi2SetupExperiment(c, 1, 1e-6, 0.0, 0, 0.0), fmi2OK);
        ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
        ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
        ASSERT_NE(c->integrator, nullptr);
    }
    void TearDown() override {
        if (c) fmi2FreeInstance(c);
    }

    FmiHost host;
    FmuInstance *c = nullptr;
};

TEST_F(CoSimulationInside, SetUpFollowsTheTolerancesAndNominals) {
    IntegratorRecord *r = c->integrator;
    EXPECT_EQ(r->stateCount, 2);
    EXPECT_EQ(N_VGetArrayPointer(r->y), c->X);
    EXPECT_DOUBLE_EQ(N_VGetArrayPointer(r->absoluteTolerances)[0], 1e-6);
    EXPECT_DOUBLE_EQ(N_VGetArrayPointer(r->relativeTolerances)[1], 1e-6);
    // A negative nominal gives an absolute tolerance only.
    c->nominals[1] = -2.0;
    ASSERT_EQ(integratorSetup(c, 1e-4), 0);
    r = c->integrator;
    EXPECT_DOUBLE_EQ(N_VGetArrayPointer(r->absoluteTolerances)[1], 2e-4);
    EXPECT_EQ(N_VGetArrayPointer(r->relativeTolerances)[1], 0.0);
    // Tolerance 0 stands for 1e-5.
    c->nominals[1] = 1.0;
    ASSERT_EQ(integratorSetup(c, 0.0), 0);
    EXPECT_DOUBLE_EQ(N_VGetArrayPointer(c->integrator->relativeTolerances)[0], 1e-5);
}

// The host's allocateMemory, failing at the call that finds the countdown
// at 0 (never when it is negative).
std::atomic<long> allocationsLeft{-1};
void *failingAllocate(size_t n, size_t size) {
    if (allocationsLeft.fetch_sub(1) == 0) return nullptr;
    return std::calloc(n, size);
}

// A restore into an instance without CVODE (terminated) prepares the record
// beside it: the preparation changes nothing of the instance, whether it
// succeeds or the host's memory runs out at any of its allocations (then it
// keeps nothing), and only the restore gives the instance the record, at
// the tolerance it is given.
TEST_F(CoSimulationInside, RestorePreparationLeavesTheInstanceAsItWas) {
    ASSERT_EQ(fmi2DoStep(c, 0.0, 0.1, 1), fmi2OK);
    IntegratorRecord *saved = nullptr;
    ASSERT_TRUE(prepareIntegratorSave(c, nullptr, &saved));
    saveIntegratorState(c, &saved, saved);
    ASSERT_NE(saved, nullptr);
    integratorEnd(c);
    ASSERT_EQ(c->integrator, nullptr);
    // Words the set-up at initialisation writes.
    c->IUSER[IUSER_MODEL_WORD4] = 7;
    const std::vector<double> states(c->X, c->X + c->nX);
    const double time = c->time;
    fmi2CallbackFunctions *callbacks = host.mutableCallbacks();
    const auto hostAllocate = callbacks->allocateMemory;
    callbacks->allocateMemory = failingAllocate;
    IntegratorRecord *made = nullptr;
    bool prepared = false;
    for (long k = 0; k < 100 && !prepared; ++k) {
        allocationsLeft = k;
        prepared = prepareIntegratorRestore(c, 1e-7, &made);
        allocationsLeft = -1;
        EXPECT_EQ(c->integrator, nullptr) << "at failing allocation " << k;
        EXPECT_EQ(c->IUSER[IUSER_MODEL_WORD4], 7) << "at failing allocation " << k;
        EXPECT_EQ(std::vector<double>(c->X, c->X + c->nX), states) << "at failing allocation " << k;
        EXPECT_EQ(c->time, time);
        if (!prepared) {
            EXPECT_EQ(made, nullptr) << "at failing allocation " << k;
        }
    }
    callbacks->allocateMemory = hostAllocate;
    ASSERT_TRUE(prepared);
    ASSERT_NE(made, nullptr);
    restoreIntegratorState(saved, c, made, 1e-7);
    EXPECT_EQ(c->integrator, made);
    EXPECT_EQ(c->integrator->tolerance, 1e-7);
    EXPECT_EQ(N_VGetArrayPointer(c->integrator->relativeTolerances)[0], 1e-7);
    freeSavedIntegrator(c, &saved);
    EXPECT_EQ(fmi2DoStep(c, 0.1, 0.1, 1), fmi2OK) << host.dump();
}

TEST_F(CoSimulationInside, ErrorWeightsRefuseMismatchedVectors) {
    IntegratorRecord *r = c->integrator;
    N_Vector y = N_VNew_Serial(2, r->context), w = N_VNew_Serial(2, r->context);
    N_VGetArrayPointer(y)[0] = 2.0;
    N_VGetArrayPointer(y)[1] = -1.0;
    ASSERT_EQ(integratorErrorWeights(y, w, c), 0);
    EXPECT_DOUBLE_EQ(N_VGetArrayPointer(w)[0], 1.0 / (1e-6 * 2.0 + 1e-6));
    N_Vector shortY = N_VNew_Serial(1, r->context);
    EXPECT_EQ(integratorErrorWeights(shortY, w, c), -1);
    // A weight that cannot be formed at any place fails the whole vector.
    N_VConst(0.0, r->absoluteTolerances);
    const double states[][2] = {{0.0, 0.0}, {0.0, 1.0}, {1.0, 0.0}};
    for (const auto &s : states) {
        N_VGetArrayPointer(y)[0] = s[0];
        N_VGetArrayPointer(y)[1] = s[1];
        EXPECT_EQ(integratorErrorWeights(y, w, c), -1) << s[0] << ", " << s[1];
    }
    N_VDestroy(y);
    N_VDestroy(w);
    N_VDestroy(shortY);
}

TEST_F(CoSimulationInside, FailingRightHandSideEndsTheStepAfterCvodeReturned) {
    ASSERT_EQ(fmi2DoStep(c, 0.0, 0.1, 1), fmi2OK);
    // Changed behind the setters' backs, with the derivatives counted as
    // evaluated: only CVODE's right-hand side meets the failure.
    c->DP[TM_DENOMINATOR] = 0.0;
    c->level = 2;
    EXPECT_EQ(fmi2DoStep(c, 0.1, 0.1, 1), fmi2Error);
    EXPECT_TRUE(host.contains("fmi2DoStep: integration_step failed"));
    EXPECT_EQ(c->phase, InstancePhase::EndedByError);
    // The integrator stays for a restore of a state saved before the error;
    // fmi2Reset releases it.
    EXPECT_NE(c->integrator, nullptr);
    EXPECT_EQ(fmi2Reset(c), fmi2OK);
    EXPECT_EQ(c->integrator, nullptr);
}

// Event indicators that cannot be evaluated inside a step (here not finite)
// are a model failure at a point, like QiErr 1 before the step: fmi2Discard,
// with the instance consistent at the last time the indicators could be
// evaluated, from where the host may go on once the model can be evaluated.
TEST_F(CoSimulationInside, NonFiniteEventIndicatorsDiscardTheStepAtTheLastGoodTime) {
    ASSERT_EQ(fmi2DoStep(c, 0.0, 0.1, 1), fmi2OK);
    const double x0 = c->X[0], level = c->DP[TM_CROSSING_LEVEL];
    // Changed behind the setters' backs, with the derivatives counted as
    // evaluated: only CVODE's root function meets the failure.
    c->DP[TM_CROSSING_LEVEL] = NAN;
    c->level = 2;
    EXPECT_EQ(fmi2DoStep(c, 0.1, 10.0, 1), fmi2Discard);
    EXPECT_TRUE(host.contains("fmi2DoStep: the event indicators cannot be evaluated; the step stopped at t = "));
    EXPECT_FALSE(host.contains("integration_step failed"));
    EXPECT_EQ(c->phase, InstancePhase::StepComplete);
    fmi2Real reached = -1;
    ASSERT_EQ(fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &reached), fmi2OK);
    // CVODE got past the communication point before the indicators failed.
    EXPECT_GT(reached, 0.1) << host.dump();
    EXPECT_LT(reached, 10.0);
    // der(x0) is constant: the states are those of the time reached.
    EXPECT_NEAR(c->X[0], x0 + c->DP[TM_RATE] * (reached - 0.1), 1e-9);
    c->DP[TM_CROSSING_LEVEL] = level;
    EXPECT_EQ(fmi2DoStep(c, reached, 10.0 - reached, 1), fmi2OK);
    EXPECT_EQ(c->time, 10.0);
}

// Steps below the resolution of time (1e-16 s near 0) leave their interval
// to the step that takes it beyond the resolution. Event indicators that
// fail at the start of that interval, behind the instance's time, discard
// the step at the instance's time, the states left where they were
// integrated to, and the host goes on from there.
TEST_F(CoSimulationInside, IndicatorsFailingBehindTheTimeDiscardTheStepAtTheTime) {
    const double h = 1e-16;
    double t = 0;
    for (int i = 0; i < 8; ++i, t += h) ASSERT_EQ(fmi2DoStep(c, t, h, 1), fmi2OK) << host.dump();
    ASSERT_EQ(c->X[0], 0.0) << "the steps were integrated one by one";
    const double level = c->DP[TM_CROSSING_LEVEL];
    // Changed behind the setters' backs, with the derivatives counted as
    // evaluated: only CVODE's root function meets the failure, at once.
    c->DP[TM_CROSSING_LEVEL] = NAN;
    c->level = 2;
    EXPECT_EQ(fmi2DoStep(c, t, h, 1), fmi2Discard) << host.dump();
    EXPECT_TRUE(host.contains("the event indicators cannot be evaluated"));
    fmi2Real reached = -1;
    ASSERT_EQ(fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &reached), fmi2OK);
    EXPECT_EQ(reached, t);
    EXPECT_EQ(c->X[0], 0.0);
    c->DP[TM_CROSSING_LEVEL] = level;
    ASSERT_EQ(fmi2DoStep(c, t, 1e-15, 1), fmi2OK) << host.dump();
    EXPECT_NEAR(c->X[0], c->time, 1e-15);
}

// After a step that stopped early, a ramped input the host sets is the
// input at the time reached: the ramp goes on from the value set with its
// slope. The derivatives read the input (der(x0) = rate + u), so x0
// integrates the ramp the step saw.
TEST_F(CoSimulationInside, InputSetAfterADiscardedStepRampsFromTheTimeReached) {
    const fmi2ValueReference u = TM_VR_U(0), inputRate = TM_VR_DP(TM_INPUT_RATE),
                             failsAt = TM_VR_DP(TM_INDICATOR_FAILS_AT);
    const double one = 1, never = -1, failure = 2.5, start = 1, slope = 0.5, set = 2;
    const fmi2Integer order = 1;
    ASSERT_EQ(fmi2SetReal(c, &inputRate, 1, &one), fmi2OK);
    ASSERT_EQ(fmi2SetReal(c, &failsAt, 1, &failure), fmi2OK);
    ASSERT_EQ(fmi2DoStep(c, 0.0, 0.1, 1), fmi2OK);
    ASSERT_EQ(fmi2SetReal(c, &u, 1, &start), fmi2OK);
    ASSERT_EQ(fmi2SetRealInputDerivatives(c, &u, 1, &order, &slope), fmi2OK);
    ASSERT_EQ(fmi2DoStep(c, 0.1, 10.0, 1), fmi2Discard) << host.dump();
    fmi2Real reached = -1, value = -1;
    ASSERT_EQ(fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &reached), fmi2OK);
    ASSERT_GT(reached, 0.1);
    ASSERT_LE(reached, failure);
    ASSERT_EQ(fmi2GetReal(c, &u, 1, &value), fmi2OK);
    EXPECT_DOUBLE_EQ(value, start + (reached - 0.1) * slope);
    ASSERT_EQ(fmi2SetReal(c, &failsAt, 1, &never), fmi2OK);
    ASSERT_EQ(fmi2SetReal(c, &u, 1, &set), fmi2OK);
    ASSERT_EQ(fmi2GetReal(c, &u, 1, &value), fmi2OK);
    EXPECT_EQ(value, set);
    const double x0 = c->X[0], rate = c->DP[TM_RATE], h = 1.0;
    ASSERT_EQ(fmi2DoStep(c, reached, h, 1), fmi2OK) << host.dump();
    ASSERT_EQ(fmi2GetReal(c, &u, 1, &value), fmi2OK);
    EXPECT_DOUBLE_EQ(value, set + h * slope);
    EXPECT_NEAR(c->X[0], x0 + (rate + set) * h + slope * h * h / 2, 1e-5);
}

TEST_F(CoSimulationInside, RightHandSideFailureIsRecoverableForCvode) {
    IntegratorRecord *r = c->integrator;
    N_Vector y = N_VNew_Serial(2, r->context), ydot = N_VNew_Serial(2, r->context);
    N_VScale(1.0, r->y, y);
    EXPECT_EQ(integratorRhs(0.0, y, ydot, c), 0);
    EXPECT_DOUBLE_EQ(N_VGetArrayPointer(ydot)[1], -1.0);
    c->DP[TM_DENOMINATOR] = 0.0;
    EXPECT_EQ(integratorRhs(0.0, y, ydot, c), 1);
    EXPECT_EQ(r->callbackFailure, 0);
    // The frame restores the instance's own time and states.
    EXPECT_EQ(c->X, N_VGetArrayPointer(r->y));
    EXPECT_EQ(c->time, 0.0);
    N_VDestroy(y);
    N_VDestroy(ydot);
}

TEST_F(CoSimulationInside, GroupedJacobianEqualsColumnByColumn) {
    ASSERT_EQ(fmi2DoStep(c, 0.0, 0.1, 1), fmi2OK);
    // x0' = rate does not depend on the states; x1' = -x1 / denominator.
    // One group of both columns, row map of kind 1; then two groups of kind 0.
    const int32_t oneGroup[] = {1, 2, 1, 2, 1, 1, 2, 1, 2};
    const int32_t twoGroups[] = {2, 1, 1, 1, 2, 0, 0, 0, 0, 0, 2};
    for (const int32_t *table : {oneGroup, twoGroups}) {
        JacobianComparison j = compareJacobians(c, 0.1, table);
        ASSERT_TRUE(j.ok);
        EXPECT_LE(j.largestDifference, 1e-12);
        EXPECT_NEAR(j.column[1 * 2 + 1], -1.0, 1e-6);
    }
    // A row-map kind that does not exist makes the grouped Jacobian fail.
    const int32_t badKind[] = {1, 2, 1, 2, 7};
    EXPECT_FALSE(compareJacobians(c, 0.1, badKind).ok);
}

TEST_F(CoSimulationInside, FreeRecordWithoutTerminateClearsTheInstance) {
    ASSERT_EQ(fmi2DoStep(c, 0.0, 0.1, 1), fmi2OK);
    freeIntegratorRecord(c, c);
    EXPECT_EQ(c->integrator, nullptr);
    freeIntegratorRecord(c, c);   // no record: nothing happens
    // A step without an integrator ends the instance instead of crashing.
    EXPECT_EQ(fmi2DoStep(c, 0.1, 0.1, 1), fmi2Error);
}

// CVODE's time: where its last step ended.
double cvodeTime(FmuInstance *c) {
    double tn = std::nan("");
    EXPECT_EQ(CVodeGetCurrentTime(c->integrator->cvodeMemory, &tn), CV_SUCCESS);
    return tn;
}

void setParameter(FmuInstance *c, int index, double value) {
    fmi2ValueReference vr = TM_VR_DP(index);
    ASSERT_EQ(fmi2SetReal(c, &vr, 1, &value), fmi2OK);
}

TEST_F(CoSimulationInside, StepsPastTheCommunicationPointAreKeptAndInterpolated) {
    int pastThePoint = 0;
    for (int k = 0; k < 200; ++k) {
        ASSERT_EQ(fmi2DoStep(c, c->time, 0.001, 1), fmi2OK);
        double tn = cvodeTime(c);
        ASSERT_GE(tn, c->time - 1e-15);
        if (tn > c->time) ++pastThePoint;
        ASSERT_NEAR(c->X[1], std::exp(-c->time), 3e-5) << "at t = " << c->time;
    }
    EXPECT_GT(pastThePoint, 100);
}

TEST_F(CoSimulationInside, StepEventOfAStepPastThePointWaitsForTheNextInterval) {
    setParameter(c, TM_STEP_EVENT, 1.0);
    IntegratorRecord *r = c->integrator;
    int found = 0;
    for (int k = 0; k < 500 && found < 3; ++k) {
        int32_t handled = r->events[EVENT_STEP];
        ASSERT_EQ(fmi2DoStep(c, c->time, 0.001, 1), fmi2OK);
        ASSERT_NEAR(c->X[1], std::exp(-c->time), 3e-5) << "at t = " << c->time;
        if (r->pendingEvent != PENDING_STEP_EVENT) continue;
        ++found;
        // Nothing was done for it at the communication point: the request is
        // still standing, and it lies at the end of CVODE's last step.
        const double at = r->pendingEventSolverTime;
        EXPECT_GT(at, c->time);
        EXPECT_EQ(at, cvodeTime(c));
        EXPECT_EQ(c->IUSER[IUSER_STEP_EVENT], 1);
        handled = r->events[EVENT_STEP];
        // The interval that reaches it handles it.
        ASSERT_EQ(fmi2DoStep(c, c->time, at - c->time + 0.001, 1), fmi2OK);
        EXPECT_GT(r->events[EVENT_STEP], handled);
        EXPECT_TRUE(r->pendingEvent == PENDING_NONE || r->pendingEventSolverTime > at);
        ASSERT_NEAR(c->X[1], std::exp(-c->time), 3e-5) << "at t = " << c->time;
    }
    EXPECT_EQ(found, 3);
}

TEST_F(CoSimulationInside, RootOfAStepPastThePointIsHandledWhereItLies) {
    const double level = 0.3005;
    setParameter(c, TM_CROSSING_LEVEL, level);
    IntegratorRecord *r = c->integrator;
    bool sawPending = false;
    while (c->time < 0.35) {
        ASSERT_EQ(fmi2DoStep(c, c->time, 0.001, 1), fmi2OK);
        if (c->time < level) {
            EXPECT_EQ(r->events[EVENT_STATE], 0) << "at t = " << c->time;
            if (r->pendingEvent == PENDING_ROOT) {
                sawPending = true;
                EXPECT_NEAR(r->pendingEventSolverTime, level, 1e-9);
            }
        } else {
            EXPECT_EQ(r->events[EVENT_STATE], 1) << "at t = " << c->time;
        }
        ASSERT_NEAR(c->X[0], c->time, 1e-9);
    }
    EXPECT_TRUE(sawPending);
}

// An event inside the integration restarts CVODE with its last Jacobian
// handed on (Newton's iteration meets what the event changed in it); a step
// without an event neither restarts nor hands anything on. x0 = t crosses
// the level inside the first step or not at all.
struct EventRestartCase {
    const char *name;
    double level;
    int restarts;
    int reused;
};

class CoSimulationEventRestart : public CoSimulationInside,
                                 public ::testing::WithParamInterface<EventRestartCase> {};

TEST_P(CoSimulationEventRestart, HandsTheJacobianOnAtAnEvent) {
    const EventRestartCase &e = GetParam();
    setParameter(c, TM_CROSSING_LEVEL, e.level);
    // The event changes a relation's memory, so it restarts CVODE.
    setParameter(c, TM_MEMORY_CHANGE, 1);
    IntegratorRecord *r = c->integrator;
    ASSERT_EQ(fmi2DoStep(c, 0.0, 0.01, 1), fmi2OK);
    const int32_t restarts = r->restarts, uses = r->keptJacobianUses;
    ASSERT_EQ(fmi2DoStep(c, 0.01, 0.09, 1), fmi2OK);
    EXPECT_EQ(r->events[EVENT_STATE], e.restarts);
    EXPECT_EQ(r->restarts - restarts, e.restarts);
    EXPECT_EQ(r->keptJacobianUses - uses, e.reused);
    EXPECT_NEAR(c->X[0], 0.1, 1e-9);
    EXPECT_NEAR(c->X[1], std::exp(-0.1), 3e-5);
}

INSTANTIATE_TEST_SUITE_P(Levels, CoSimulationEventRestart,
                         ::testing::Values(EventRestartCase{"crossed", 0.05, 1, 1},
                                           EventRestartCase{"notCrossed", 0.5, 0, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// Where the model must not be evaluated, CVODE stops: the experiment's stop
// time and the next time event.
TEST_F(CoSimulationInside, CvodeNeverStepsPastTheStopTimeOrATimeEvent) {
    fmi2FreeInstance(c);
    c = static_cast<FmuInstance *>(
        fmi2Instantiate("inside", fmi2CoSimulation, "{test-model-A}", nullptr, host.callbacks(), 0, 1));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmi2SetupExperiment(c, 1, 1e-6, 0.0, 1, 0.5), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
    const double timeEvent = 0.2505;
    setParameter(c, TM_TIME_EVENT_AT, timeEvent);
    ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
    while (c->time < 0.5 - 1e-12) {
        const double h = std::fmin(0.001, 0.5 - c->time);
        ASSERT_EQ(fmi2DoStep(c, c->time, h, 1), fmi2OK);
        const double tn = cvodeTime(c);
        EXPECT_LE(tn, 0.5) << "at t = " << c->time;
        if (c->time < timeEvent) {
            EXPECT_LE(tn, timeEvent) << "at t = " << c->time;
            EXPECT_EQ(c->W[TM_W_TIME_REACHED], 0.0);
        } else {
            EXPECT_EQ(c->W[TM_W_TIME_REACHED], 1.0);
        }
    }
    EXPECT_EQ(c->time, 0.5);
    EXPECT_NEAR(c->X[1], std::exp(-0.5), 3e-5);
}

// What a host changes between two steps decides whether CVODE restarts and
// whether the restart hands its last Jacobian on: only a moved input leaves
// the states' coupling as it was, and an input the derivatives do not read
// asks for no restart at all. The input moves by a tenth of the relative
// tolerance, which der(x0) multiplies by 1e4 where it reads it: a thousand
// tolerances over the step.
struct RestartCase {
    const char *name;
    fmi2ValueReference reference;
    double value;
    double inputRate;   // how much der(x0) reads the input
    int restarts;       // restarts of the step after the change
    int reused;         // Jacobians handed on by the restart
    double x0;          // x0 at the step's end
};

class CoSimulationRestart : public CoSimulationInside, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(CoSimulationRestart, HandsTheJacobianOnOnlyAfterAMovedInput) {
    const RestartCase &e = GetParam();
    IntegratorRecord *r = c->integrator;
    setParameter(c, TM_INPUT_RATE, e.inputRate);
    ASSERT_EQ(fmi2DoStep(c, 0.0, 0.1, 1), fmi2OK);
    ASSERT_EQ(r->keptJacobianValid, 1);
    const int32_t restarts = r->restarts, uses = r->keptJacobianUses;
    ASSERT_EQ(fmi2SetReal(c, &e.reference, 1, &e.value), fmi2OK);
    ASSERT_EQ(fmi2DoStep(c, 0.1, 0.1, 1), fmi2OK);
    EXPECT_EQ(r->restarts - restarts, e.restarts);
    EXPECT_EQ(r->keptJacobianUses - uses, e.reused);
    EXPECT_NEAR(c->X[0], e.x0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Changes, CoSimulationRestart,
                         ::testing::Values(RestartCase{"input", TM_VR_U(0), 1e-7, 1e4, 1, 1, 0.2001},
                                           RestartCase{"unreadInput", TM_VR_U(0), 1e-7, 0.0, 0, 0, 0.2},
                                           RestartCase{"parameter", TM_VR_DP(TM_DENOMINATOR), 2.0, 0.0, 1, 0, 0.2},
                                           RestartCase{"state", TM_VR_X(1), 0.5, 0.0, 1, 0, 0.2}),
                         [](const auto &info) { return std::string(info.param.name); });

// A host that ramps the input gives its slope step by step. The slope holds
// to the step's end, so CVODE stops there; at the next communication point a
// new slope (or none) keeps the input's value and only bends it, which
// CVODE's error control meets like any other kink: it goes on with its
// history, also where the host sets again the value the ramp reached, up to
// rounding. A value that jumps restarts it, and so does a ramp after a held
// step, whose history reached past the point with the input held. der(x0) =
// 1 + u, so x0 at 0.2 is 0.2 plus the input's integral, reached as closely
// by the runs that go on as by those that restart.
struct SlopeCase {
    const char *name;
    bool rampBefore;    // slope 1 over the first step (else the input stays 0)
    double jump;        // added to the value the first step ended on, set again
    bool rampAfter;     // slope -2 over the second step
    int restarts;       // restarts of the second step
    double x0;          // at 0.2
};

class CoSimulationSlopes : public CoSimulationInside, public ::testing::WithParamInterface<SlopeCase> {};

TEST_P(CoSimulationSlopes, OnlyAValueJumpOrAHistoryPastThePointRestarts) {
    const SlopeCase &e = GetParam();
    IntegratorRecord *r = c->integrator;
    setParameter(c, TM_INPUT_RATE, 1.0);
    const fmi2ValueReference u = TM_VR_U(0);
    const fmi2Integer order = 1;
    ASSERT_EQ(c->U[0], 0.0);
    const double up = 1, down = -2;
    if (e.rampBefore) {
        ASSERT_EQ(fmi2SetRealInputDerivatives(c, &u, 1, &order, &up), fmi2OK);
    }
    ASSERT_EQ(fmi2DoStep(c, 0.0, 0.1, 1), fmi2OK);
    EXPECT_EQ(cvodeTime(c) <= 0.1, e.rampBefore);
    const int32_t restarts = r->restarts;
    const double value = c->U[0] + e.jump;
    ASSERT_EQ(fmi2SetReal(c, &u, 1, &value), fmi2OK);
    if (e.rampAfter) {
        ASSERT_EQ(fmi2SetRealInputDerivatives(c, &u, 1, &order, &down), fmi2OK);
    }
    ASSERT_EQ(fmi2DoStep(c, 0.1, 0.1, 1), fmi2OK);
    EXPECT_EQ(r->restarts - restarts, e.restarts);
    // CVODE's global error at tolerance 1e-6: 1.5e-6 to 2.3e-6 in every case,
    // restarted or not.
    EXPECT_NEAR(c->X[0], e.x0, 5e-6);
}

INSTANTIATE_TEST_SUITE_P(Ramps, CoSimulationSlopes,
                         ::testing::Values(SlopeCase{"slopeChanges", true, 0.0, true, 0, 0.205},
                                           SlopeCase{"valueSetAgainUpToRounding", true, 1e-15, true, 0, 0.205},
                                           SlopeCase{"slopeDropped", true, 0.0, false, 0, 0.215},
                                           SlopeCase{"valueJumps", true, 0.01, true, 1, 0.206},
                                           SlopeCase{"rampAfterAHeldStep", false, 0.0, true, 1, 0.19}),
                         [](const auto &info) { return std::string(info.param.name); });

// The kept Jacobian serves the first Jacobian call of the new start only: a
// second one (Newton did not converge with it) computes anew.
TEST_F(CoSimulationInside, KeptJacobianIsHandedOutOnce) {
    IntegratorRecord *r = c->integrator;
    ASSERT_EQ(fmi2DoStep(c, 0.0, 0.1, 1), fmi2OK);
    ASSERT_EQ(integratorRestartAfterInputs(c), 0);
    SUNMatrix J = SUNDenseMatrix(2, 2, r->context);
    N_Vector fy = N_VNew_Serial(2, r->context);
    ASSERT_EQ(integratorRhs(c->time, r->y, fy, c), 0);
    const int32_t uses = r->keptJacobianUses;
    const int64_t evaluations = r->jacobianRhsEvaluations;
    ASSERT_EQ(denseJacobian(c->time, r->y, fy, J, c, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(r->keptJacobianUses, uses + 1);
    EXPECT_EQ(r->jacobianRhsEvaluations, evaluations);
    EXPECT_NEAR(SM_ELEMENT_D(J, 1, 1), -1.0, 1e-6);
    ASSERT_EQ(denseJacobian(c->time, r->y, fy, J, c, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(r->keptJacobianUses, uses + 1);
    EXPECT_GT(r->jacobianRhsEvaluations, evaluations);
    // A restart of any other kind drops it.
    ASSERT_EQ(integratorReinit(c, 1), 0);
    EXPECT_EQ(r->keptJacobianValid, 0);
    ASSERT_EQ(integratorRestartAfterInputs(c), 0);
    EXPECT_EQ(r->offerKeptJacobian, 0);
    SUNMatDestroy(J);
    N_VDestroy(fy);
}

// A time event the model reports behind the instance's time (one it has
// passed) is no event: the step integrates from the time to its end, and the
// time does not go back to it.
TEST_F(CoSimulationInside, TimeEventBehindTheTimeIsNone) {
    ASSERT_EQ(fmi2DoStep(c, 0.0, 0.1, 1), fmi2OK);
    IntegratorRecord *r = c->integrator;
    const int32_t timeEvents = r->events[EVENT_TIME];
    const double x0 = c->X[0];
    c->DUSER[DUSER_NEXT_TIME_EVENT] = 0.05;
    ASSERT_EQ(fmi2DoStep(c, 0.1, 0.1, 1), fmi2OK) << host.dump();
    EXPECT_EQ(c->time, 0.2);
    EXPECT_EQ(r->events[EVENT_TIME], timeEvents);
    // der(x0) is constant: x0 moved by the step's length, not more.
    EXPECT_NEAR(c->X[0] - x0, 0.1 * c->DP[TM_RATE], 1e-9);
}

// The model says "no time event" with 1e100: a step that ends exactly there
// ends without a time event.
TEST_F(CoSimulationInside, NoTimeEventValueIsNoEventWhereAStepEnds) {
    fmi2FreeInstance(c);
    c = static_cast<FmuInstance *>(
        fmi2Instantiate("inside", fmi2CoSimulation, "{test-model-A}", nullptr, host.callbacks(), 0, 1));
    ASSERT_NE(c, nullptr);
    const double end = 1e100, start = end - 1e90;
    ASSERT_EQ(fmi2SetupExperiment(c, 1, 1e-6, start, 0, 0.0), fmi2OK);
    ASSERT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
    ASSERT_EQ(c->DUSER[DUSER_NEXT_TIME_EVENT], 1e100);
    ASSERT_EQ(fmi2DoStep(c, start, end - start, 1), fmi2OK) << host.dump();
    EXPECT_EQ(c->time, end);
    EXPECT_EQ(c->integrator->events[EVENT_TIME], 0);
}

} // namespace
