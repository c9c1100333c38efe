// Calls a host makes that cannot be meant: functions of the other interface
// type, times and seeds that are not numbers, tolerances that are not
// positive, and termination before initialisation. Each is refused with a
// message and leaves the instance as it was.
#include "fmi_fixture.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using Misuse = UnitTest;

// Brings an instance of either type to where the functions of its type work:
// continuous-time mode (Model Exchange) or stepping mode after one step
// (Co-Simulation).
void bringToWork(UnitTest &t, fmi2Type type) {
    if (type == fmi2ModelExchange) {
        t.initializeModelExchange();
        return;
    }
    ASSERT_EQ(t.unit.fmi2SetupExperiment(t.c, 0, 0, 0, 1, 1.0), fmi2OK);
    ASSERT_EQ(t.unit.fmi2EnterInitializationMode(t.c), fmi2OK) << t.host.dump();
    ASSERT_EQ(t.unit.fmi2ExitInitializationMode(t.c), fmi2OK) << t.host.dump();
    ASSERT_EQ(t.unit.fmi2DoStep(t.c, 0, 0.1, 1), fmi2OK) << t.host.dump();
}

struct WrongTypeCall {
    const char *name;
    fmi2Type instanceType;   // the type the function does NOT belong to
    std::function<fmi2Status(const FmiUnit &, fmi2Component)> call;
};

void PrintTo(const WrongTypeCall &p, std::ostream *os) { *os << p.name; }

class WrongInterfaceTypeTest : public UnitTest, public ::testing::WithParamInterface<WrongTypeCall> {};

TEST_P(WrongInterfaceTypeTest, IsRefusedWithErrorAndChangesNothing) {
    const WrongTypeCall &p = GetParam();
    UnitTest &t = *this;
    t.instantiate(p.instanceType);
    bringToWork(t, p.instanceType);
    fmi2ValueReference probe[3] = {TM_VR_TIME, TM_VR_X(0), TM_VR_X(1)};
    double before[3], after[3];
    ASSERT_EQ(t.unit.fmi2GetReal(t.c, probe, 3, before), fmi2OK);
    t.host.clear();

    EXPECT_EQ(p.call(t.unit, t.c), fmi2Error);
    const std::string owner = p.instanceType == fmi2CoSimulation ? "fmi2ModelExchange" : "fmi2CoSimulation";
    EXPECT_TRUE(t.host.has(std::string(p.name) + ": only allowed for fmuType " + owner, fmi2Error)) << t.host.dump();

    // Nothing moved: time and states as before, and the instance goes on
    // working in its own interface type.
    ASSERT_EQ(t.unit.fmi2GetReal(t.c, probe, 3, after), fmi2OK) << t.host.dump();
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[2], before[2]);
    if (p.instanceType == fmi2CoSimulation) {
        ASSERT_EQ(t.unit.fmi2DoStep(t.c, before[0], 0.1, 1), fmi2OK) << t.host.dump();
        double x0 = 0;
        fmi2ValueReference vr = TM_VR_X(0);
        ASSERT_EQ(t.unit.fmi2GetReal(t.c, &vr, 1, &x0), fmi2OK);
        // der(x0) = 1: the step integrated the whole interval.
        EXPECT_NEAR(x0, before[1] + 0.1, 1e-6);
    } else {
        EXPECT_EQ(t.unit.fmi2EnterEventMode(t.c), fmi2OK) << t.host.dump();
    }
}

fmi2EventInfo eventInfo;
fmi2Boolean flags[2];
double values[4];
fmi2Integer orders[1] = {1};
fmi2Status statusValue;
fmi2String textValue;
fmi2Integer integerValue;
const fmi2ValueReference kInput = TM_VR_U(0);
const fmi2ValueReference kOutput = TM_VR_Y(0);

