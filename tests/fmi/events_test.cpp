// Runs through the dsblock_ driver: the Model Exchange event loop, reset,
// termination by the model, the event-iteration limit, the homotopy
// fall-back, model errors and Co-Simulation after termination; the event log
// switched on by an iteration at its limit.
#include "fmi_fixture.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

using Events = UnitTest;

struct Sample {
    double t, x0, y0, y1, above, timeReached;
    bool operator==(const Sample &) const = default;
};

struct SimRun {
    std::vector<Sample> samples;
    std::vector<double> eventTimes;
    bool terminatedByModel = false;
};

// Forward Euler with a fixed step, stopping at time events and at sign
// changes of the event indicator.
SimRun simulate(FmiUnit &unit, fmi2Component c, FmiHost &host, double tEnd) {
    SimRun run;
    EXPECT_EQ(unit.fmi2SetupExperiment(c, 0, 0, 0, 0, 0), fmi2OK);
    EXPECT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
    EXPECT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
    fmi2EventInfo info{};
    do {
        EXPECT_EQ(unit.fmi2NewDiscreteStates(c, &info), fmi2OK) << host.dump();
    } while (info.newDiscreteStatesNeeded);
    EXPECT_EQ(unit.fmi2EnterContinuousTimeMode(c), fmi2OK);
    double t = 0, x[TM_NX], f[TM_NX], z[2 * TM_NRELATIONS], zNew[2 * TM_NRELATIONS];
    EXPECT_EQ(unit.fmi2GetContinuousStates(c, x, TM_NX), fmi2OK);
    const double h = 0.01;
    for (int step = 0; step < 1000 && t < tEnd; ++step) {
        EXPECT_EQ(unit.fmi2GetDerivatives(c, f, TM_NX), fmi2OK);
        EXPECT_EQ(unit.fmi2GetEventIndicators(c, z, 2 * TM_NRELATIONS), fmi2OK);
        double tNext = t + h;
        bool timeEvent = info.nextEventTimeDefined && info.nextEventTime <= tNext;
        if (timeEvent) tNext = info.nextEventTime;
        for (int i = 0; i < TM_NX; ++i) x[i] += (tNext - t) * f[i];
        t = tNext;
        EXPECT_EQ(unit.fmi2SetTime(c, t), fmi2OK);
        EXPECT_EQ(unit.fmi2SetContinuousStates(c, x, TM_NX), fmi2OK);
        EXPECT_EQ(unit.fmi2GetEventIndicators(c, zNew, 2 * TM_NRELATIONS), fmi2OK);
        bool stateEvent = (z[0] < 0) != (zNew[0] < 0);
        fmi2Boolean enter = 0, terminate = 0;
        EXPECT_EQ(unit.fmi2CompletedIntegratorStep(c, 1, &enter, &terminate), fmi2OK);
        if (timeEvent || stateEvent || enter) {
            EXPECT_EQ(unit.fmi2EnterEventMode(c), fmi2OK);
            do {
                EXPECT_EQ(unit.fmi2NewDiscreteStates(c, &info), fmi2OK) << host.dump();
            } while (info.newDiscreteStatesNeeded && !info.terminateSimulation);
            run.eventTimes.push_back(t);
            if (info.terminateSimulation) {
                run.terminatedByModel = true;
                break;
            }
            EXPECT_EQ(unit.fmi2EnterContinuousTimeMode(c), fmi2OK);
            EXPECT_EQ(unit.fmi2GetContinuousStates(c, x, TM_NX), fmi2OK);
        }
        fmi2ValueReference vr[4] = {TM_VR_Y(0), TM_VR_Y(1), TM_VR_W(TM_W_ABOVE), TM_VR_W(TM_W_TIME_REACHED)};
        double v[4];
        EXPECT_EQ(unit.fmi2GetReal(c, vr, 4, v), fmi2OK);
        run.samples.push_back({t, x[0], v[0], v[1], v[2], v[3]});
    }
    return run;
}

void scriptEvents(UnitTest &test) {
    test.setParameter(TM_TIME_EVENT_AT, 0.3);
    test.setParameter(TM_CROSSING_LEVEL, 0.605);
}

TEST_F(Events, ModelExchangeLoopHandlesTimeAndStateEvents) {
    instantiate(fmi2ModelExchange, 0);
    scriptEvents(*this);
    SimRun run = simulate(unit, c, host, 1.0);
    ASSERT_EQ(run.eventTimes.size(), 2u) << host.dump();
    EXPECT_EQ(run.eventTimes[0], 0.3);
    EXPECT_NEAR(run.eventTimes[1], 0.61, 1e-9);
    for (const Sample &s : run.samples) {
        EXPECT_EQ(s.timeReached, s.t >= 0.3 ? 1.0 : 0.0) << s.t;
        EXPECT_EQ(s.above, s.x0 > 0.605 ? 1.0 : 0.0) << s.t;
        EXPECT_EQ(s.y1, s.timeReached + s.above) << "discrete changes counted by the model at " << s.t;
    }
    EXPECT_FALSE(run.terminatedByModel);
    EXPECT_EQ(unit.fmi2Terminate(c), fmi2OK);
}

