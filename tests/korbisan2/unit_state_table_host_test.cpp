// Calls FMI 2.0's state tables allow beyond the obvious places, carried out
// on both units as a host drives them: continuous states and event
// indicators in initialisation mode (Model Exchange), input derivatives
// before initialisation and output derivatives after the run
// (Co-Simulation). Each gives real values and leaves the run as it would
// have been without it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "loaded_unit.h"
#include "vex/value_reference.h"

namespace {

using Unit = LoadedUnit;

// What a Model Exchange run looks like once in continuous-time mode, and
// after one more time point: states, derivatives and event indicators.
struct MeSnapshot {
    std::vector<double> x, f, z, fLater, zLater;
};

MeSnapshot runModelExchange(const char *name, bool askInInitialization, std::vector<double> *statesInInit,
                            std::vector<double> *indicatorsInInit) {
    Unit u(name, fmi2ModelExchange);
    MeSnapshot s;
    EXPECT_NE(u.c, nullptr);
    if (u.c == nullptr) return s;
    const size_t nx = u.states(), nz = u.eventIndicators();
    EXPECT_EQ(u.fmi.fmi2SetupExperiment(u.c, 0, 0, 0, 0, 0), fmi2OK);
    EXPECT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    if (askInInitialization) {
        statesInInit->assign(nx, -12345);
        indicatorsInInit->assign(nz, -12345);
        EXPECT_EQ(u.fmi.fmi2GetContinuousStates(u.c, statesInInit->data(), nx), fmi2OK) << u.host.dump();
        EXPECT_EQ(u.fmi.fmi2GetEventIndicators(u.c, indicatorsInInit->data(), nz), fmi2OK) << u.host.dump();
        // The states are the instance's own: the getter reads the same.
        for (size_t i = 0; i < nx; ++i)
            EXPECT_EQ((*statesInInit)[i], u.get(encodeReference(KIND_STATE, static_cast<uint32_t>(i), LEVEL_STATE)))
                << i;
        // Asked again with nothing changed, the same indicators.
        std::vector<double> again(nz);
        EXPECT_EQ(u.fmi.fmi2GetEventIndicators(u.c, again.data(), nz), fmi2OK);
        EXPECT_EQ(again, *indicatorsInInit);
    }
    EXPECT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    fmi2EventInfo info{};
    int passes = 0;
    do {
        EXPECT_EQ(u.fmi.fmi2NewDiscreteStates(u.c, &info), fmi2OK) << u.host.dump();
    } while (info.newDiscreteStatesNeeded && ++passes < 100);
    EXPECT_EQ(u.fmi.fmi2EnterContinuousTimeMode(u.c), fmi2OK) << u.host.dump();
    s.x.resize(nx);
    s.f.resize(nx);
    s.z.resize(nz);
    s.fLater.resize(nx);
    s.zLater.resize(nz);
    EXPECT_EQ(u.fmi.fmi2GetContinuousStates(u.c, s.x.data(), nx), fmi2OK);
    EXPECT_EQ(u.fmi.fmi2GetDerivatives(u.c, s.f.data(), nx), fmi2OK) << u.host.dump();
    EXPECT_EQ(u.fmi.fmi2GetEventIndicators(u.c, s.z.data(), nz), fmi2OK) << u.host.dump();
    EXPECT_EQ(u.fmi.fmi2SetTime(u.c, 0.01), fmi2OK);
    EXPECT_EQ(u.fmi.fmi2GetDerivatives(u.c, s.fLater.data(), nx), fmi2OK) << u.host.dump();
    EXPECT_EQ(u.fmi.fmi2GetEventIndicators(u.c, s.zLater.data(), nz), fmi2OK) << u.host.dump();
    return s;
}

class InInitializationMode : public ::testing::TestWithParam<const char *> {};

// The states and event indicators a Model Exchange host may read in
// initialisation mode are the values as they stand (finite, the indicators
// evaluated from the model), and asking for them changes nothing of the run.
TEST_P(InInitializationMode, StatesAndIndicatorsAreRealAndChangeNothing) {
    std::vector<double> x, z;
    const MeSnapshot asked = runModelExchange(GetParam(), true, &x, &z);
    const MeSnapshot plain = runModelExchange(GetParam(), false, nullptr, nullptr);
    ASSERT_FALSE(z.empty());
    for (double v : x) EXPECT_TRUE(std::isfinite(v));
    for (double v : z) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_NE(v, -12345) << "every indicator is written";
    }
    EXPECT_EQ(asked.x, plain.x);
    EXPECT_EQ(asked.f, plain.f);
    EXPECT_EQ(asked.z, plain.z);
    EXPECT_EQ(asked.fLater, plain.fLater);
    EXPECT_EQ(asked.zLater, plain.zLater);
}

INSTANTIATE_TEST_SUITE_P(BothUnits, InInitializationMode, ::testing::Values("Vantrel", "Korbisan2"));

