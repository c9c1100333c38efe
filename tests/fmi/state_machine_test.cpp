// Calls in the wrong state and the transitions of the FMI state machine.
#include <cstring>

#include "fmi_fixture.h"

namespace {

using StateMachine = UnitTest;

// A call outside its states is an error that changes nothing; the message
// says what the host should have done.
TEST_F(StateMachine, WrongStateCallsAreErrorsAndChangeNothing) {
    // Each call below is made before initialisation and must be refused with fmi2Error and a log
    // line at that level; the later calls in this test show that none of the refusals moved the
    // instance on.
    instantiate();
    fmi2EventInfo info;
    // A non-zero pattern in every byte means the zero checks below hold only if the refused call
    // wrote each field itself.
    std::memset(&info, 0x55, sizeof info);   // what a host's uninitialised record may hold
    double x[2];
    EXPECT_EQ(unit.fmi2ExitInitializationMode(c), fmi2Error);
    EXPECT_TRUE(host.has("fmi2ExitInitializationMode: may only called in initialization mode", fmi2Error));
    EXPECT_EQ(unit.fmi2NewDiscreteStates(c, &info), fmi2Error);
    EXPECT_TRUE(host.has("fmi2NewDiscreteStates: may only be called in event mode", fmi2Error));
    // The refused event update still answers a defined record: nothing new.
    EXPECT_EQ(info.newDiscreteStatesNeeded, 0);
    EXPECT_EQ(info.terminateSimulation, 0);
    EXPECT_EQ(info.nominalsOfContinuousStatesChanged, 0);
    EXPECT_EQ(info.valuesOfContinuousStatesChanged, 0);
    EXPECT_EQ(info.nextEventTimeDefined, 0);
    EXPECT_EQ(info.nextEventTime, 0.0);
    EXPECT_EQ(unit.fmi2EnterEventMode(c), fmi2Error);
    EXPECT_TRUE(host.has("fmi2EnterEventMode: may only be called in continuous time mode", fmi2Error));
    EXPECT_EQ(unit.fmi2EnterContinuousTimeMode(c), fmi2Error);
    EXPECT_TRUE(host.has("fmi2EnterContinuousTimeMode: may only be called when exited event mode", fmi2Error));
    EXPECT_EQ(unit.fmi2GetContinuousStates(c, x, 2), fmi2Error);
    EXPECT_TRUE(host.has("fmi2GetContinuousStates: fmiEnterInitializationMode must be called before calling "
                         "fmi2GetContinuousStates",
                         fmi2Error));
    EXPECT_EQ(unit.fmi2GetDerivatives(c, x, 2), fmi2Error);
    EXPECT_TRUE(host.has("fmi2GetDerivatives: fmi2EnterInitializationMode must be called before calling "
                         "fmi2GetDerivatives",
                         fmi2Error));
    EXPECT_EQ(unit.fmi2SetContinuousStates(c, x, 2), fmi2Error);
    EXPECT_TRUE(host.has("fmi2SetContinuousStates: may only be called in continuous time mode", fmi2Error));
    // The count passed is the same indicator count the host-style runs use, so only the state can
    // make this call fail.
    EXPECT_EQ(unit.fmi2GetEventIndicators(c, x, 2 * TM_NRELATIONS), fmi2Error);
    EXPECT_TRUE(host.has("fmi2GetEventIndicators: fmi2EnterInitializationMode must be called before calling "
                         "fmi2GetEventIndicators",
                         fmi2Error));

    ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK);
    // Entering initialisation mode while already in it is refused, and the log reports the current
    // state as 1.
    EXPECT_EQ(unit.fmi2EnterInitializationMode(c), fmi2Error);
    EXPECT_TRUE(host.has("model cannot be initialized in current state(1)", fmi2Error));
    EXPECT_EQ(unit.fmi2SetTime(c, 1.0), fmi2Error);
    EXPECT_TRUE(host.has("fmi2SetTime: not allowed in this state", fmi2Error));
    // Nothing moved: initialisation goes on as if the calls had not been made.
    ASSERT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();

    // Terminate is accepted once initialisation has ended; the second call finds the instance
    // terminated.
    ASSERT_EQ(unit.fmi2Terminate(c), fmi2OK) << host.dump();
    EXPECT_EQ(unit.fmi2Terminate(c), fmi2Error);
    EXPECT_TRUE(host.has("fmi2Terminate: already terminated, ignoring call", fmi2Error));
}

// Event mode allows a new time: the host may move the event instant.
TEST_F(StateMachine, SetTimeInEventModeIsCarriedOut) {
    instantiate();
    ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK);
    // After leaving initialisation the instance is in event mode, where a new time is allowed.
    ASSERT_EQ(unit.fmi2SetTime(c, 0.25), fmi2OK) << host.dump();
    // Reading the time back through its value reference shows the unit stored the new time rather
    // than only answering fmi2OK.
    fmi2ValueReference vr = TM_VR_TIME;
    double t = -1;
    ASSERT_EQ(unit.fmi2GetReal(c, &vr, 1, &t), fmi2OK);
    EXPECT_EQ(t, 0.25);
}

