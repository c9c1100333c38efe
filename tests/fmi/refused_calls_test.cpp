// Calls the unit cannot carry out as asked: values that are no numbers where
// a Real enters the unit, steps that are not taken, and calls in a state
// where they are not allowed. Each answers a status a host cannot take for
// success (fmi2Discard where the host can correct its call, fmi2Error
// otherwise) with a message, and leaves the instance as it was: a correct
// call afterwards goes through.
#include "fmi_fixture.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// The expected messages spell these values as "nan", "inf" and, for the negated infinity, "-inf",
// so each case's text has to name the one it passes.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Where a case starts: before initialisation (Co-Simulation or Model
// Exchange), Model Exchange in continuous-time mode, Co-Simulation ready to
// step at 0 (stop time 1).
enum class Stage { Instantiated, InstantiatedModelExchange, ModelExchange, CoSimulation };

// One parametrised case: the stage to reach first, the call under test, the status it must answer
// and the exact text the host must have logged at that status. The call takes the fixture so that
// a lambda can reach unit and c.
struct RefusedCase {
    const char *name;
    Stage stage;
    // A call may make further calls around the one under test, as the out-of-place cases do, but
    // it has to leave the instance in its stage, because carriesOn relies on that stage.
    std::function<fmi2Status(UnitTest &)> call;
    fmi2Status expected;
    std::string message;   // the whole text, at the expected status
};

// gtest prints a parameter in its failure output through this overload; it prints the case name in
// place of the raw bytes of the struct and its std::function.
void PrintTo(const RefusedCase &k, std::ostream *os) { *os << k.name; }

class Refused : public UnitTest, public ::testing::WithParamInterface<RefusedCase> {
public:
    // Brings a fresh instance to the case's stage. The host log is cleared at the end so that
    // host.has later sees only what the refused call logged, not the messages of instantiation or
    // initialisation.
    void reach(Stage stage) {
        switch (stage) {
        case Stage::Instantiated:
            instantiate(fmi2CoSimulation);
            break;
        case Stage::InstantiatedModelExchange:
            instantiate(fmi2ModelExchange);
            break;
        case Stage::ModelExchange:
            instantiate(fmi2ModelExchange);
            initializeModelExchange();
            break;
        case Stage::CoSimulation:
            instantiate(fmi2CoSimulation);
            // A defined stop time of 1.0 is what DoStepPastTheStopTime steps past (0 + 1.5 > 1),
            // while carriesOn's step to 0.5 stays inside it.
            initialize(fmi2True, 1.0);
            break;
        }
        host.clear();
    }
    // A correct call of the stage goes through after the refusal.
    void carriesOn(Stage stage) {
        switch (stage) {
        case Stage::Instantiated:
            // A refused fmi2SetupExperiment must not have taken a start time, so the time read
            // just below is 0, not the refused value.
            initialize(fmi2True, 1.0);
            EXPECT_EQ(getReal(TM_VR_TIME), 0.0);
            EXPECT_EQ(unit.fmi2DoStep(c, 0, 1.0, fmi2True), fmi2OK) << host.dump();
            break;
        case Stage::InstantiatedModelExchange:
            // After initialisation the Model Exchange case is checked exactly as one that began
            // initialised.
            initializeModelExchange();
            [[fallthrough]];
        case Stage::ModelExchange: {
            EXPECT_EQ(unit.fmi2SetTime(c, 0.25), fmi2OK) << host.dump();
            double f[TM_NX];
            EXPECT_EQ(unit.fmi2GetDerivatives(c, f, TM_NX), fmi2OK) << host.dump();
            // An x0' of 1 matches the Co-Simulation check below, so a refused NaN or infinity has
            // not reached the derivatives.
            EXPECT_EQ(f[0], 1.0);
            break;
        }
        case Stage::CoSimulation: {
            // Starts at -1 so that a status call which writes nothing fails the comparison with 0.
            double last = -1;
            EXPECT_EQ(unit.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &last), fmi2OK);
            EXPECT_EQ(last, 0.0) << "the time is unchanged";
            // Starts true for the same reason: only a written fmi2False passes.
            fmi2Boolean terminated = fmi2True;
            EXPECT_EQ(unit.fmi2GetBooleanStatus(c, fmi2Terminated, &terminated), fmi2OK);
            EXPECT_EQ(terminated, fmi2False) << "a wrong call does not end the instance";
            // Stepping from communication point 0 succeeds only if the refused step left the time
            // at 0. Integrating x0' = 1 over h = 0.5 then gives x0 = 0.5.
            EXPECT_EQ(unit.fmi2DoStep(c, 0, 0.5, fmi2True), fmi2OK) << host.dump();
            EXPECT_EQ(getReal(TM_VR_TIME), 0.5);
            EXPECT_NEAR(getReal(TM_VR_X(0)), 0.5, 1e-12) << "the step integrated x0' = 1";
            break;
        }
        }
    }
};