// A parameter a host sets in continuous-time mode waits for an event:
// fmi2CompletedIntegratorStep asks for one from the set on, whatever the
// change moves, and the evaluations until then take the new value into the
// equations (der(x0)) but change no discrete state (x0 above the crossing
// level). The event iteration takes the change, discrete states and the
// next time event (0.5 s before the set) with it, and continuous time after
// it asks nothing.
struct ContinuousTimeSet {
    const char *what;
    fmi2ValueReference vr;
    double value;           // a Real parameter's value
    const char *text;       // a string parameter's text, or null
    double rate;            // der(x0) after the set
    double above;           // the discrete state after the event (0 before it)
    double nextEvent;       // named by the event iteration
};

const ContinuousTimeSet kContinuousTimeSets[] = {
    {"time event earlier", TM_VR_DP(TM_TIME_EVENT_AT), 0.2, nullptr, 1, 0, 0.2},
    {"time event later", TM_VR_DP(TM_TIME_EVENT_AT), 0.8, nullptr, 1, 0, 0.8},
    {"another parameter", TM_VR_DP(TM_RATE), 3, nullptr, 3, 0, 0.5},
    {"a string parameter", TM_VR_SP(0), 0, "+ faster", 2, 0, 0.5},
    {"the crossing level under the state", TM_VR_DP(TM_CROSSING_LEVEL), -1, nullptr, 1, 1, 0.5},
};

TEST_F(Events, ParameterSetInContinuousTimeWaitsForTheEventItAsksFor) {
    for (const ContinuousTimeSet &k : kContinuousTimeSets) {
        SCOPED_TRACE(k.what);
        if (c != nullptr) unit.fmi2FreeInstance(c);
        instantiate(fmi2ModelExchange, 0);
        setParameter(TM_TIME_EVENT_AT, 0.5);
        initializeModelExchange();
        auto asked = [&] {
            fmi2Boolean enter = fmi2False, terminate = fmi2False;
            EXPECT_EQ(unit.fmi2CompletedIntegratorStep(c, fmi2True, &enter, &terminate), fmi2OK) << host.dump();
            return enter != fmi2False;
        };
        double x[TM_NX], f[TM_NX];
        ASSERT_EQ(unit.fmi2GetContinuousStates(c, x, TM_NX), fmi2OK);
        ASSERT_EQ(unit.fmi2SetTime(c, 0.1), fmi2OK);
        ASSERT_EQ(unit.fmi2SetContinuousStates(c, x, TM_NX), fmi2OK);
        EXPECT_FALSE(asked());
        if (k.text != nullptr) ASSERT_EQ(unit.fmi2SetString(c, &k.vr, 1, &k.text), fmi2OK) << host.dump();
        else ASSERT_EQ(unit.fmi2SetReal(c, &k.vr, 1, &k.value), fmi2OK) << host.dump();
        EXPECT_TRUE(asked()) << "before the model evaluated the change";
        ASSERT_EQ(unit.fmi2GetDerivatives(c, f, TM_NX), fmi2OK) << host.dump();
        EXPECT_EQ(f[0], k.rate);
        EXPECT_EQ(getReal(TM_VR_W(TM_W_ABOVE)), 0) << "a discrete state changed in continuous time";
        EXPECT_TRUE(asked());
        EXPECT_TRUE(asked()) << "asked again";
        ASSERT_EQ(unit.fmi2EnterEventMode(c), fmi2OK) << host.dump();
        fmi2EventInfo info{};
        do ASSERT_EQ(unit.fmi2NewDiscreteStates(c, &info), fmi2OK) << host.dump();
        while (info.newDiscreteStatesNeeded);
        EXPECT_TRUE(info.nextEventTimeDefined);
        EXPECT_EQ(info.nextEventTime, k.nextEvent);
        EXPECT_EQ(getReal(TM_VR_W(TM_W_ABOVE)), k.above);
        ASSERT_EQ(unit.fmi2EnterContinuousTimeMode(c), fmi2OK) << host.dump();
        ASSERT_EQ(unit.fmi2GetDerivatives(c, f, TM_NX), fmi2OK) << host.dump();
        EXPECT_FALSE(asked()) << "after the event";
    }
}