TEST_F(StateMachine, EventModeNeedsNewDiscreteStatesUntilDone) {
    instantiate();
    // This is set before initialisation so that the event iteration needs more than one call.
    setParameter(TM_FLIP_PASSES, 3);
    ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
    ASSERT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
    // Each fmi2NewDiscreteStates makes one pass while the relation flips.
    fmi2EventInfo info{};
    ASSERT_EQ(unit.fmi2NewDiscreteStates(c, &info), fmi2OK) << host.dump();
    ASSERT_EQ(info.newDiscreteStatesNeeded, 1);
    // Clearing the log first means has() can match only the message from the next call.
    host.clear();
    // Continuous-time mode is refused while the last update still asks for new discrete states.
    EXPECT_EQ(unit.fmi2EnterContinuousTimeMode(c), fmi2Error);
    EXPECT_TRUE(host.has("fmi2EnterContinuousTimeMode: may only be called when exited event mode"));
    int calls = 1;
    // The cap of 50 calls makes a unit that never settles fail the test instead of hanging it.
    while (info.newDiscreteStatesNeeded && calls < 50) {
        ASSERT_EQ(unit.fmi2NewDiscreteStates(c, &info), fmi2OK) << host.dump();
        ++calls;
    }
    EXPECT_EQ(info.newDiscreteStatesNeeded, 0);
    EXPECT_GT(calls, 1);
    EXPECT_EQ(info.terminateSimulation, 0);
    // Once no new discrete states are needed, the unit accepts continuous-time mode, and from
    // there event mode again.
    EXPECT_EQ(unit.fmi2EnterContinuousTimeMode(c), fmi2OK);
    EXPECT_EQ(unit.fmi2EnterEventMode(c), fmi2OK);
    EXPECT_TRUE(host.has("fmi2EnterEventMode done"));
}

TEST_F(StateMachine, FailingInitializationEndsTheInstance) {
    instantiate();
    // With this parameter set, initialisation fails inside the model.
    setParameter(TM_FAIL_ASSERT, 1);
    EXPECT_EQ(unit.fmi2EnterInitializationMode(c), fmi2Error);
    EXPECT_TRUE(host.has("fmiInitialize: dsblock_ failed, QiErr = 1", fmi2Error)) << host.dump();
    // The model's text reaches the host with its '#' doubled.
    bool assertionText = false;
    for (const LogLine &line : host.lines)
        assertionText |= line.message.find("Test model assertion ##1 failed") != std::string::npos;
    EXPECT_TRUE(assertionText) << host.dump();
    // Now ended: terminating it again is no mistake; reset brings back a
    // usable instance.
    EXPECT_EQ(unit.fmi2Terminate(c), fmi2OK);
    ASSERT_EQ(unit.fmi2Reset(c), fmi2OK) << host.dump();
    // The parameter is cleared so that the second initialisation after the reset can succeed.
    setParameter(TM_FAIL_ASSERT, 0);
    EXPECT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
}

TEST_F(StateMachine, CompletedIntegratorStepAsksForEventModeOnStepEvent) {
    instantiate();
    setParameter(TM_STEP_EVENT, 1);
    initializeModelExchange();
    double f[2];
    // Both outputs start at 7 so that the zero checks prove the call wrote them.
    fmi2Boolean enter = 7, terminate = 7;
    // At the start time no step event is due, so the first completed step asks for nothing.
    ASSERT_EQ(unit.fmi2CompletedIntegratorStep(c, 1, &enter, &terminate), fmi2OK);
    EXPECT_EQ(enter, 0);
    EXPECT_EQ(terminate, 0);
    ASSERT_EQ(unit.fmi2SetTime(c, 0.1), fmi2OK);
    ASSERT_EQ(unit.fmi2GetDerivatives(c, f, 2), fmi2OK);
    // After time moves to 0.1 and the derivatives are evaluated, the same call asks the host to
    // enter event mode.
    ASSERT_EQ(unit.fmi2CompletedIntegratorStep(c, 1, &enter, &terminate), fmi2OK);
    EXPECT_EQ(enter, 1);
    // A null pointer for the enter-event-mode flag is refused.
    EXPECT_EQ(unit.fmi2CompletedIntegratorStep(c, 1, nullptr, &terminate), fmi2Error);
}

TEST_F(StateMachine, StatusFunctions) {
    instantiate(fmi2CoSimulation);
    fmi2Status status;
    // Starting at -1 shows that the reported last successful time of 0.0 was written by the call.
    double real = -1;
    fmi2Integer integer;
    fmi2Boolean boolean = 7;
    fmi2String text;
    EXPECT_EQ(unit.fmi2CancelStep(c), fmi2Discard);
    EXPECT_EQ(unit.fmi2GetStatus(c, fmi2DoStepStatus, &status), fmi2Discard);
    EXPECT_TRUE(host.has("fmi2GetStatus: not supported since asynchronous execution of fmiDoStep is not supported",
                         fmi2Discard));
    EXPECT_EQ(unit.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &real), fmi2OK);
    EXPECT_EQ(real, 0.0);
    // fmi2DoStepStatus is kind 0 in the FMI 2 enumeration; it is not a real status, so it is
    // discarded and the kind is named in the log.
    EXPECT_EQ(unit.fmi2GetRealStatus(c, fmi2DoStepStatus, &real), fmi2Discard);
    EXPECT_TRUE(host.has("fmi2GetRealStatus: fmiStatusKind 0 unknown", fmi2Discard));
    EXPECT_EQ(unit.fmi2GetIntegerStatus(c, fmi2LastSuccessfulTime, &integer), fmi2Discard);
    EXPECT_EQ(unit.fmi2GetBooleanStatus(c, fmi2Terminated, &boolean), fmi2OK);
    EXPECT_EQ(boolean, 0);
    EXPECT_EQ(unit.fmi2GetStringStatus(c, fmi2PendingStatus, &text), fmi2Discard);
}

}  // namespace