// The order is fixed: reach the stage, make the call, check its status and message, then show the
// instance carries on.
TEST_P(Refused, AnswersItsStatusAndTheInstanceCarriesOn) {
    const RefusedCase &k = GetParam();
    reach(k.stage);
    EXPECT_EQ(k.call(*this), k.expected) << host.dump();
    // The text must be logged at the expected status; the same text at another status does not
    // count.
    EXPECT_TRUE(host.has(k.message, k.expected)) << host.dump();
    carriesOn(k.stage);
}

// Forwards its arguments in fmi2SetupExperiment's order, which lets the case table give a whole
// setup on one line.
fmi2Status setup(UnitTest &t, fmi2Boolean toleranceDefined, double tolerance, double start, fmi2Boolean stopDefined,
                 double stop) {
    return t.unit.fmi2SetupExperiment(t.c, toleranceDefined, tolerance, start, stopDefined, stop);
}

// Every step passes fmi2True for noSetFMUStatePriorToCurrentPoint, so only the point and the size
// vary between cases.
fmi2Status doStep(UnitTest &t, double tc, double h) { return t.unit.fmi2DoStep(t.c, tc, h, fmi2True); }

// Sets the first-order derivative of input u0: one value reference, one order and one value.
fmi2Status inputDerivative(UnitTest &t, double value) {
    const fmi2ValueReference u = TM_VR_U(0);
    const fmi2Integer order = 1;
    return t.unit.fmi2SetRealInputDerivatives(t.c, &u, 1, &order, &value);
}

// Builds the reference a message uses for a variable; for value reference 5 this gives "#r5#".
std::string reference(fmi2ValueReference vr) { return "#r" + std::to_string(vr) + "#"; }