TEST_F(Events, ResetInstanceRunsLikeAFreshOne) {
    instantiate(fmi2ModelExchange, 0);
    scriptEvents(*this);
    SimRun first = simulate(unit, c, host, 1.0);
    ASSERT_EQ(unit.fmi2Terminate(c), fmi2OK);
    ASSERT_EQ(unit.fmi2Reset(c), fmi2OK) << host.dump();
    scriptEvents(*this);
    SimRun second = simulate(unit, c, host, 1.0);
    EXPECT_EQ(first.eventTimes, second.eventTimes);
    ASSERT_EQ(first.samples.size(), second.samples.size());
    EXPECT_TRUE(first.samples == second.samples);

    // Reset straight from continuous-time mode as well.
    ASSERT_EQ(unit.fmi2Reset(c), fmi2OK) << host.dump();
    scriptEvents(*this);
    SimRun third = simulate(unit, c, host, 1.0);
    EXPECT_TRUE(first.samples == third.samples);
}

TEST_F(Events, ModelTerminationEndsTheEventUpdateWithOk) {
    instantiate();
    setParameter(TM_TERMINATE_AT, 0.5);
    SimRun run = simulate(unit, c, host, 1.0);
    ASSERT_TRUE(run.terminatedByModel) << host.dump();
    EXPECT_EQ(run.eventTimes.back(), 0.5);
    EXPECT_TRUE(host.has("fmi2NewDiscreteStates: simulation terminated by model", fmi2OK));
    // Model Exchange learns of it from the event update alone: the status
    // queries belong to Co-Simulation.
    fmi2Boolean terminated = 0;
    EXPECT_EQ(unit.fmi2GetBooleanStatus(c, fmi2Terminated, &terminated), fmi2Error);
    EXPECT_TRUE(host.has("fmi2GetBooleanStatus: only allowed for fmuType fmi2CoSimulation", fmi2Error));
    host.clear();
    EXPECT_EQ(unit.fmi2Terminate(c), fmi2OK) << host.dump();
    EXPECT_FALSE(host.has("fmi2Terminate: calling terminal section of dsblock_ failed, QiErr = -999"));
}

TEST_F(Events, RelationsThatKeepFlippingFailAfterTheIterationLimit) {
    instantiate();
    setParameter(TM_FLIP_PASSES, 1000);
    ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
    EXPECT_EQ(unit.fmi2ExitInitializationMode(c), fmi2Error);
    EXPECT_TRUE(host.has("On the final iteration for restart conditions we get:")) << host.dump();
    auto failure = host.startingWith("ERROR: Finding consistent restart conditions failed at time: ");
    ASSERT_EQ(failure.size(), 1u) << host.dump();
    // The error has ended the instance: terminating it is no mistake.
    EXPECT_EQ(unit.fmi2Terminate(c), fmi2OK);
}

// An event iteration that reaches its limit switches the event log on for
// the instance whose run it is (and ends the run with an error). The flag is
// the instance's own: it stays on when the host goes back to a state saved
// before, and the iterations of the run that goes on log every pass.
TEST_F(Events, AnIterationAtItsLimitSwitchesTheEventLogOnForItsInstance) {
    const char *finalIteration = "On the final iteration for restart conditions we get:";
    const char *everyPass = "Iterating to find consistent restart conditions.";
    instantiate(fmi2CoSimulation);
    setParameter(TM_FLIP_PASSES, 3);
    setParameter(TM_TIME_EVENT_AT, 0.5);
    initialize();
    EXPECT_FALSE(host.has(everyPass)) << host.dump();
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(unit.fmi2GetFMUstate(c, &saved), fmi2OK) << host.dump();
    // The event at 0.5 s flips a relation in every pass the limit allows.
    setParameter(TM_FLIP_PASSES, 1000);
    EXPECT_EQ(unit.fmi2DoStep(c, 0, 1, fmi2True), fmi2Error);
    EXPECT_TRUE(host.has(finalIteration)) << host.dump();
    ASSERT_EQ(unit.fmi2SetFMUstate(c, saved), fmi2OK) << host.dump();
    host.clear();
    ASSERT_EQ(unit.fmi2DoStep(c, 0, 1, fmi2True), fmi2OK) << host.dump();
    EXPECT_TRUE(host.has(everyPass)) << host.dump();
    EXPECT_FALSE(host.has(finalIteration)) << host.dump();
    EXPECT_EQ(unit.fmi2FreeFMUstate(c, &saved), fmi2OK);
}

