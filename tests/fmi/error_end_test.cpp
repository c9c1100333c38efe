// An instance that an error has ended: the event update that failed says
// terminate, and every later call that would carry the run on answers
// fmi2Error, so a host loop that keeps asking stops; ending, resetting,
// restoring a state saved before the error, freeing and reading still work.
// A termination the model asked for is no error and keeps its own answers.
#include "fmi_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using ErrorEnd = UnitTest;

// The loop of a simple Model Exchange host (a compliance checker's): event
// updates while new discrete states are needed and the simulation is not to
// terminate. Returns the number of calls, at most `limit`.
int checkerEventLoop(FmiUnit &unit, fmi2Component c, fmi2EventInfo &info, fmi2Status &first, int limit) {
    info.newDiscreteStatesNeeded = fmi2True;
    info.terminateSimulation = fmi2False;
    int calls = 0;
    while (info.newDiscreteStatesNeeded && !info.terminateSimulation && calls < limit) {
        fmi2Status status = unit.fmi2NewDiscreteStates(c, &info);
        if (calls == 0) first = status;
        ++calls;
    }
    return calls;
}

void failNextEvaluation(UnitTest &test) { test.setParameter(TM_FAIL_ASSERT, 1); }

TEST_F(ErrorEnd, HostEventLoopStopsAtAFailingEventUpdate) {
    instantiate();
    initializeModelExchange();
    failNextEvaluation(*this);
    ASSERT_EQ(unit.fmi2EnterEventMode(c), fmi2OK) << host.dump();
    fmi2EventInfo info{};
    fmi2Status first = fmi2OK;
    EXPECT_LE(checkerEventLoop(unit, c, info, first, 1000), 2);
    EXPECT_EQ(first, fmi2Error);
    EXPECT_TRUE(host.has("fmi2NewDiscreteStates: dsblock_ failed, QiErr = 1", fmi2Error)) << host.dump();
    EXPECT_EQ(info.newDiscreteStatesNeeded, fmi2False);
    EXPECT_EQ(info.terminateSimulation, fmi2True);

    // Asked again (a host that ignores the status), the answer is the same.
    host.clear();
    EXPECT_EQ(checkerEventLoop(unit, c, info, first, 1000), 1);
    EXPECT_EQ(first, fmi2Error);
    EXPECT_EQ(info.terminateSimulation, fmi2True);
    EXPECT_TRUE(host.contains("fmi2NewDiscreteStates: not allowed after an error ended the instance")) << host.dump();
}

