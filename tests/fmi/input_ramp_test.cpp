// A host's input ramp (fmi2SetRealInputDerivatives) holds over the whole
// communication step, measured from its start, however many events the
// step meets on the way.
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

}  // namespace
