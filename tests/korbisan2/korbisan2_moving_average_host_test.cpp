// The controller's 300 s moving average of the outdoor temperature, for a
// constant outdoor temperature: the average of a constant is that constant,
// from the start, in both interface types and at any tolerance. A host that
// sets the input in initialisation mode (as FMI 2.0 hosts commonly do) used
// to get an average that drifted 4.7e-4 K low over the first 300 s, because
// the delay line kept the input's start value (273.15 K) as its value before
// the start.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "loaded_unit.h"

namespace {

const fmi2ValueReference kAverage = korbisan2::heatPumpSystem_hPSystemController_hPControls_ConvTSetToNSet_movAve_y;
const fmi2ValueReference kAverageDerivative =
    korbisan2::der_heatPumpSystem_hPSystemController_hPControls_ConvTSetToNSet_movAve_y;
const double kOutdoor = 270.0;

struct AverageCase {
    fmi2Type type;
    double tolerance;
    bool inputInInitialisation;   // else set before fmi2EnterInitializationMode
};

void PrintTo(const AverageCase &k, std::ostream *os) {
    *os << (k.type == fmi2CoSimulation ? "CS" : "ME") << " tolerance " << k.tolerance
        << (k.inputInInitialisation ? ", input set in initialisation mode" : ", input set before initialisation");
}

class ConstantOutdoorTemperature : public ::testing::TestWithParam<AverageCase> {};

TEST_P(ConstantOutdoorTemperature, AveragesToItself) {
    const AverageCase &k = GetParam();
    LoadedUnit u("Korbisan2", k.type, fmi2False);
    ASSERT_NE(u.c, nullptr);
    const fmi2ValueReference outdoor = korbisan2::TDryBul;
    if (!k.inputInInitialisation) {
        ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &outdoor, 1, &kOutdoor), fmi2OK);
    }
    // Model Exchange takes no tolerance: its host's integrator has its own.
    const fmi2Boolean toleranceDefined = k.type == fmi2CoSimulation ? fmi2True : fmi2False;
    ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, toleranceDefined, k.tolerance, 0, fmi2False, 0), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    if (k.inputInInitialisation) {
        ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &outdoor, 1, &kOutdoor), fmi2OK);
    }
    ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    EXPECT_EQ(u.get(kAverage), kOutdoor);

    if (k.type == fmi2CoSimulation) {
        // 2.6 s, then steps of 60 s to beyond the averaging time.
        double t = 0;
        for (double h : {2.6, 60.0, 60.0, 60.0, 60.0, 60.0, 60.0}) {
            ASSERT_EQ(u.fmi.fmi2DoStep(u.c, t, h, fmi2True), fmi2OK) << u.host.dump();
            t += h;
            EXPECT_EQ(u.get(kAverage), kOutdoor) << "t = " << t;
        }
        return;
    }
    // Model Exchange: the average's derivative is zero at any time within
    // the averaging time and beyond it.
    fmi2EventInfo info{};
    do ASSERT_EQ(u.fmi.fmi2NewDiscreteStates(u.c, &info), fmi2OK) << u.host.dump();
    while (info.newDiscreteStatesNeeded);
    ASSERT_EQ(u.fmi.fmi2EnterContinuousTimeMode(u.c), fmi2OK);
    for (double t : {2.6, 150.0, 299.0, 301.0}) {
        ASSERT_EQ(u.fmi.fmi2SetTime(u.c, t), fmi2OK);
        EXPECT_EQ(u.get(kAverageDerivative), 0.0) << "t = " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Korbisan2, ConstantOutdoorTemperature,
                         ::testing::Values(AverageCase{fmi2CoSimulation, 1e-6, true},
                                           AverageCase{fmi2CoSimulation, 1e-10, true},
                                           AverageCase{fmi2ModelExchange, 1e-6, true},
                                           AverageCase{fmi2CoSimulation, 1e-6, false}));

}  // namespace
