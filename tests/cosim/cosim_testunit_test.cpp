// Co-Simulation stepping of the scriptable test unit: events inside and at the
// end of a step, the model ending the simulation, step events, failures,
// values set in initialisation and stepping mode, input and output derivatives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_unit_fixture.h"

namespace {

class TestUnitCoSimulation : public TestUnitFixture<> {
protected:
    void instantiate(bool logging = true) {
        c = api.fmi2Instantiate("unit", fmi2CoSimulation, "{test-model-A}", nullptr, host.callbacks(), 0, logging);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(api.fmi2SetupExperiment(c, 1, 1e-8, 0.0, 1, 10.0), fmi2OK);
        ASSERT_EQ(api.fmi2EnterInitializationMode(c), fmi2OK);
    }

    void start(std::initializer_list<std::pair<int, double>> parameters = {}) {
        instantiate();
        for (auto [index, value] : parameters) set(TM_VR_DP(index), value);
        ASSERT_EQ(api.fmi2ExitInitializationMode(c), fmi2OK);
    }
};

TEST_F(TestUnitCoSimulation, IntegratesTheStates) {
    start();
    for (int k = 0; k < 100; ++k) ASSERT_EQ(api.fmi2DoStep(c, time(), 0.01, 1), fmi2OK);
    EXPECT_NEAR(time(), 1.0, 1e-12);
    EXPECT_NEAR(get(TM_VR_X(0)), 1.0, 1e-9);
    EXPECT_NEAR(get(TM_VR_X(1)), std::exp(-1.0), 1e-6);
}

TEST_F(TestUnitCoSimulation, StateEventInsideAStep) {
    start({{TM_CROSSING_LEVEL, 0.55}});
    ASSERT_EQ(api.fmi2DoStep(c, 0.0, 1.0, 1), fmi2OK);
    EXPECT_NEAR(get(TM_VR_X(1)), std::exp(-1.0), 1e-6);
    EXPECT_EQ(eventCount("Number of state events"), 1);
}

struct TimeEventCase {
    const char *name;
    double at;
    double stepEnd;
    double reachedAfter;   // W[TM_W_TIME_REACHED] after the step
};

class TestUnitTimeEvent : public TestUnitCoSimulation, public ::testing::WithParamInterface<TimeEventCase> {};

TEST_P(TestUnitTimeEvent, IsHandledInTheStepThatReachesIt) {
    const TimeEventCase &e = GetParam();
    start({{TM_TIME_EVENT_AT, e.at}});
    ASSERT_EQ(api.fmi2DoStep(c, 0.0, e.stepEnd, 1), fmi2OK);
    EXPECT_EQ(time(), e.stepEnd);
    EXPECT_EQ(get(TM_VR_W(TM_W_TIME_REACHED)), e.reachedAfter);
    EXPECT_EQ(eventCount("Number of time events"), e.reachedAfter == 1.0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TestUnitTimeEvent,
                         ::testing::Values(TimeEventCase{"inside", 0.3, 0.5, 1.0},
                                           TimeEventCase{"atEnd", 0.5, 0.5, 1.0},
                                           TimeEventCase{"after", 0.6, 0.5, 0.0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TestUnitCoSimulation, ModelEndingTheSimulationDiscardsTheStep) {
    start({{TM_TERMINATE_AT, 0.35}});
    EXPECT_EQ(api.fmi2DoStep(c, 0.0, 1.0, 1), fmi2Discard);
    EXPECT_TRUE(host.contains("simulation terminated by model"));
    fmi2Boolean terminated = 0;
    EXPECT_EQ(api.fmi2GetBooleanStatus(c, fmi2Terminated, &terminated), fmi2OK);
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(api.fmi2DoStep(c, time(), 0.1, 1), fmi2Error);
    EXPECT_TRUE(host.contains("fmi2DoStep: model is terminated"));
}

TEST_F(TestUnitCoSimulation, StepEventsEndInternalStepsWithoutLosingAccuracy) {
    start({{TM_STEP_EVENT, 1.0}});
    ASSERT_EQ(api.fmi2DoStep(c, 0.0, 0.5, 1), fmi2OK);
    EXPECT_NEAR(get(TM_VR_X(1)), std::exp(-0.5), 1e-6);
    EXPECT_GT(eventCount("Number of step events"), 0);
}

TEST_F(TestUnitCoSimulation, ModelFailureAfterASetterEndsTheInstanceCleanly) {
    start();
    ASSERT_EQ(api.fmi2DoStep(c, 0.0, 0.1, 1), fmi2OK);
    set(TM_VR_DP(TM_DENOMINATOR), 0.0);
    EXPECT_EQ(api.fmi2DoStep(c, 0.1, 0.1, 1), fmi2Error);
    EXPECT_TRUE(host.contains("dsblock_ failed"));
    // Ended by the error: stepping on is an error too, not a warning.
    EXPECT_EQ(api.fmi2DoStep(c, time(), 0.1, 1), fmi2Error);
    EXPECT_TRUE(host.contains("fmi2DoStep: not allowed after an error ended the instance"));
    api.fmi2FreeInstance(c);
    c = nullptr;
    EXPECT_EQ(outstandingAllocations(), 0);
}

TEST_F(TestUnitCoSimulation, StateSetInInitialisationModeIsIntegratedFrom) {
    instantiate();
    set(TM_VR_X(1), 5.0);
    ASSERT_EQ(api.fmi2ExitInitializationMode(c), fmi2OK);
    ASSERT_EQ(api.fmi2DoStep(c, 0.0, 1.0, 1), fmi2OK);
    EXPECT_NEAR(get(TM_VR_X(1)), 5.0 * std::exp(-1.0), 1e-5);
}

TEST_F(TestUnitCoSimulation, ParameterSetWhileSteppingChangesTheRightHandSide) {
    start();
    ASSERT_EQ(api.fmi2DoStep(c, 0.0, 0.5, 1), fmi2OK);
    set(TM_VR_DP(TM_RATE), 3.0);
    ASSERT_EQ(api.fmi2DoStep(c, 0.5, 0.5, 1), fmi2OK);
    EXPECT_NEAR(get(TM_VR_X(0)), 2.0, 1e-9);
}

TEST_F(TestUnitCoSimulation, InputDerivativesMoveTheInputInsideAStep) {
    start();
    fmi2ValueReference u = TM_VR_U(0);
    fmi2Integer order = 1;
    double slope = 2.0;
    ASSERT_EQ(api.fmi2SetRealInputDerivatives(c, &u, 1, &order, &slope), fmi2OK);
    ASSERT_EQ(api.fmi2DoStep(c, 0.0, 0.5, 1), fmi2OK);
    EXPECT_NEAR(get(u), 1.0, 1e-12);
    // Y[0] = x0 + u grows at 1 + 2 over the step.
    fmi2ValueReference y = TM_VR_Y(0);
    double dy = 0;
    ASSERT_EQ(api.fmi2GetRealOutputDerivatives(c, &y, 1, &order, &dy), fmi2OK);
    EXPECT_NEAR(dy, 3.0, 1e-9);
    // The derivatives were dropped at the end of the step: the input stays.
    ASSERT_EQ(api.fmi2DoStep(c, 0.5, 0.5, 1), fmi2OK);
    EXPECT_NEAR(get(u), 1.0, 1e-12);
}

// The units support derivatives of order 1 only, of inputs and of outputs
// respectively: any other order or reference refuses the whole call with
// fmi2Error naming it, takes no slope and hands out no value.
TEST_F(TestUnitCoSimulation, DerivativeCallsAreRefusedWhenMalformed) {
    start();
    const fmi2ValueReference x = TM_VR_X(0), u = TM_VR_U(0), y = TM_VR_Y(0);
    struct Case {
        bool input;   // fmi2SetRealInputDerivatives, else fmi2GetRealOutputDerivatives
        fmi2ValueReference vr;
        fmi2Integer order;
        std::string said;
    };
    auto ref = [](fmi2ValueReference vr) { return "#r" + std::to_string(vr) + "#"; };
    const std::string in = "fmi2SetRealInputDerivatives: ", out = "fmi2GetRealOutputDerivatives: ";
    const Case cases[] = {
        {true, x, 1, in + ref(x) + " is not an input, ignoring call"},
        {true, y, 1, in + ref(y) + " is not an input, ignoring call"},
        {true, u, 0, in + "derivative order 0 of " + ref(u) + " is not supported, only order 1, ignoring call"},
        {true, u, -1, in + "derivative order -1 of " + ref(u) + " is not supported, only order 1, ignoring call"},
        {true, u, 2, in + "derivative order 2 of " + ref(u) + " is not supported, only order 1, ignoring call"},
        {false, x, 1, out + ref(x) + " is not an output, ignoring call"},
        {false, u, 1, out + ref(u) + " is not an output, ignoring call"},
        {false, y, 0, out + "derivative order 0 of " + ref(y) + " is not supported, only order 1, ignoring call"},
        {false, y, 2, out + "derivative order 2 of " + ref(y) + " is not supported, only order 1, ignoring call"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.said);
        host.clear();
        // Outputs: a good first entry in the same call, refused with the
        // call (the unit has one input only).
        const fmi2ValueReference vr[2] = {k.input ? k.vr : y, k.vr};
        const fmi2Integer order[2] = {k.input ? k.order : 1, k.order};
        double v[2] = {7.0, 7.0};
        const fmi2Status status = k.input ? api.fmi2SetRealInputDerivatives(c, vr, 1, order, v)
                                          : api.fmi2GetRealOutputDerivatives(c, vr, 2, order, v);
        EXPECT_EQ(status, fmi2Error);
        EXPECT_TRUE(host.has(k.said, fmi2Error)) << host.dump();
        EXPECT_EQ(v[0], 7.0);
        EXPECT_EQ(v[1], 7.0);
    }
    // No slope was taken: the input holds over a step.
    ASSERT_EQ(api.fmi2DoStep(c, 0.0, 0.5, 1), fmi2OK) << host.dump();
    EXPECT_EQ(get(u), 0.0);
}

TEST_F(TestUnitCoSimulation, TinyFirstStepIsIntegrated) {
    start();
    ASSERT_EQ(api.fmi2DoStep(c, 0.0, 1e-20, 1), fmi2OK);
    EXPECT_EQ(time(), 1e-20);
    ASSERT_EQ(api.fmi2DoStep(c, 1e-20, 0.5, 1), fmi2OK);
    EXPECT_NEAR(get(TM_VR_X(1)), std::exp(-0.5), 1e-6);
}

// A host that accumulates its time (t += h) lands a few roundings away from
// k * h; a crossing on or next to a communication point must still be handled
// in the step that contains it, and the run must match the one on k * h.
class TestUnitCrossingOnGrid : public TestUnitCoSimulation, public ::testing::WithParamInterface<double> {
protected:
    struct Run {
        std::vector<double> time, x1;
        int stateEvents = -1;   // handled by the end of the run
    };

    Run run(bool accumulate, int steps) {
        Run result;
        host.lines.clear();
        start({{TM_CROSSING_LEVEL, GetParam()}});
        const double h = 0.001;
        double t = 0;
        for (int k = 1; k <= steps; ++k) {
            EXPECT_EQ(api.fmi2DoStep(c, t, h, 1), fmi2OK) << "at t = " << t;
            if (HasFailure()) return result;
            t = accumulate ? t + h : k * h;
            result.time.push_back(time());
            result.x1.push_back(get(TM_VR_X(1)));
        }
        EXPECT_FALSE(host.contains("CV_ILL_INPUT"));
        result.stateEvents = eventCount("Number of state events");
        api.fmi2FreeInstance(c);
        c = nullptr;
        return result;
    }
};

TEST_P(TestUnitCrossingOnGrid, AccumulatedTimeStepsLikeExactGridPoints) {
    const double level = GetParam();
    Run exact = run(false, 1000);
    ASSERT_FALSE(HasFailure());
    Run accumulated = run(true, 1000);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(exact.stateEvents, 1);
    EXPECT_EQ(accumulated.stateEvents, 1);
    ASSERT_EQ(exact.time.size(), accumulated.time.size());
    for (size_t k = 0; k < exact.time.size(); ++k) {
        const double t = exact.time[k];
        EXPECT_NEAR(accumulated.time[k], t, 1e-12);
        EXPECT_NEAR(accumulated.x1[k], exact.x1[k], 1e-9) << "at t = " << t;
        EXPECT_NEAR(exact.x1[k], std::exp(-t), 1e-6) << "at t = " << t;
    }
    // The event belongs to the step that reaches the level: not to an earlier
    // one, and not later (a grid point on the level may answer either way).
    const int before = (int)std::ceil(level / 0.001 - 1e-6) - 1, after = (int)std::floor(level / 0.001 + 1e-6) + 1;
    if (before > 0) {
        EXPECT_EQ(run(true, before).stateEvents, 0);
    }
    EXPECT_EQ(run(true, after).stateEvents, 1);
}

INSTANTIATE_TEST_SUITE_P(Levels, TestUnitCrossingOnGrid,
                         ::testing::Values(0.001, 0.1, 0.2, 0.25, 0.3, 0.333, 0.5, 0.6, 0.7, 0.75, 0.8, 0.9,
                                           0.95, 0.999, 0.1234567, 0.7505));

// Steps far below what the integrator can resolve at t = 0 are an event update
// at the new time; the instance stays usable.
class TestUnitTinyFirstStep : public TestUnitCoSimulation, public ::testing::WithParamInterface<double> {};

TEST_P(TestUnitTinyFirstStep, IsAnEventUpdateAndTheInstanceStepsOn) {
    const double tiny = GetParam();
    start();
    ASSERT_EQ(api.fmi2DoStep(c, 0.0, tiny, 1), fmi2OK);
    EXPECT_EQ(time(), tiny);
    EXPECT_EQ(get(TM_VR_X(1)), 1.0);
    fmi2Boolean terminated = 1;
    ASSERT_EQ(api.fmi2GetBooleanStatus(c, fmi2Terminated, &terminated), fmi2OK);
    EXPECT_EQ(terminated, 0);
    ASSERT_EQ(api.fmi2DoStep(c, tiny, 0.5 - tiny, 1), fmi2OK);
    EXPECT_EQ(time(), 0.5);
    EXPECT_NEAR(get(TM_VR_X(0)), 0.5, 1e-9);
    EXPECT_NEAR(get(TM_VR_X(1)), std::exp(-0.5), 1e-6);
    EXPECT_EQ(eventCount("Number of explicit event updates"), 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TestUnitTinyFirstStep,
                         ::testing::Values(1e-200, 1e-300, std::numeric_limits<double>::denorm_min(), 1e-17));

// On a fine grid CVODE steps past the communication points; what a host reads
// there is the solution at the point, and a value it sets there is where the
// integration continues from.
TEST_F(TestUnitCoSimulation, FineGridReadsAndSetsTheSolutionAtThePoint) {
    start();
    double t = 0;
    for (int k = 0; k < 300; ++k, t = time()) {
        ASSERT_EQ(api.fmi2DoStep(c, t, 0.001, 1), fmi2OK);
        ASSERT_NEAR(get(TM_VR_X(1)), std::exp(-time()), 1e-6) << "at t = " << time();
    }
    const double tSet = time();
    set(TM_VR_X(1), 5.0);
    for (int k = 0; k < 300; ++k, t = time()) {
        ASSERT_EQ(api.fmi2DoStep(c, time(), 0.001, 1), fmi2OK);
        ASSERT_NEAR(get(TM_VR_X(1)), 5.0 * std::exp(-(time() - tSet)), 5e-6) << "at t = " << time();
    }
    api.fmi2Terminate(c);
    const std::string label = "Number of internal steps                 : ";
    std::string stats = host.firstContaining("Sundials CVode Statistics");
    size_t at = stats.find(label);
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(std::atoi(stats.c_str() + at + label.size()), 600);
}

// A model that asks for a step event after every step: the request of a step
// that ends past the communication point is handled in the next interval, and
// the values at the points stay those of the solution.
TEST_F(TestUnitCoSimulation, StepEventsOnAFineGridKeepTheSolution) {
    start({{TM_STEP_EVENT, 1.0}});
    for (int k = 0; k < 500; ++k) {
        ASSERT_EQ(api.fmi2DoStep(c, time(), 0.001, 1), fmi2OK);
        ASSERT_NEAR(get(TM_VR_X(1)), std::exp(-time()), 1e-6) << "at t = " << time();
    }
    EXPECT_NEAR(time(), 0.5, 1e-12);
    EXPECT_GT(eventCount("Number of step events"), 0);
}

TEST_F(TestUnitCoSimulation, CancelStepIsNotSupported) {
    start();
    EXPECT_EQ(api.fmi2CancelStep(c), fmi2Discard);
    EXPECT_TRUE(host.contains("fmi2CancelStep: asynchronous execution of fmiDoStep is not supported"));
}

TEST_F(TestUnitCoSimulation, StepBeforeInitialisationEndedIsRefused) {
    instantiate();
    EXPECT_EQ(api.fmi2DoStep(c, 0.0, 0.1, 1), fmi2Error);
    EXPECT_TRUE(host.contains("fmi2DoStep: Initialization must be finished before calling fmiDoStep"));
}

} // namespace
