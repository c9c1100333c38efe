// Time events of the two ramps and the outputs of the circuit.
#include <gtest/gtest.h>

#include <cmath>

#include "vantrel_host.h"

namespace {

// The speed ramp starts at 0.4 and ends at 0.5, the valve ramp starts at 0.9
// and ends at 1.0; each event announces the next one, the last announces none.
TEST(VantrelEvents, NewDiscreteStatesAnnouncesTheRampEventsInTurn) {
    Instance instance(fmi2ModelExchange, false);
    ASSERT_NE(instance.component(), nullptr);
    ASSERT_EQ(instance.initialize(), fmi2OK) << instance.log().dump();
    const FmiUnit &fmi = instance.fmi();
    fmi2EventInfo info = instance.eventIteration();
    for (double expected : {0.4, 0.5, 0.9, 1.0}) {
        ASSERT_TRUE(info.nextEventTimeDefined) << "before " << expected;
        EXPECT_NEAR(info.nextEventTime, expected, 1e-12);
        ASSERT_EQ(fmi.fmi2EnterContinuousTimeMode(instance.component()), fmi2OK);
        ASSERT_EQ(fmi.fmi2SetTime(instance.component(), info.nextEventTime), fmi2OK);
        ASSERT_EQ(fmi.fmi2EnterEventMode(instance.component()), fmi2OK);
        info = instance.eventIteration();
        EXPECT_FALSE(info.terminateSimulation);
    }
    EXPECT_FALSE(info.nextEventTimeDefined) << info.nextEventTime;
}

// der(speed.phi) follows the speed ramp: 0.5 up to 0.4, rising to 1.0 at 0.5.
TEST(VantrelEvents, SpeedRampDrivesThePumpSpeed) {
    Instance instance(fmi2ModelExchange, false);
    ASSERT_EQ(instance.initialize(), fmi2OK) << instance.log().dump();
    Trajectory t = simulateModelExchange(instance, 1.2, 1e-3, 10);
    ASSERT_FALSE(t.time.empty());
    EXPECT_NEAR(t.time.back(), 1.2, 1e-12);
    for (double event : {0.4, 0.5, 0.9, 1.0}) {
        bool met = false;
        for (double e : t.events) met = met || std::fabs(e - event) < 1e-12;
        EXPECT_TRUE(met) << "no event at " << event;
    }
    // speed.phi integrates the ramp: 0.5*0.4 + 0.075 + 1.0*(t - 0.5).
    for (size_t i = 0; i < t.time.size(); i++) {
        double time = t.time[i];
        double phi = time <= 0.4   ? 0.5 * time
                     : time <= 0.5 ? 0.2 + 0.5 * (time - 0.4) + 2.5 * (time - 0.4) * (time - 0.4)
                                   : 0.275 + (time - 0.5);
        EXPECT_NEAR(t.states[i][2], phi, 1e-9) << "t = " << time;
    }
}

struct OutputCase {
    const char *label;
    double tapT;  // weight of the outlet temperature in the pipe's heat-port temperature
};

void PrintTo(const OutputCase &c, std::ostream *os) { *os << c.label; }

class VantrelOutputs : public ::testing::TestWithParam<OutputCase> {};

// Y[0] = heatCapacitor.T - TAmb, Y[1] = heatCapacitor.T - pipe.heatPort.T,
// Y[2] = pipe.T - pipe.T_a for forward flow (pipe.T_b - pipe.T otherwise),
// checked along a run through all four events.
TEST_P(VantrelOutputs, FollowTheirDefinitions) {
    Instance instance(fmi2ModelExchange, false);
    ASSERT_EQ(instance.setReal(vrParameter(17), GetParam().tapT), fmi2OK);
    ASSERT_EQ(instance.initialize(), fmi2OK) << instance.log().dump();
    MeSimulation simulation(instance, 1.5, 1e-3, 1);
    int checked = 0;
    int step = 0;
    do {
        if (step++ % 50 != 0) continue;
        double x0 = instance.real(vrState(0)), x1 = instance.real(vrState(1));
        double y[3] = {instance.real(vrOutput(0)), instance.real(vrOutput(1)), instance.real(vrOutput(2))};
        double vFlow = instance.real(vrAuxiliary(98));
        double inlet = instance.real(vrAuxiliary(100)), outlet = instance.real(vrAuxiliary(101));
        double heatPort = instance.real(vrAuxiliary(102));
        double rise = vFlow >= 0 ? x0 - inlet : outlet - x0;
        EXPECT_DOUBLE_EQ(y[0], x1 - 293.15);
        EXPECT_DOUBLE_EQ(y[1], x1 - heatPort);
        EXPECT_DOUBLE_EQ(y[2], rise);
        double s = vFlow > 0 ? 1 : vFlow < 0 ? -1 : 0;
        EXPECT_DOUBLE_EQ(heatPort, x0 - s * (1 - GetParam().tapT) * y[2]);
        checked++;
    } while (simulation.step());
    EXPECT_GT(checked, 20);
}

INSTANTIATE_TEST_SUITE_P(HeatPortWeights, VantrelOutputs,
                         ::testing::Values(OutputCase{"PipeTemperature", 1.0}, OutputCase{"Mixed", 0.5},
                                           OutputCase{"Inlet", 0.0}),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