// Every entry point where a Real reaches the unit refuses a NaN, and an
// infinity where it makes no sense.
const RefusedCase kNonNumbers[] = {
    {"SetRealStateNaN", Stage::ModelExchange,
     [](UnitTest &t) {
         // A NaN written into state x0 in continuous-time mode.
         const fmi2ValueReference vr = TM_VR_X(0);
         return t.unit.fmi2SetReal(t.c, &vr, 1, &kNaN);
     },
     fmi2Error, "fmiSetReal: " + reference(TM_VR_X(0)) + " = nan is not a number, ignoring call"},
    {"SetRealInputInfinite", Stage::CoSimulation,
     [](UnitTest &t) {
         const fmi2ValueReference vr = TM_VR_U(0);
         return t.unit.fmi2SetReal(t.c, &vr, 1, &kInf);
     },
     fmi2Error, "fmiSetReal: " + reference(TM_VR_U(0)) + " = inf is not finite, ignoring call"},
    {"SetContinuousStatesInfinite", Stage::ModelExchange,
     [](UnitTest &t) {
         // Only x0 is infinite, so the message names x0's reference.
         const double x[TM_NX] = {kInf, 1.0};
         return t.unit.fmi2SetContinuousStates(t.c, x, TM_NX);
     },
     fmi2Error,
     "fmi2SetContinuousStates: " + reference(TM_VR_X(0)) + " = inf is not finite, ignoring call"},
    {"SetTimeNaN", Stage::ModelExchange, [](UnitTest &t) { return t.unit.fmi2SetTime(t.c, kNaN); }, fmi2Error,
     "fmi2SetTime: time = nan is not a number, ignoring call"},
    {"SetTimeInfinite", Stage::ModelExchange, [](UnitTest &t) { return t.unit.fmi2SetTime(t.c, kInf); }, fmi2Error,
     "fmi2SetTime: time = inf is not finite, ignoring call"},
    {"DoStepPointNaN", Stage::CoSimulation, [](UnitTest &t) { return doStep(t, kNaN, 0.1); }, fmi2Error,
     "fmi2DoStep: currentCommunicationPoint = nan is not a number, ignoring call"},
    {"DoStepPointInfinite", Stage::CoSimulation, [](UnitTest &t) { return doStep(t, -kInf, 0.1); }, fmi2Error,
     "fmi2DoStep: currentCommunicationPoint = -inf is not finite, ignoring call"},
    {"DoStepSizeNaN", Stage::CoSimulation, [](UnitTest &t) { return doStep(t, 0, kNaN); }, fmi2Error,
     "fmi2DoStep: communicationStepSize = nan is not a number, ignoring call"},
    {"DoStepSizeInfinite", Stage::CoSimulation, [](UnitTest &t) { return doStep(t, 0, kInf); }, fmi2Error,
     "fmi2DoStep: communicationStepSize = inf is not finite, ignoring call"},
    {"InputDerivativeNaN", Stage::CoSimulation, [](UnitTest &t) { return inputDerivative(t, kNaN); }, fmi2Error,
     "fmi2SetRealInputDerivatives: the derivative of " + reference(TM_VR_U(0)) +
         " = nan is not a number, ignoring call"},
    {"InputDerivativeInfinite", Stage::CoSimulation, [](UnitTest &t) { return inputDerivative(t, -kInf); },
     fmi2Error,
     "fmi2SetRealInputDerivatives: the derivative of " + reference(TM_VR_U(0)) +
         " = -inf is not finite, ignoring call"},
    {"ToleranceNaN", Stage::Instantiated, [](UnitTest &t) { return setup(t, fmi2True, kNaN, 0, fmi2False, 0); },
     fmi2Error, "fmi2SetupExperiment: tolerance = nan is not a number, ignoring call"},
    {"ToleranceInfinite", Stage::Instantiated, [](UnitTest &t) { return setup(t, fmi2True, kInf, 0, fmi2False, 0); },
     fmi2Error, "fmi2SetupExperiment: tolerance = inf is not finite, ignoring call"},
    {"StartTimeNaN", Stage::Instantiated, [](UnitTest &t) { return setup(t, fmi2False, 0, kNaN, fmi2False, 0); },
     fmi2Error, "fmi2SetupExperiment: startTime = nan is not a number, ignoring call"},
    {"StartTimeInfinite", Stage::Instantiated,
     [](UnitTest &t) { return setup(t, fmi2False, 0, -kInf, fmi2False, 0); }, fmi2Error,
     "fmi2SetupExperiment: startTime = -inf is not finite, ignoring call"},
    {"StopTimeNaN", Stage::Instantiated, [](UnitTest &t) { return setup(t, fmi2False, 0, 0, fmi2True, kNaN); },
     fmi2Error, "fmi2SetupExperiment: stopTime = nan is not a number, ignoring call"},
    {"StopTimeMinusInfinity", Stage::Instantiated,
     [](UnitTest &t) { return setup(t, fmi2False, 0, 0, fmi2True, -kInf); }, fmi2Error,
     "fmi2SetupExperiment: stopTime = -inf is before startTime = 0, ignoring call"},
};

// The case name becomes the test name, so every name in the table has to be unique and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(NonNumbers, Refused, ::testing::ValuesIn(kNonNumbers),
                         [](const auto &info) { return std::string(info.param.name); });

// Steps that are not carried out, and calls in a state that does not allow
// them.
const RefusedCase kOutOfPlace[] = {
    {"DoStepAtAnotherPoint", Stage::CoSimulation, [](UnitTest &t) { return doStep(t, 0.05, 0.1); }, fmi2Error,
     "fmi2DoStep: currentCommunicationPoint = 0.0500000000000000, expected 0.0000000000000000"},
    {"DoStepPastTheStopTime", Stage::CoSimulation, [](UnitTest &t) { return doStep(t, 0, 1.5); }, fmi2Error,
     "fmi2DoStep: trying to compute past tStop = 1.000000, to 1.5000000000000000,  at t = 0.000000"},
    {"DoStepBeforeInitialization", Stage::Instantiated, [](UnitTest &t) { return doStep(t, 0, 0.1); }, fmi2Error,
     "fmi2DoStep: Initialization must be finished before calling fmiDoStep"},
    {"DoStepInInitializationMode", Stage::Instantiated,
     [](UnitTest &t) {
         // Entering initialisation mode makes the step out of place; the reset afterwards returns
         // the instance to Instantiated, which carriesOn needs before it initialises.
         EXPECT_EQ(t.unit.fmi2EnterInitializationMode(t.c), fmi2OK);
         fmi2Status status = doStep(t, 0, 0.1);
         EXPECT_EQ(t.unit.fmi2Reset(t.c), fmi2OK);
         return status;
     },
     fmi2Error, "fmi2DoStep: Initialization must be finished before calling fmiDoStep"},
    {"StopTimeBeforeStartTime", Stage::Instantiated,
     [](UnitTest &t) { return setup(t, fmi2False, 0, 2.0, fmi2True, 1.0); }, fmi2Error,
     "fmi2SetupExperiment: stopTime = 1 is before startTime = 2, ignoring call"},
    {"SetTimeBeforeInitialization", Stage::InstantiatedModelExchange,
     [](UnitTest &t) { return t.unit.fmi2SetTime(t.c, 0.5); },
     fmi2Error, "fmi2SetTime: not allowed in this state"},
    {"CompletedIntegratorStepInInitializationMode", Stage::InstantiatedModelExchange,
     [](UnitTest &t) {
         // Only after fmi2EnterInitializationMode is this call out of place, and the reset below
         // undoes that entry for carriesOn.
         EXPECT_EQ(t.unit.fmi2EnterInitializationMode(t.c), fmi2OK);
         // Starts at 7, neither fmi2True nor fmi2False, so the checks below show the refused call
         // still wrote fmi2False to both outputs.
         fmi2Boolean enter = 7, terminate = 7;
         fmi2Status status = t.unit.fmi2CompletedIntegratorStep(t.c, fmi2True, &enter, &terminate);
         EXPECT_EQ(enter, fmi2False);
         EXPECT_EQ(terminate, fmi2False);
         EXPECT_EQ(t.unit.fmi2Reset(t.c), fmi2OK);
         return status;
     },
     fmi2Error, "fmi2CompletedIntegratorStep: may only be called in continuous time mode"},
};