TEST_F(Events, HomotopyFallBackRetriesWithHalfTheStep) {
    instantiate();
    setParameter(TM_HOMOTOPY, 1);
    setParameter(TM_HOMOTOPY_FAIL, 0.5);
    ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
    // The model asked for the fall-back itself, so the driver's start line is not written.
    EXPECT_FALSE(host.has("Trying to solve non-linear system using global homotopy-method."));
    std::vector<double> lambdas;
    bool reduced = false;
    for (const LogLine &line : host.lines) {
        if (line.message == "Error: reducing step size for homotopy.") {
            reduced = true;
            lambdas.clear();
        }
        const std::string prefix = "homotopy lambda = ";
        if (line.message.compare(0, prefix.size(), prefix) == 0)
            lambdas.push_back(std::strtod(line.message.c_str() + prefix.size(), nullptr));
    }
    ASSERT_TRUE(reduced) << host.dump();
    const std::vector<double> expected = {0.45, 0.5, 0.55, 0.6000000000000001, 0.6500000000000001,
                                          0.7000000000000002, 0.8000000000000002, 0.9000000000000001, 1.0};
    EXPECT_EQ(lambdas, expected) << host.dump();
    EXPECT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
    EXPECT_EQ(getReal(TM_VR_W(TM_W_HOMOTOPY)), 2.0);
}

TEST_F(Events, DivisionByZeroInDerivativesIsADiscard) {
    instantiate();
    initializeModelExchange();
    setParameter(TM_DENOMINATOR, 0);
    double f[2];
    EXPECT_EQ(unit.fmi2GetDerivatives(c, f, 2), fmi2Discard);
    EXPECT_TRUE(host.has("fmi2GetDerivatives: dsblock_ failed, QiErr = 1", fmi2Error)) << host.dump();
    setParameter(TM_DENOMINATOR, 2);
    EXPECT_EQ(unit.fmi2GetDerivatives(c, f, 2), fmi2OK) << host.dump();
    EXPECT_EQ(f[1], -0.5);
}

// Entering event mode evaluates a model with a running delay line where the
// host evaluated nothing at the time it set: a failure there refuses that
// call with fmi2Error (fmi2Discard is not a status it may answer), which
// leaves the instance in continuous-time mode.
TEST_F(Events, DivisionByZeroOnEnteringEventModeIsRefused) {
    instantiate();
    setParameter(TM_DELAY_TIME, 10);
    initializeModelExchange();
    ASSERT_EQ(unit.fmi2SetTime(c, 0.5), fmi2OK);
    setParameter(TM_DENOMINATOR, 0);
    EXPECT_EQ(unit.fmi2EnterEventMode(c), fmi2Error);
    EXPECT_TRUE(host.has("fmi2EnterEventMode: dsblock_ failed, QiErr = 1", fmi2Error)) << host.dump();
    EXPECT_TRUE(host.has("fmi2EnterEventMode: the model cannot be evaluated at t = 0.5; the instance stays in "
                         "continuous-time mode",
                         fmi2Error))
        << host.dump();
    fmi2EventInfo info{};
    EXPECT_EQ(unit.fmi2NewDiscreteStates(c, &info), fmi2Error);
    setParameter(TM_DENOMINATOR, 2);
    EXPECT_EQ(unit.fmi2EnterEventMode(c), fmi2OK) << host.dump();
    EXPECT_EQ(unit.fmi2NewDiscreteStates(c, &info), fmi2OK) << host.dump();
}

TEST_F(Events, CoSimulationEvaluatesNothingAfterTermination) {
    instantiate(fmi2CoSimulation);
    initialize(fmi2True, 1.0);
    ASSERT_EQ(unit.fmi2DoStep(c, 0, 0.1, 1), fmi2OK) << host.dump();
    EXPECT_NEAR(getReal(TM_VR_X(0)), 0.1, 1e-6);
    ASSERT_EQ(unit.fmi2Terminate(c), fmi2OK) << host.dump();
    double x[2] = {0.5, 0.5}, f[2], z[2];
    EXPECT_EQ(unit.fmi2SetContinuousStates(c, x, 2), fmi2Error);
    host.clear();
    EXPECT_EQ(unit.fmi2GetDerivatives(c, f, 2), fmi2Error);
    EXPECT_EQ(unit.fmi2GetEventIndicators(c, z, 2), fmi2Error);
    EXPECT_TRUE(host.has("fmi2GetDerivatives: only allowed for fmuType fmi2ModelExchange", fmi2Error)) << host.dump();
    fmi2Real derivative = 0;
    fmi2Integer order = 1;
    fmi2ValueReference output = TM_VR_Y(0);
    // Estimated from the last values: no evaluation.
    EXPECT_EQ(unit.fmi2GetRealOutputDerivatives(c, &output, 1, &order, &derivative), fmi2OK) << host.dump();
    EXPECT_EQ(unit.fmi2DoStep(c, 0.1, 0.1, 1), fmi2Error);
    // A reset instance runs again.
    ASSERT_EQ(unit.fmi2Reset(c), fmi2OK) << host.dump();
    ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
    ASSERT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
    EXPECT_EQ(unit.fmi2DoStep(c, 0, 0.1, 1), fmi2OK) << host.dump();
}

}  // namespace