const WrongTypeCall kWrongTypeCalls[] = {
    // Model Exchange only, called on a Co-Simulation instance.
    {"fmi2SetTime", fmi2CoSimulation, [](const FmiUnit &u, fmi2Component c) { return u.fmi2SetTime(c, 0.5); }},
    {"fmi2NewDiscreteStates", fmi2CoSimulation,
     [](const FmiUnit &u, fmi2Component c) { return u.fmi2NewDiscreteStates(c, &eventInfo); }},
    {"fmi2EnterEventMode", fmi2CoSimulation, [](const FmiUnit &u, fmi2Component c) { return u.fmi2EnterEventMode(c); }},
    {"fmi2EnterContinuousTimeMode", fmi2CoSimulation,
     [](const FmiUnit &u, fmi2Component c) { return u.fmi2EnterContinuousTimeMode(c); }},
    {"fmi2CompletedIntegratorStep", fmi2CoSimulation,
     [](const FmiUnit &u, fmi2Component c) { return u.fmi2CompletedIntegratorStep(c, 1, &flags[0], &flags[1]); }},
    {"fmi2SetContinuousStates", fmi2CoSimulation,
     [](const FmiUnit &u, fmi2Component c) {
         const double x[2] = {5.0, 5.0};
         return u.fmi2SetContinuousStates(c, x, 2);
     }},
    {"fmi2GetContinuousStates", fmi2CoSimulation,
     [](const FmiUnit &u, fmi2Component c) { return u.fmi2GetContinuousStates(c, values, 2); }},
    {"fmi2GetDerivatives", fmi2CoSimulation,
     [](const FmiUnit &u, fmi2Component c) { return u.fmi2GetDerivatives(c, values, 2); }},
    {"fmi2GetEventIndicators", fmi2CoSimulation,
     [](const FmiUnit &u, fmi2Component c) { return u.fmi2GetEventIndicators(c, values, 2); }},
    {"fmi2GetNominalsOfContinuousStates", fmi2CoSimulation,
     [](const FmiUnit &u, fmi2Component c) { return u.fmi2GetNominalsOfContinuousStates(c, values, 2); }},
    // Co-Simulation only, called on a Model Exchange instance.
    {"fmi2DoStep", fmi2ModelExchange, [](const FmiUnit &u, fmi2Component c) { return u.fmi2DoStep(c, 0, 0.1, 1); }},
    {"fmi2CancelStep", fmi2ModelExchange, [](const FmiUnit &u, fmi2Component c) { return u.fmi2CancelStep(c); }},
    {"fmi2GetStatus", fmi2ModelExchange,
     [](const FmiUnit &u, fmi2Component c) { return u.fmi2GetStatus(c, fmi2DoStepStatus, &statusValue); }},
    {"fmi2GetRealStatus", fmi2ModelExchange,
     [](const FmiUnit &u, fmi2Component c) { return u.fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &values[0]); }},
    {"fmi2GetIntegerStatus", fmi2ModelExchange,
     [](const FmiUnit &u, fmi2Component c) { return u.fmi2GetIntegerStatus(c, fmi2PendingStatus, &integerValue); }},
    {"fmi2GetBooleanStatus", fmi2ModelExchange,
     [](const FmiUnit &u, fmi2Component c) { return u.fmi2GetBooleanStatus(c, fmi2Terminated, &flags[0]); }},
    {"fmi2GetStringStatus", fmi2ModelExchange,
     [](const FmiUnit &u, fmi2Component c) { return u.fmi2GetStringStatus(c, fmi2PendingStatus, &textValue); }},
    {"fmi2SetRealInputDerivatives", fmi2ModelExchange,
     [](const FmiUnit &u, fmi2Component c) {
         const double derivative = 1.0;
         return u.fmi2SetRealInputDerivatives(c, &kInput, 1, orders, &derivative);
     }},
    {"fmi2GetRealOutputDerivatives", fmi2ModelExchange,
     [](const FmiUnit &u, fmi2Component c) { return u.fmi2GetRealOutputDerivatives(c, &kOutput, 1, orders, values); }},
};

INSTANTIATE_TEST_SUITE_P(Calls, WrongInterfaceTypeTest, ::testing::ValuesIn(kWrongTypeCalls),
                         [](const auto &info) { return std::string(info.param.name); });

// The Model Exchange time: a value that is not a number is refused and the
// time stays.
TEST_F(Misuse, SetTimeRefusesValuesThatAreNotFinite) {
    instantiate();
    initializeModelExchange();
    ASSERT_EQ(unit.fmi2SetTime(c, 0.25), fmi2OK);
    for (double t : {kNaN, kInf, -kInf}) {
        host.clear();
        EXPECT_EQ(unit.fmi2SetTime(c, t), fmi2Error) << t;
        EXPECT_EQ(host.startingWith("fmi2SetTime: time = ").size(), 1u) << host.dump();
        EXPECT_TRUE(host.contains(std::isnan(t) ? " is not a number, ignoring call" : " is not finite, ignoring call"))
            << host.dump();
        EXPECT_EQ(getReal(TM_VR_TIME), 0.25);
    }
    // Still in continuous-time mode with a usable time.
    EXPECT_EQ(unit.fmi2SetTime(c, 0.5), fmi2OK);
    EXPECT_EQ(getReal(TM_VR_TIME), 0.5);
}

