// Bad parameters: the model's own assertions reach the host's logger at
// fmi2Error, whether logging is on or off, the initialisation fails, and a
// fresh instance afterwards simulates normally.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "vantrel_host.h"

namespace {

struct BadParameter {
    const char *label;
    unsigned index;  // DP index
    double value;
    const char *message;
    const char *condition;
    fmi2Type type;
    bool loggingOn;
};

void PrintTo(const BadParameter &p, std::ostream *os) { *os << p.label; }

class VantrelBadParameter : public ::testing::TestWithParam<BadParameter> {};

TEST_P(VantrelBadParameter, FailsInitialisationWithTheModelsMessage) {
    const BadParameter &p = GetParam();
    {
        Instance instance(p.type, p.loggingOn);
        ASSERT_NE(instance.component(), nullptr);
        ASSERT_EQ(instance.setReal(vrParameter(p.index), p.value), fmi2OK);
        const FmiUnit &fmi = instance.fmi();
        ASSERT_EQ(fmi.fmi2SetupExperiment(instance.component(), 0, 0, 0, 1, 2.0), fmi2OK);
        fmi2Status status = fmi.fmi2EnterInitializationMode(instance.component());
        if (status == fmi2OK) status = fmi.fmi2ExitInitializationMode(instance.component());
        EXPECT_EQ(status, fmi2Error);
        EXPECT_TRUE(instance.log().containsAll(fmi2Error, {p.message})) << instance.log().dump();
        EXPECT_TRUE(instance.log().containsAll(fmi2Error, {std::string("Failed condition: ") + p.condition}))
            << instance.log().dump();
        // The failed instance is freed by the destructor.
    }
    // A new instance in the same process runs as usual.
    Instance fresh(fmi2ModelExchange, p.loggingOn);
    ASSERT_EQ(fresh.initialize(1.0), fmi2OK) << fresh.log().dump();
    Trajectory t = simulateModelExchange(fresh, 1.0, 2e-3, 50);
    ASSERT_FALSE(t.states.empty());
    EXPECT_NEAR(t.states.back()[2], 0.775, 1e-9);
    EXPECT_FALSE(fresh.log().containsAll(fmi2Error, {""})) << fresh.log().dump();
}

const char *kFriction = "SimpleFriction: V_flowNominal has to be > V_flowLaminar!";
const char *kFrictionCondition = "pipe.V_flowNominal > 0.1";
const char *kValve = "Valve characteristic: kv0 has to be < 1 !";
const char *kValveCondition = "valve.kv0 < 0.999999999999999";

INSTANTIATE_TEST_SUITE_P(
    Cases, VantrelBadParameter,
    ::testing::Values(
        BadParameter{"NominalFlowBelowLaminarLoggingOn", 19, 0.05, kFriction, kFrictionCondition, fmi2ModelExchange, true},
        BadParameter{"NominalFlowBelowLaminarLoggingOff", 19, 0.05, kFriction, kFrictionCondition, fmi2ModelExchange, false},
        BadParameter{"NominalFlowAtLaminar", 19, 0.1, kFriction, kFrictionCondition, fmi2ModelExchange, false},
        BadParameter{"NominalFlowBelowLaminarCoSimulation", 19, 0.05, kFriction, kFrictionCondition, fmi2CoSimulation, false},
        BadParameter{"ValveKv0AboveOneLoggingOn", 13, 2.0, kValve, kValveCondition, fmi2ModelExchange, true},
        BadParameter{"ValveKv0AboveOneLoggingOff", 13, 2.0, kValve, kValveCondition, fmi2ModelExchange, false},
        BadParameter{"ValveKv0AtLimit", 13, 0.999999999999999, kValve, kValveCondition, fmi2ModelExchange, false},
        BadParameter{"ValveKv0AboveOneCoSimulation", 13, 2.0, kValve, kValveCondition, fmi2CoSimulation, true}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace

namespace {

// fmi2Terminate straight after instantiation: the parameters have not been
// bound, so the model's terminal section must not run (it would report a
// singular scalar system on the unbound values); the call is refused and the
// instance can still be initialised and simulated.
TEST(VantrelTerminate, BeforeInitialisationIsRefusedWithoutEvaluating) {
    for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
        for (bool loggingOn : {false, true}) {
            Instance instance(type, loggingOn);
            ASSERT_NE(instance.component(), nullptr);
            const FmiUnit &fmi = instance.fmi();
            instance.log().clear();
            EXPECT_EQ(fmi.fmi2Terminate(instance.component()), fmi2Error);
            EXPECT_TRUE(instance.log().has("fmi2Terminate: Not allowed before call of fmi2EnterInitializationMode",
                                           fmi2Error))
                << instance.log().dump();
            EXPECT_EQ(instance.log().lines.size(), 1u) << instance.log().dump();
            ASSERT_EQ(instance.initialize(1.0), fmi2OK) << instance.log().dump();
            if (type == fmi2CoSimulation) {
                EXPECT_EQ(fmi.fmi2DoStep(instance.component(), 0, 0.1, 1), fmi2OK) << instance.log().dump();
            }
            EXPECT_EQ(fmi.fmi2Terminate(instance.component()), fmi2OK) << instance.log().dump();
        }
    }
}

// A pump flow of 0 at zero pressure, set during a run, makes every trial
// point of the flow loop divide by zero: the solver meets the same error at
// each of its about a hundred points. The host gets each text once, saying
// how often it came, before the step's own failure message, whether logging
// is on or off.
TEST(VantrelRepeatedError, IsReportedOnceWithHowOftenItCame) {
    for (bool loggingOn : {false, true}) {
        SCOPED_TRACE(loggingOn ? "logging on" : "logging off");
        Instance instance(fmi2CoSimulation, loggingOn);
        ASSERT_NE(instance.component(), nullptr);
        ASSERT_EQ(instance.initialize(2.0), fmi2OK) << instance.log().dump();
        const FmiUnit &fmi = instance.fmi();
        for (int k = 0; k < 6; ++k)
            ASSERT_EQ(fmi.fmi2DoStep(instance.component(), 0.1 * k, 0.1, 1), fmi2OK) << instance.log().dump();
        ASSERT_EQ(instance.setReal(vrParameter(9), 0.0), fmi2OK);   // idealPump.V_flow0
        instance.log().clear();
        EXPECT_EQ(fmi.fmi2DoStep(instance.component(), 0.6, 0.1, 1), fmi2Error);

        std::vector<std::string> errors;
        for (const LogLine &line : instance.log().snapshot())
            if (line.status == fmi2Error) errors.push_back(line.message);
        ASSERT_EQ(errors.size(), 3u) << instance.log().dump();
        // One message, heading and text: the count follows its last line.
        EXPECT_EQ(errors[0], "Error: The following error was detected at time: 0.6");
        const std::string text = "\nModel error - division by zero: (idealPump.V_flow) / (idealPump.V_flow1) = "
                                 "(0.358258) / (0)\n(reported ";
        ASSERT_EQ(errors[1].rfind(text, 0), 0u) << errors[1];
        const int count = std::atoi(errors[1].c_str() + text.size());
        EXPECT_GT(count, 1);
        EXPECT_EQ(errors[1], text + std::to_string(count) + " times)");
        EXPECT_EQ(errors[2], "event updating: dsblock_ failed, QiErr = 1");
    }
}

}  // namespace
