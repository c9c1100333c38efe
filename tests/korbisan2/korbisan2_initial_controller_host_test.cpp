// The controller's initial values of the Korbisan2 unit as a host sees them:
// the outdoor temperature set before the initialisation, the set temperature,
// the output and the condenser heat flow read back through the FMI functions.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "host_callbacks.h"
#include "korbisan2_host_instance.h"
#include "model_units.h"
#include "unit_loader.h"
#include "vex/value_reference.h"

namespace {

uint32_t input(uint32_t i) { return encodeReference(KIND_INPUT, i, LEVEL_INPUT); }
uint32_t output(uint32_t i) { return encodeReference(KIND_OUTPUT, i, LEVEL_OUTPUT); }
uint32_t state(uint32_t i) { return encodeReference(KIND_STATE, i, LEVEL_STATE); }
uint32_t auxiliary(uint32_t i) { return encodeReference(KIND_AUXILIARY, i, LEVEL_AUXILIARY); }

using Instance = korbisan2test::HostInstance;

struct OutdoorCase {
    const char *name;
    double outdoor;
    double setTemperature;   // heatCurve.TSet
    double output;           // electric power
    double heatFlowState;    // first state of the condenser heat-flow delay chain
};
void PrintTo(const OutdoorCase &c, std::ostream *out) { *out << c.name; }

class Korbisan2InitialControllerHost : public ::testing::TestWithParam<OutdoorCase> {};

TEST_P(Korbisan2InitialControllerHost, OutdoorTemperatureDecidesSetTemperatureAndOutput) {
    const OutdoorCase &c = GetParam();
    Instance k;
    k.set(input(0), c.outdoor);
    ASSERT_EQ(k.fmi.fmi2SetupExperiment(k.c, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
    ASSERT_EQ(k.fmi.fmi2EnterInitializationMode(k.c), fmi2OK) << k.host.dump();
    EXPECT_NEAR(k.get(auxiliary(3308)), c.setTemperature, 1e-12);
    if (c.outdoor >= 293.15) {
        EXPECT_EQ(k.get(auxiliary(3308)), 293.15);
    }
    EXPECT_EQ(k.get(output(0)), c.output);
    // The maps are read at (40, 10) whether or not the heat pump runs.
    EXPECT_EQ(k.get(auxiliary(877)), 4396);
    EXPECT_EQ(k.get(auxiliary(792)), 19916.5);
    EXPECT_EQ(k.get(state(18)), c.heatFlowState);
    EXPECT_EQ(k.get(state(19)), c.heatFlowState);
    EXPECT_EQ(k.get(state(20)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Korbisan2InitialControllerHost,
    ::testing::Values(
        // the declared outdoor temperature: the night curve gives 27.5 degrees
        OutdoorCase{"declared", 273.15, 300.65, 4396, 19916.5},
        // the first row of the outdoor temperature of day one
        OutdoorCase{"firstDayRow", 260.95, 311.325, 4396, 19916.5},
        // at the threshold of the moving average the heat pump stays off
        OutdoorCase{"summerCutOff", 293.15, 293.15, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