TEST_F(ErrorEnd, CallsThatWouldRunOnAreErrorsGettersStillAnswer) {
    instantiate();
    initializeModelExchange();
    const double x[TM_NX] = {0.25, 0.5};
    ASSERT_EQ(unit.fmi2SetContinuousStates(c, x, TM_NX), fmi2OK);
    failNextEvaluation(*this);
    ASSERT_EQ(unit.fmi2EnterEventMode(c), fmi2OK) << host.dump();
    fmi2EventInfo failed{};
    ASSERT_EQ(unit.fmi2NewDiscreteStates(c, &failed), fmi2Error) << host.dump();

    struct Refused {
        const char *name;
        std::function<fmi2Status()> call;
    };
    const fmi2ValueReference parameter = TM_VR_DP(TM_RATE);
    const double one = 1;
    const fmi2Integer oneInteger = 1;
    const fmi2Boolean yes = fmi2True;
    const fmi2String text = "t";
    const fmi2ValueReference string = TM_VR_SP(0);
    fmi2EventInfo info{};
    fmi2Boolean enter = 7, terminate = 7;
    const std::vector<Refused> refused = {
        {"fmi2SetupExperiment", [&] { return unit.fmi2SetupExperiment(c, 0, 0, 0, 0, 0); }},
        {"fmi2EnterInitializationMode", [&] { return unit.fmi2EnterInitializationMode(c); }},
        {"fmi2ExitInitializationMode", [&] { return unit.fmi2ExitInitializationMode(c); }},
        {"fmi2EnterEventMode", [&] { return unit.fmi2EnterEventMode(c); }},
        {"fmi2NewDiscreteStates", [&] { return unit.fmi2NewDiscreteStates(c, &info); }},
        {"fmi2EnterContinuousTimeMode", [&] { return unit.fmi2EnterContinuousTimeMode(c); }},
        {"fmi2CompletedIntegratorStep", [&] { return unit.fmi2CompletedIntegratorStep(c, 1, &enter, &terminate); }},
        {"fmi2SetTime", [&] { return unit.fmi2SetTime(c, 0.5); }},
        {"fmi2SetContinuousStates", [&] { return unit.fmi2SetContinuousStates(c, x, TM_NX); }},
        {"fmiSetReal", [&] { return unit.fmi2SetReal(c, &parameter, 1, &one); }},
        {"fmiSetInteger", [&] { return unit.fmi2SetInteger(c, &parameter, 1, &oneInteger); }},
        {"fmiSetBoolean", [&] { return unit.fmi2SetBoolean(c, &parameter, 1, &yes); }},
        {"fmi2SetString", [&] { return unit.fmi2SetString(c, &string, 1, &text); }},
    };
    for (const Refused &k : refused) {
        host.clear();
        EXPECT_EQ(k.call(), fmi2Error) << k.name;
        EXPECT_TRUE(host.containsAll(fmi2Error, {std::string(k.name) + ": not allowed after an error ended the instance"}))
            << k.name << "\n"
            << host.dump();
    }
    EXPECT_EQ(info.terminateSimulation, fmi2True);
    EXPECT_EQ(info.newDiscreteStatesNeeded, fmi2False);
    EXPECT_EQ(terminate, fmi2True);
    EXPECT_EQ(enter, fmi2False);

    // Reading goes on: the values are those of the failure.
    host.clear();
    double states[TM_NX];
    EXPECT_EQ(unit.fmi2GetContinuousStates(c, states, TM_NX), fmi2OK) << host.dump();
    EXPECT_EQ(states[1], 0.5);
    EXPECT_EQ(getReal(TM_VR_DP(TM_FAIL_ASSERT)), 1.0);
    // A state saved after the error brings nothing back to run on (one saved
    // before it does: error_rollback_test.cpp).
    fmi2FMUstate saved = nullptr;
    EXPECT_EQ(unit.fmi2GetFMUstate(c, &saved), fmi2OK) << host.dump();
    host.clear();
    EXPECT_EQ(unit.fmi2SetFMUstate(c, saved), fmi2Error);
    EXPECT_TRUE(host.contains("fmi2SetFMUstate: the state was saved when the instance had ended")) << host.dump();
    EXPECT_EQ(unit.fmi2FreeFMUstate(c, &saved), fmi2OK);

    // Ending and resetting are accepted; after the reset the instance runs again.
    EXPECT_EQ(unit.fmi2Terminate(c), fmi2OK);
    ASSERT_EQ(unit.fmi2Reset(c), fmi2OK) << host.dump();
    initializeModelExchange();
    double f[TM_NX];
    EXPECT_EQ(unit.fmi2GetDerivatives(c, f, TM_NX), fmi2OK) << host.dump();
}

// Co-Simulation: a step that failed is followed by errors, not by the
// message "model is terminated"; after a termination the model asked for, a
// step is not carried out either (an error, never a warning a host may step
// past), but the instance is not ended: the setters stay usable.
TEST_F(ErrorEnd, CoSimulationStepsAfterAnErrorAreErrors) {
    instantiate(fmi2CoSimulation);
    initialize();
    ASSERT_EQ(unit.fmi2DoStep(c, 0, 0.1, 1), fmi2OK) << host.dump();
    failNextEvaluation(*this);
    ASSERT_EQ(unit.fmi2DoStep(c, 0.1, 0.1, 1), fmi2Error) << host.dump();
    host.clear();
    EXPECT_EQ(unit.fmi2DoStep(c, 0.2, 0.1, 1), fmi2Error);
    EXPECT_TRUE(host.contains("fmi2DoStep: not allowed after an error ended the instance")) << host.dump();
    EXPECT_FALSE(host.contains("model is terminated")) << host.dump();
    fmi2Boolean terminated = fmi2False;
    EXPECT_EQ(unit.fmi2GetBooleanStatus(c, fmi2Terminated, &terminated), fmi2OK);
    EXPECT_EQ(terminated, fmi2True);

    ASSERT_EQ(unit.fmi2Reset(c), fmi2OK) << host.dump();
    setParameter(TM_FAIL_ASSERT, 0);
    setParameter(TM_TERMINATE_AT, 0.15);
    ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
    ASSERT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
    ASSERT_EQ(unit.fmi2DoStep(c, 0, 0.1, 1), fmi2OK) << host.dump();
    EXPECT_EQ(unit.fmi2DoStep(c, 0.1, 0.1, 1), fmi2Discard) << host.dump();
    host.clear();
    EXPECT_EQ(unit.fmi2DoStep(c, 0.2, 0.1, 1), fmi2Error);
    EXPECT_TRUE(host.has("fmi2DoStep: model is terminated", fmi2Error)) << host.dump();
    setParameter(TM_RATE, 2);
}

}  // namespace
