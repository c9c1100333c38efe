// Co-Simulation calls around the stepping: reset from stepping mode and
// after termination, the input and output derivatives' refusals, and
// restoring a saved state into an instance that is terminated or was never
// initialised.
#include "fmi_fixture.h"
#include "state_image_host.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using CoSimulationCalls = UnitTest;

void startStepping(UnitTest &t) {
    ASSERT_EQ(t.unit.fmi2SetupExperiment(t.c, 0, 0, 0, 1, 1.0), fmi2OK);
    ASSERT_EQ(t.unit.fmi2EnterInitializationMode(t.c), fmi2OK) << t.host.dump();
    ASSERT_EQ(t.unit.fmi2ExitInitializationMode(t.c), fmi2OK) << t.host.dump();
}

// States and the time-event flag after steps of 0.05 up to `until`.
std::vector<double> stepTo(UnitTest &t, double from, double until) {
    for (int k = 0; from + k * 0.05 < until - 1e-12; ++k)
        EXPECT_EQ(t.unit.fmi2DoStep(t.c, from + k * 0.05, 0.05, 1), fmi2OK) << t.host.dump();
    fmi2ValueReference vr[4] = {TM_VR_TIME, TM_VR_X(0), TM_VR_X(1), TM_VR_W(TM_W_TIME_REACHED)};
    std::vector<double> values(4);
    EXPECT_EQ(t.unit.fmi2GetReal(t.c, vr, 4, values.data()), fmi2OK) << t.host.dump();
    return values;
}

// A reset instance runs exactly like a fresh one, whether it was reset while
// stepping or after it terminated; a parameter changed before the reset
// returns to its start value.
TEST_F(CoSimulationCalls, ResetFromSteppingAndAfterTerminateRunsAsNew) {
    instantiate(fmi2CoSimulation);
    setParameter(TM_TIME_EVENT_AT, 0.15);
    startStepping(*this);
    const std::vector<double> first = stepTo(*this, 0, 0.3);
    EXPECT_EQ(first[3], 1.0);

    for (bool terminateFirst : {false, true}) {
        setParameter(TM_RATE, 3.0);
        if (terminateFirst) {
            ASSERT_EQ(unit.fmi2Terminate(c), fmi2OK) << host.dump();
        }
        host.clear();
        ASSERT_EQ(unit.fmi2Reset(c), fmi2OK) << host.dump();
        setParameter(TM_TIME_EVENT_AT, 0.15);
        startStepping(*this);
        EXPECT_EQ(getReal(TM_VR_DP(TM_RATE)), 1.0) << terminateFirst;
        const std::vector<double> again = stepTo(*this, 0, 0.3);
        EXPECT_EQ(again, first) << (terminateFirst ? "after terminate" : "from stepping");
    }
}

struct DerivativeRefusal {
    const char *label;
    bool input;        // fmi2SetRealInputDerivatives, else fmi2GetRealOutputDerivatives
    size_t nvr;
    const char *message;
};

void PrintTo(const DerivativeRefusal &p, std::ostream *os) { *os << p.label; }

class CoSimulationDerivativeCount : public UnitTest, public ::testing::WithParamInterface<DerivativeRefusal> {};

