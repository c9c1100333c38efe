// A host's input ramp (fmi2SetRealInputDerivatives) holds over the whole
// communication step, measured from its start, however many events the
// step meets on the way.
#include <cmath>
#include <string>

#include "fmi_fixture.h"

namespace {

struct RampCase {
    const char *name;
    int parameter;      // the event source switched on
    double value;
};

void PrintTo(const RampCase &k, std::ostream *os) { *os << k.name; }

class InputRamp : public UnitTest, public ::testing::WithParamInterface<RampCase> {};

// The number after "<label> :" in the statistics the integrator logs when
// the instance terminates (-1 when there is none).
int statistic(const FmiHost &host, const std::string &label) {
    const std::string text = host.firstContaining(label);
    const size_t at = text.find(label);
    if (at == std::string::npos) return -1;
    const size_t colon = text.find(':', at);
    return colon == std::string::npos ? -1 : std::stoi(text.substr(colon + 1));
}

TEST_P(InputRamp, HoldsOverTheWholeStepThroughItsEvents) {
    const RampCase &k = GetParam();
    instantiate(fmi2CoSimulation);
    setParameter(k.parameter, k.value);
    // x0 = t crosses 0.2; a time event at 0.55.
    setParameter(TM_TIME_EVENT_AT, 0.55);
    initialize();
    ASSERT_EQ(unit.fmi2DoStep(c, 0, 0.1, fmi2True), fmi2OK) << host.dump();
    const fmi2ValueReference u = TM_VR_U(0);
    const double start = 1.0, slope = 0.5;
    const fmi2Integer order = 1;
    ASSERT_EQ(unit.fmi2SetReal(c, &u, 1, &start), fmi2OK);
    ASSERT_EQ(unit.fmi2SetRealInputDerivatives(c, &u, 1, &order, &slope), fmi2OK) << host.dump();
    ASSERT_EQ(unit.fmi2DoStep(c, 0.1, 0.9, fmi2True), fmi2OK) << host.dump();
    // 0.9 s from the step's start at 0.5 per second.
    EXPECT_DOUBLE_EQ(getReal(u), 1.45);
    // The model saw the ramp's end: y0 = x0 + u.
    EXPECT_DOUBLE_EQ(getReal(TM_VR_Y(0)), getReal(TM_VR_X(0)) + 1.45);
    EXPECT_EQ(getReal(TM_VR_W(TM_W_TIME_REACHED)), 1.0);
    host.clear();
    ASSERT_EQ(unit.fmi2Terminate(c), fmi2OK) << host.dump();
    const int events = statistic(host, "Number of state events") + statistic(host, "Number of step events") +
                       statistic(host, "Number of time events");
    EXPECT_GE(events, 2) << host.dump();
}

INSTANTIATE_TEST_SUITE_P(Events, InputRamp,
                         ::testing::Values(RampCase{"StepEvents", TM_STEP_EVENT, 1.0},
                                           RampCase{"Crossing", TM_CROSSING_LEVEL, 0.2}),
                         [](const auto &info) { return std::string(info.param.name); });

// A ramp set before initialisation waits for the integrator that
// initialisation creates and moves the input from the start time on, as one
// set in initialisation mode does; a reset forgets it.
using InputRampBeforeInitialization = UnitTest;

TEST_F(InputRampBeforeInitialization, MovesTheInputFromTheStartTime) {
    const fmi2ValueReference u = TM_VR_U(0);
    const fmi2Integer order = 1;
    const double slope = 0.5;
    // Where the ramp is set: 0 before initialisation, 1 in initialisation
    // mode, 2 before initialisation and reset again, -1 nowhere.
    auto inputAfterStep = [&](int where) {
        if (c != nullptr) unit.fmi2FreeInstance(c);
        c = nullptr;
        instantiate(fmi2CoSimulation);
        EXPECT_EQ(unit.fmi2SetupExperiment(c, 0, 0, 0, 1, 1.0), fmi2OK);
        if (where == 0 || where == 2) {
            EXPECT_EQ(unit.fmi2SetRealInputDerivatives(c, &u, 1, &order, &slope), fmi2OK) << host.dump();
        }
        if (where == 2) {
            EXPECT_EQ(unit.fmi2Reset(c), fmi2OK) << host.dump();
            EXPECT_EQ(unit.fmi2SetupExperiment(c, 0, 0, 0, 1, 1.0), fmi2OK);
        }
        EXPECT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
        if (where == 1) {
            EXPECT_EQ(unit.fmi2SetRealInputDerivatives(c, &u, 1, &order, &slope), fmi2OK) << host.dump();
        }
        EXPECT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
        EXPECT_EQ(unit.fmi2DoStep(c, 0, 0.4, fmi2True), fmi2OK) << host.dump();
        return getReal(u);
    };
    EXPECT_DOUBLE_EQ(inputAfterStep(0), 0.2);
    EXPECT_EQ(inputAfterStep(0), inputAfterStep(1));
    EXPECT_EQ(inputAfterStep(-1), 0.0);
    EXPECT_EQ(inputAfterStep(2), 0.0) << "a reset instance starts without the ramp";
}

// After fmi2Terminate has released the integrator, and after an error has
// ended the run, the output derivatives are estimated from the run's last
// values: the same answer as before the end, with no evaluation.
using OutputDerivativesAfterTheRun = UnitTest;

TEST_F(OutputDerivativesAfterTheRun, AnswerFromTheLastValues) {
    for (bool byError : {false, true}) {
        SCOPED_TRACE(byError ? "ended by an error" : "terminated");
        instantiate(fmi2CoSimulation);
        const fmi2ValueReference u = TM_VR_U(0), y = TM_VR_Y(0);
        const fmi2Integer order = 1;
        const double slope = 0.5;
        ASSERT_EQ(unit.fmi2SetRealInputDerivatives(c, &u, 1, &order, &slope), fmi2OK) << host.dump();
        initialize();
        ASSERT_EQ(unit.fmi2DoStep(c, 0, 0.2, fmi2True), fmi2OK) << host.dump();
        // y0 = x0 + u with x0' = 1 and u' = 0.5.
        double before = 0;
        ASSERT_EQ(unit.fmi2GetRealOutputDerivatives(c, &y, 1, &order, &before), fmi2OK) << host.dump();
        EXPECT_NEAR(before, 1.5, 1e-6);
        if (byError) {
            setParameter(TM_FAIL_ASSERT, 1);
            ASSERT_EQ(unit.fmi2DoStep(c, 0.2, 0.2, fmi2True), fmi2Error) << host.dump();
        } else {
            ASSERT_EQ(unit.fmi2Terminate(c), fmi2OK) << host.dump();
        }
        host.clear();
        double after = 0;
        EXPECT_EQ(unit.fmi2GetRealOutputDerivatives(c, &y, 1, &order, &after), fmi2OK) << host.dump();
        if (!byError) {
            EXPECT_EQ(after, before);
        }
        EXPECT_TRUE(std::isfinite(after));
        EXPECT_TRUE(host.startingWith("dsblock_").empty()) << "nothing is evaluated: " << host.dump();
        unit.fmi2FreeInstance(c);
        c = nullptr;
    }
}

}  // namespace