// Uses the same fixture and test body as the non-number cases.
INSTANTIATE_TEST_SUITE_P(OutOfPlace, Refused, ::testing::ValuesIn(kOutOfPlace),
                         [](const auto &info) { return std::string(info.param.name); });

using StateRules = UnitTest;

// A stop time the host leaves undefined is not looked at.
TEST_F(StateRules, AnUndefinedStopTimeIsNotChecked) {
    instantiate(fmi2CoSimulation);
    // The tolerance is undefined, so its NaN is not checked either.
    EXPECT_EQ(unit.fmi2SetupExperiment(c, fmi2False, kNaN, 0, fmi2False, kNaN), fmi2OK) << host.dump();
    // A stop time of -5 before a start of 1.0 passes because it is undefined, and the start
    // becomes 1.0.
    EXPECT_EQ(unit.fmi2SetupExperiment(c, fmi2False, 0, 1.0, fmi2False, -5.0), fmi2OK) << host.dump();
    ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
    ASSERT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
    // The step starts at the 1.0 set above and reaches 101 with no stop time to stop it.
    EXPECT_EQ(unit.fmi2DoStep(c, 1.0, 100.0, fmi2True), fmi2OK) << host.dump();
}

// fmi2SetupExperiment once initialisation has begun would move the start
// under a run that has begun at the old one.
TEST_F(StateRules, SetupExperimentOnlyBeforeInitialization) {
    // Each pass makes a new instance and frees it at the end. c is set to nullptr afterwards so
    // the freed handle is not used again.
    for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
        instantiate(type);
        ASSERT_EQ(unit.fmi2SetupExperiment(c, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
        ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
        // A second setup, now with start 5.0, is refused; the time of 0 read after initialisation
        // shows the start stayed at the first setup's 0.
        EXPECT_EQ(unit.fmi2SetupExperiment(c, fmi2False, 0, 5.0, fmi2False, 0), fmi2Error);
        EXPECT_TRUE(host.has("fmi2SetupExperiment: only allowed before fmi2EnterInitializationMode", fmi2Error))
            << host.dump();
        ASSERT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
        EXPECT_EQ(getReal(TM_VR_TIME), 0.0);
        unit.fmi2FreeInstance(c);
        c = nullptr;
    }
}

// After fmi2Terminate the run is over: values may be read, not set; time
// and steps do not move; an integrator step does not exist.
TEST_F(StateRules, AfterTerminateSettersTimeAndStepsAreErrors) {
    // Each call captures the locals below by reference, and they stay alive for the whole loop
    // that runs the calls.
    struct Case {
        const char *name;
        fmi2Type type;
        std::function<fmi2Status()> call;
        std::string message;
    };
    const fmi2ValueReference rate = TM_VR_DP(TM_RATE);
    const double two = 2.0;
    const fmi2Integer twoInteger = 2;
    const fmi2ValueReference string = TM_VR_SP(0);
    const fmi2String text = "t";
    const double x[TM_NX] = {3.0, 3.0};
    // Set to 7 so a write by the refused call would be visible.
    fmi2Boolean enter = 7, terminate = 7;
    const std::vector<Case> cases = {
        {"SetReal", fmi2ModelExchange, [&] { return unit.fmi2SetReal(c, &rate, 1, &two); },
         "fmiSetReal: not allowed after fmi2Terminate"},
        {"SetInteger", fmi2CoSimulation, [&] { return unit.fmi2SetInteger(c, &rate, 1, &twoInteger); },
         "fmiSetInteger: not allowed after fmi2Terminate"},
        {"SetString", fmi2ModelExchange, [&] { return unit.fmi2SetString(c, &string, 1, &text); },
         "fmi2SetString: not allowed after fmi2Terminate"},
        {"SetContinuousStates", fmi2ModelExchange, [&] { return unit.fmi2SetContinuousStates(c, x, TM_NX); },
         "fmi2SetContinuousStates: not allowed after fmi2Terminate"},
        {"SetTime", fmi2ModelExchange, [&] { return unit.fmi2SetTime(c, 0.5); },
         "fmi2SetTime: not allowed in this state"},
        {"CompletedIntegratorStep", fmi2ModelExchange,
         [&] { return unit.fmi2CompletedIntegratorStep(c, fmi2True, &enter, &terminate); },
         "fmi2CompletedIntegratorStep: may only be called in continuous time mode"},
        {"DoStep", fmi2CoSimulation, [&] { return unit.fmi2DoStep(c, 0.5, 0.1, fmi2True); },
         "fmi2DoStep: model is terminated"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // A running instance per case. The Co-Simulation instance first steps to 0.5, so the
        // DoStep case asks the right point and is refused only for the termination.
        startRunning(k.type);
        if (k.type == fmi2CoSimulation) {
            ASSERT_EQ(unit.fmi2DoStep(c, 0, 0.5, fmi2True), fmi2OK) << host.dump();
        }
        const double before = getReal(rate);
        // fmi2OK and fmi2Warning are the two lowest statuses, so this accepts either answer to
        // fmi2Terminate.
        ASSERT_LE(unit.fmi2Terminate(c), fmi2Warning) << host.dump();
        host.clear();
        EXPECT_EQ(k.call(), fmi2Error);
        EXPECT_TRUE(host.has(k.message, fmi2Error)) << host.dump();
        // The parameter read before terminating is unchanged, so the refused call wrote nothing.
        EXPECT_EQ(getReal(rate), before);
        // Reading goes on, and a reset starts a new run.
        double states[TM_NX];
        if (k.type == fmi2ModelExchange) {
            EXPECT_EQ(unit.fmi2GetContinuousStates(c, states, TM_NX), fmi2OK);
        }
        // The reset has to take the instance out of its terminated state, which the successful
        // SetReal afterwards shows.
        EXPECT_EQ(unit.fmi2Reset(c), fmi2OK) << host.dump();
        EXPECT_EQ(unit.fmi2SetReal(c, &rate, 1, &two), fmi2OK) << host.dump();
        unit.fmi2FreeInstance(c);
        c = nullptr;
    }
}

// A model that ended its run itself answered its last step with fmi2Discard;
// a step asked after that is not carried out and says so as an error, while
// the instance stays readable and resettable.
TEST_F(StateRules, StepAfterTheModelTerminatedIsAnError) {
    instantiate(fmi2CoSimulation);
    // Once the run passes 0.15 the model ends it itself. The first step to 0.1 stays short of
    // that; the second, from 0.1 to 0.2, crosses it.
    setParameter(TM_TERMINATE_AT, 0.15);
    initialize();
    ASSERT_EQ(unit.fmi2DoStep(c, 0, 0.1, fmi2True), fmi2OK) << host.dump();
    ASSERT_EQ(unit.fmi2DoStep(c, 0.1, 0.1, fmi2True), fmi2Discard) << host.dump();
    double last = -1;
    ASSERT_EQ(unit.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &last), fmi2OK);
    host.clear();
    // Steps from the last successful time, so the refusal can come only from the termination, not
    // from a wrong point.
    EXPECT_EQ(unit.fmi2DoStep(c, last, 0.1, fmi2True), fmi2Error);
    EXPECT_TRUE(host.has("fmi2DoStep: model is terminated", fmi2Error)) << host.dump();
    double after = -1;
    EXPECT_EQ(unit.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &after), fmi2OK);
    // The refused step did not move the last successful time.
    EXPECT_EQ(after, last);
    EXPECT_EQ(unit.fmi2Reset(c), fmi2OK) << host.dump();
}

}  // namespace
