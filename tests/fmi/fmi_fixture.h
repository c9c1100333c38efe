// A loaded test unit with one instance, for tests that drive it like a host.
#pragma once

#include <gtest/gtest.h>

#include "test_units.h"
#include "test_model.h"

class UnitTest : public ::testing::Test {
public:
    void SetUp() override { unit = loadUnit(kUnitA); }
    void TearDown() override {
        if (c != nullptr) unit.fmi2FreeInstance(c);
    }
    void instantiate(fmi2Type type = fmi2ModelExchange, int loggingOn = 1) {
        c = unit.fmi2Instantiate("inst", type, kGuidA, nullptr, host.callbacks(), 0, loggingOn);
        ASSERT_NE(c, nullptr);
        host.clear();
    }
    void setParameter(int index, double value) {
        fmi2ValueReference vr = TM_VR_DP(index);
        ASSERT_EQ(unit.fmi2SetReal(c, &vr, 1, &value), fmi2OK) << host.dump();
    }
    double getReal(fmi2ValueReference vr) {
        double value = -12345;
        EXPECT_EQ(unit.fmi2GetReal(c, &vr, 1, &value), fmi2OK) << host.dump();
        return value;
    }
    // Through initialization: Model Exchange into event mode, Co-Simulation
    // ready to step.
    void initialize(fmi2Boolean stopTimeDefined = fmi2False, double stopTime = 0) {
        ASSERT_EQ(unit.fmi2SetupExperiment(c, 0, 0, 0, stopTimeDefined, stopTime), fmi2OK);
        ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK) << host.dump();
        ASSERT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
    }
    // Model Exchange: through initialization into continuous-time mode.
    void initializeModelExchange() {
        initialize();
        fmi2EventInfo info{};
        do {
            ASSERT_EQ(unit.fmi2NewDiscreteStates(c, &info), fmi2OK) << host.dump();
        } while (info.newDiscreteStatesNeeded);
        ASSERT_EQ(unit.fmi2EnterContinuousTimeMode(c), fmi2OK) << host.dump();
    }
    // A new instance of the type, running: Model Exchange in continuous-time
    // mode, Co-Simulation ready to step.
    void startRunning(fmi2Type type) {
        instantiate(type);
        if (type == fmi2ModelExchange)
            initializeModelExchange();
        else
            initialize();
    }

    FmiUnit unit;
    FmiHost host;
    fmi2Component c = nullptr;
};