// The heat-pump unit's outdoor temperature with a slope set before
// initialisation: the first step moves it from the start time, exactly as
// the same slope set in initialisation mode does; without a slope it holds.
TEST(InputDerivativesBeforeInitialization, MoveTheInputInTheFirstStep) {
    const fmi2ValueReference input = korbisan2::TDryBul;
    const fmi2Integer order = 1;
    const double slope = 1.0 / 3600;   // 1 K an hour
    // Where the slope is set: 0 before initialisation, 1 in initialisation
    // mode, -1 nowhere. Answers the input and the states after one step.
    auto run = [&](int where) {
        Unit u("Korbisan2", fmi2CoSimulation);
        std::vector<double> result;
        EXPECT_NE(u.c, nullptr);
        if (u.c == nullptr) return result;
        EXPECT_EQ(u.fmi.fmi2SetupExperiment(u.c, 1, 1e-6, 0, 0, 0), fmi2OK);
        if (where == 0) {
            EXPECT_EQ(u.fmi.fmi2SetRealInputDerivatives(u.c, &input, 1, &order, &slope), fmi2OK) << u.host.dump();
        }
        EXPECT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
        if (where == 1) {
            EXPECT_EQ(u.fmi.fmi2SetRealInputDerivatives(u.c, &input, 1, &order, &slope), fmi2OK) << u.host.dump();
        }
        EXPECT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
        const double start = u.get(input);
        EXPECT_EQ(u.fmi.fmi2DoStep(u.c, 0, 600, fmi2True), fmi2OK) << u.host.dump();
        result.push_back(u.get(input) - start);
        std::vector<double> x(u.states());
        for (size_t i = 0; i < x.size(); ++i)
            result.push_back(u.get(encodeReference(KIND_STATE, static_cast<uint32_t>(i), LEVEL_STATE)));
        return result;
    };
    const std::vector<double> before = run(0), inInit = run(1), none = run(-1);
    ASSERT_FALSE(before.empty());
    EXPECT_NEAR(before[0], 600 * slope, 1e-12);
    EXPECT_EQ(before, inInit);
    EXPECT_EQ(none[0], 0.0);
}

class OutputDerivativesAfterTerminate : public ::testing::TestWithParam<const char *> {};

// After fmi2Terminate the output derivatives are estimated from the run's
// last values: the same answer as just before.
TEST_P(OutputDerivativesAfterTerminate, AnswerFromTheLastValues) {
    Unit u(GetParam(), fmi2CoSimulation);
    ASSERT_NE(u.c, nullptr);
    u.start(fmi2CoSimulation);
    const fmi2ValueReference output = encodeReference(KIND_OUTPUT, 0, LEVEL_OUTPUT);
    const fmi2Integer order = 1;
    const double step = std::string(GetParam()) == "Vantrel" ? 0.1 : 600;
    ASSERT_EQ(u.fmi.fmi2DoStep(u.c, 0, step, fmi2True), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2DoStep(u.c, step, step, fmi2True), fmi2OK) << u.host.dump();
    double before = 0, after = 0;
    ASSERT_EQ(u.fmi.fmi2GetRealOutputDerivatives(u.c, &output, 1, &order, &before), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2Terminate(u.c), fmi2OK) << u.host.dump();
    EXPECT_EQ(u.fmi.fmi2GetRealOutputDerivatives(u.c, &output, 1, &order, &after), fmi2OK) << u.host.dump();
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(BothUnits, OutputDerivativesAfterTerminate, ::testing::Values("Vantrel", "Korbisan2"));

class OutputDerivativesBeforeTheFirstStep : public ::testing::TestWithParam<const char *> {};

// Before the first step there is no interval to estimate over: 0, and the
// answer is the warning's, fmi2Warning, not an fmi2OK a strict master would
// take for an estimate. After the step, fmi2OK.
TEST_P(OutputDerivativesBeforeTheFirstStep, AnswerWithTheWarning) {
    Unit u(GetParam(), fmi2CoSimulation);
    ASSERT_NE(u.c, nullptr);
    u.start(fmi2CoSimulation);
    const fmi2ValueReference output = encodeReference(KIND_OUTPUT, 0, LEVEL_OUTPUT);
    const fmi2Integer order = 1;
    double value = 7;
    u.host.clear();
    EXPECT_EQ(u.fmi.fmi2GetRealOutputDerivatives(u.c, &output, 1, &order, &value), fmi2Warning) << u.host.dump();
    EXPECT_EQ(value, 0.0);
    EXPECT_TRUE(u.host.has("fmi2GetRealOutputDerivatives: time interval for estimate is 0.000000, returning 0",
                           fmi2Warning))
        << u.host.dump();
    const double step = std::string(GetParam()) == "Vantrel" ? 0.1 : 600;
    ASSERT_EQ(u.fmi.fmi2DoStep(u.c, 0, step, fmi2True), fmi2OK) << u.host.dump();
    EXPECT_EQ(u.fmi.fmi2GetRealOutputDerivatives(u.c, &output, 1, &order, &value), fmi2OK) << u.host.dump();
}

INSTANTIATE_TEST_SUITE_P(BothUnits, OutputDerivativesBeforeTheFirstStep, ::testing::Values("Vantrel", "Korbisan2"));

}  // namespace