TEST_F(Misuse, DirectionalDerivativeRefusesSeedsThatAreNotFinite) {
    instantiate();
    initializeModelExchange();
    const fmi2ValueReference known[2] = {TM_VR_X(0), TM_VR_X(1)};
    const fmi2ValueReference unknown[1] = {TM_VR_Y(0)};
    double x[2] = {0.3, 0.6};
    ASSERT_EQ(unit.fmi2SetContinuousStates(c, x, 2), fmi2OK);
    for (double bad : {kNaN, kInf, -kInf}) {
        host.clear();
        const double seed[2] = {1.0, bad};
        double result[1] = {-7};
        EXPECT_EQ(unit.fmi2GetDirectionalDerivative(c, unknown, 1, known, 2, seed, result), fmi2Error);
        EXPECT_TRUE(host.contains("fmi2GetDirectionalDerivative: dvKnown[1] = ")) << host.dump();
        // The seed variables were not touched and the instance still answers.
        EXPECT_EQ(getReal(TM_VR_X(0)), 0.3);
        EXPECT_EQ(getReal(TM_VR_X(1)), 0.6);
    }
    // y0 = x0: a good seed gives the derivative.
    const double seed[2] = {1.0, 0.0};
    double result[1] = {0};
    EXPECT_EQ(unit.fmi2GetDirectionalDerivative(c, unknown, 1, known, 2, seed, result), fmi2OK) << host.dump();
    EXPECT_NEAR(result[0], 1.0, 1e-9);
}

TEST_F(Misuse, DirectionalDerivativeAfterTerminationIsRefused) {
    for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
        instantiate(type);
        bringToWork(*this, type);
        ASSERT_EQ(unit.fmi2Terminate(c), fmi2OK) << host.dump();
        host.clear();
        const fmi2ValueReference known = TM_VR_X(0), unknown = TM_VR_Y(0);
        const double seed = 1.0;
        double result = -7;
        EXPECT_EQ(unit.fmi2GetDirectionalDerivative(c, &unknown, 1, &known, 1, &seed, &result), fmi2Error);
        EXPECT_TRUE(host.has("fmi2GetDirectionalDerivative: not allowed after the instance terminated", fmi2Error))
            << host.dump();
        // The instance can be reset and used again.
        EXPECT_EQ(unit.fmi2Reset(c), fmi2OK) << host.dump();
        unit.fmi2FreeInstance(c);
        c = nullptr;
    }
}

// A Co-Simulation tolerance that is not positive: a warning that names the
// tolerance taken instead, and the run goes on with it. (One that is no
// finite number is refused: see the refused calls.)
TEST_F(Misuse, ToleranceThatIsNotPositiveFallsBackToTheDefault) {
    for (double tolerance : {0.0, -1e-6, -1e300}) {
        instantiate(fmi2CoSimulation);
        EXPECT_EQ(unit.fmi2SetupExperiment(c, 1, tolerance, 0, 1, 1.0), fmi2Warning) << tolerance;
        EXPECT_TRUE(host.containsAll(fmi2Warning, {"fmi2SetupExperiment: tolerance = ",
                                                   "using the default tolerance 1e-05 instead"}))
            << host.dump();
        ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
        ASSERT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
        ASSERT_EQ(unit.fmi2DoStep(c, 0, 0.2, 1), fmi2OK) << host.dump();
        // x1 = exp(-t) within the default tolerance.
        EXPECT_NEAR(getReal(TM_VR_X(1)), std::exp(-0.2), 1e-4);
        unit.fmi2FreeInstance(c);
        c = nullptr;
    }
    // A positive tolerance is taken without a word.
    instantiate(fmi2CoSimulation);
    EXPECT_EQ(unit.fmi2SetupExperiment(c, 1, 1e-8, 0, 1, 1.0), fmi2OK);
    EXPECT_FALSE(host.contains("is not a positive number"));
}

// fmi2Terminate straight after instantiation: the model is not evaluated
// (its parameters have not been bound yet), the call is refused, and the
// instance can still be initialised, or freed without a leak.
TEST_F(Misuse, TerminateBeforeInitialisationEvaluatesNothing) {
    const long before = outstandingAllocations();
    for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
        instantiate(type);
        // A zero denominator would fail any evaluation of the derivatives.
        setParameter(TM_DENOMINATOR, 0);
        host.clear();
        EXPECT_EQ(unit.fmi2Terminate(c), fmi2Error);
        EXPECT_TRUE(host.has("fmi2Terminate: Not allowed before call of fmi2EnterInitializationMode", fmi2Error))
            << host.dump();
        EXPECT_EQ(host.lines.size(), 1u) << host.dump();
        // Still instantiated: setting up and initialising work.
        setParameter(TM_DENOMINATOR, 2);
        ASSERT_EQ(unit.fmi2SetupExperiment(c, 0, 0, 0, 0, 0), fmi2OK);
        ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
        ASSERT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
        unit.fmi2FreeInstance(c);
        c = nullptr;
        // Refused straight away and then freed.
        instantiate(type);
        EXPECT_EQ(unit.fmi2Terminate(c), fmi2Error);
        unit.fmi2FreeInstance(c);
        c = nullptr;
    }
    EXPECT_EQ(outstandingAllocations(), before);
}

}  // namespace