// A count of references the unit cannot have is refused as an error (it
// stores and gives nothing); the next good call works.
TEST_P(CoSimulationDerivativeCount, InvalidCountIsRefused) {
    const DerivativeRefusal &p = GetParam();
    instantiate(fmi2CoSimulation);
    startStepping(*this);
    host.clear();
    std::vector<fmi2ValueReference> vr(p.nvr + 1, p.input ? TM_VR_U(0) : TM_VR_Y(0));
    std::vector<fmi2Integer> order(p.nvr + 1, 1);
    std::vector<double> value(p.nvr + 1, 7.0);
    fmi2Status status = p.input ? unit.fmi2SetRealInputDerivatives(c, vr.data(), p.nvr, order.data(), value.data())
                                : unit.fmi2GetRealOutputDerivatives(c, vr.data(), p.nvr, order.data(), value.data());
    EXPECT_EQ(status, fmi2Error);
    EXPECT_TRUE(host.has(p.message, fmi2Error)) << host.dump();
    EXPECT_EQ(value[0], 7.0);
    if (p.input) {
        // Nothing was stored: the input keeps its value through a step.
        const double u = 0.5;
        fmi2ValueReference input = TM_VR_U(0);
        ASSERT_EQ(unit.fmi2SetReal(c, &input, 1, &u), fmi2OK);
        ASSERT_EQ(unit.fmi2DoStep(c, 0, 0.1, 1), fmi2OK) << host.dump();
        EXPECT_EQ(getReal(input), 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, CoSimulationDerivativeCount,
    ::testing::Values(
        DerivativeRefusal{"InputsNone", true, 0,
                          "fmi2SetRealInputDerivatives: invalid nvr = 0 (number of inputs = 1), ignoring call"},
        DerivativeRefusal{"InputsTooMany", true, 2,
                          "fmi2SetRealInputDerivatives: invalid nvr = 2 (number of inputs = 1), ignoring call"},
        DerivativeRefusal{"OutputsNone", false, 0,
                          "fmi2GetRealOutputDerivatives: invalid nvr = 0 (number of outputs = 2)"},
        DerivativeRefusal{"OutputsTooMany", false, 3,
                          "fmi2GetRealOutputDerivatives: invalid nvr = 3 (number of outputs = 2)"}),
    [](const auto &info) { return std::string(info.param.label); });

// Output derivatives are estimated over the last step. Before the first one
// there is no interval, at whatever time the run starts: a warning and 0,
// never the outputs divided by the start time. After a step, the slope.
class OutputDerivativeStart : public UnitTest, public ::testing::WithParamInterface<double> {};

TEST_P(OutputDerivativeStart, NeedsATimeInterval) {
    const double start = GetParam();
    instantiate(fmi2CoSimulation);
    // y0 = x0 + u0 with der(x0) = 1: an output far from 0 at the start.
    const fmi2ValueReference u0 = TM_VR_U(0);
    const double input = 50.0;
    ASSERT_EQ(unit.fmi2SetReal(c, &u0, 1, &input), fmi2OK);
    ASSERT_EQ(unit.fmi2SetupExperiment(c, 0, 0, start, 1, start + 1.0), fmi2OK);
    ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
    ASSERT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
    ASSERT_GT(getReal(TM_VR_Y(0)), 1.0);
    host.clear();
    const fmi2ValueReference y0 = TM_VR_Y(0);
    const fmi2Integer order = 1;
    double value = 7.0;
    // The warning is the answer too: a host that reads only the status knows
    // the 0 is no estimate.
    EXPECT_EQ(unit.fmi2GetRealOutputDerivatives(c, &y0, 1, &order, &value), fmi2Warning) << host.dump();
    EXPECT_EQ(value, 0.0);
    EXPECT_TRUE(host.has("fmi2GetRealOutputDerivatives: time interval for estimate is 0.000000, returning 0",
                         fmi2Warning))
        << host.dump();
    ASSERT_EQ(unit.fmi2DoStep(c, start, 0.125, 1), fmi2OK) << host.dump();
    host.clear();
    EXPECT_EQ(unit.fmi2GetRealOutputDerivatives(c, &y0, 1, &order, &value), fmi2OK) << host.dump();
    EXPECT_NEAR(value, 1.0, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(StartTimes, OutputDerivativeStart, ::testing::Values(0.0, 100.0, 86400.0),
                         [](const auto &info) { return "start" + std::to_string(static_cast<int>(info.param)); });

// A state saved while stepping restores into the instance after it
// terminated, and (as an image, the one way a state reaches another
// instance) into a second instance that was never initialised; both step on
// from the saved time alike, and like the instance that saved it within the
// integration tolerance (a restore restarts the integrator without its
// history).
TEST_F(CoSimulationCalls, SavedStateRestoresIntoTerminatedAndUninitialisedInstances) {
    instantiate(fmi2CoSimulation);
    startStepping(*this);
    stepTo(*this, 0, 0.1);
    fmi2FMUstate saved = nullptr;
    ASSERT_EQ(unit.fmi2GetFMUstate(c, &saved), fmi2OK) << host.dump();
    const std::vector<double> expected = stepTo(*this, 0.1, 0.3);

    ASSERT_EQ(unit.fmi2Terminate(c), fmi2OK) << host.dump();
    ASSERT_EQ(unit.fmi2SetFMUstate(c, saved), fmi2OK) << host.dump();
    EXPECT_EQ(getReal(TM_VR_TIME), 0.1);
    const std::vector<double> afterTerminate = stepTo(*this, 0.1, 0.3);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(afterTerminate[i], expected[i], 1e-4) << i;
    EXPECT_NEAR(afterTerminate[2], std::exp(-0.3), 1e-4);

    FmiHost otherHost;
    fmi2Component other = unit.fmi2Instantiate("other", fmi2CoSimulation, kGuidA, nullptr, otherHost.callbacks(), 0, 1);
    ASSERT_NE(other, nullptr);
    const Bytes image = serializeState(unit, c, saved);
    ASSERT_FALSE(image.empty()) << host.dump();
    fmi2FMUstate loaded = nullptr;
    ASSERT_EQ(unit.fmi2DeSerializeFMUstate(other, image.data(), image.size(), &loaded), fmi2OK) << otherHost.dump();
    ASSERT_EQ(unit.fmi2SetFMUstate(other, loaded), fmi2OK) << otherHost.dump();
    double x[2] = {0, 0};
    const fmi2ValueReference states[2] = {TM_VR_X(0), TM_VR_X(1)};
    for (int k = 0; k < 4; ++k) ASSERT_EQ(unit.fmi2DoStep(other, 0.1 + k * 0.05, 0.05, 1), fmi2OK) << otherHost.dump();
    ASSERT_EQ(unit.fmi2GetReal(other, states, 2, x), fmi2OK);
    EXPECT_EQ(x[0], afterTerminate[1]);
    EXPECT_EQ(x[1], afterTerminate[2]);
    EXPECT_EQ(unit.fmi2Terminate(other), fmi2OK) << otherHost.dump();
    unit.fmi2FreeInstance(other);
    EXPECT_EQ(unit.fmi2FreeFMUstate(c, &saved), fmi2OK);
}

}  // namespace
