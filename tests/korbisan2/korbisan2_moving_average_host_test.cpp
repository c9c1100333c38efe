// The controller's 300 s moving average of the outdoor temperature, for a
// constant outdoor temperature: the average of a constant is that constant,
// from the start, in both interface types and at any tolerance. A host that
// sets the input in initialisation mode (as FMI 2.0 hosts commonly do) used
// to get an average that drifted 4.7e-4 K low over the first 300 s, because
// the delay line kept the input's start value (273.15 K) as its value before
// the start.
//
// The controller's 60 s moving average of the coefficient of performance is
// 0 whenever the heat pump has been off for the whole averaging time, in
// Co-Simulation with short communication steps too.
//
// A step of the outdoor temperature that a Model Exchange host makes at an
// event of its own is averaged as a step, whatever the host evaluated at the
// event's instant before it entered event mode.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "loaded_unit.h"

namespace {

const fmi2ValueReference kAverage = korbisan2::heatPumpSystem_hPSystemController_hPControls_ConvTSetToNSet_movAve_y;
const fmi2ValueReference kAverageDerivative =
    korbisan2::der_heatPumpSystem_hPSystemController_hPControls_ConvTSetToNSet_movAve_y;
const double kOutdoor = 270.0;
constexpr double kOutdoorAverageTime = 300;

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

// The average of the coefficient of performance (over 60 s) follows a signal
// that jumps at every switching of the heat pump, at a root CVODE finds. The
// average is an integral of the signal minus its delayed value, so whatever
// the delay line misses of a jump stays in it. While the heat pump has been
// off for the whole averaging time the signal was 0 over it, and the average
// is 0 up to the integration error it has kept: about 0.014 after six hours
// of switching at tolerance 1e-6. A switch-off found by CVODE in a step past
// a communication point used to be delayed as a ramp from that point,
// leaving the average up to 0.85 too high per switching (1.7 after six
// hours).
const fmi2ValueReference kCopAverage = korbisan2::heatPumpSystem_hPSystemController_calcCOP_movAve_y;
constexpr double kCopAverageTime = 60;

struct SwitchingCase {
    const char *name;
    double step;   // communication step
};

void PrintTo(const SwitchingCase &k, std::ostream *os) { *os << k.name; }

class CopAverageWhileOff : public ::testing::TestWithParam<SwitchingCase> {};

TEST_P(CopAverageWhileOff, IsZero) {
    const double h = GetParam().step;
    LoadedUnit u("Korbisan2", fmi2CoSimulation, fmi2False);
    ASSERT_NE(u.c, nullptr);
    const fmi2ValueReference outdoor = korbisan2::TDryBul;
    const double cold = 268.15;   // the heat pump switches on and off every few minutes
    ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &outdoor, 1, &cold), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2True, 1e-6, 0, fmi2False, 0), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    // Each phase lasts at least 300 s: off at every point of the averaging
    // time means off throughout it (below 200 W the coefficient is 0).
    const long pointsPerAverage = std::lround(kCopAverageTime / h);
    const long points = std::lround(6 * 3600 / h);
    long offSince = -1, switchOffs = 0;
    double worst = 0, worstAt = 0;
    for (long i = 0; i < points; ++i) {
        ASSERT_EQ(u.fmi.fmi2DoStep(u.c, i * h, h, fmi2True), fmi2OK) << u.host.dump();
        const bool off = u.get(korbisan2::Pel) < 200;
        if (!off) {
            offSince = -1;
            continue;
        }
        if (offSince < 0) {
            offSince = i;
            ++switchOffs;
        }
        const double average = std::fabs(u.get(kCopAverage));
        if (i - offSince >= pointsPerAverage && !(average <= worst)) {
            worst = average;
            worstAt = (i + 1) * h;
        }
    }
    EXPECT_LE(worst, 0.05) << "at t = " << worstAt;
    // The run switched often (every off phase is longer than the average).
    EXPECT_GE(switchOffs, 10);
}

INSTANTIATE_TEST_SUITE_P(Korbisan2, CopAverageWhileOff,
                         ::testing::Values(SwitchingCase{"minute", 60}, SwitchingCase{"ten_seconds", 10}),
                         [](const auto &info) { return std::string(info.param.name); });

// What the host evaluates at the instant of its event (after setting the
// time there) before fmi2EnterEventMode.
enum class ReadAtEvent { Nothing, Derivatives, Indicators };

struct OutdoorStepCase {
    const char *name;
    ReadAtEvent read;
};

void PrintTo(const OutdoorStepCase &k, std::ostream *os) { *os << k.name; }

class OutdoorStepInModelExchange : public ::testing::TestWithParam<OutdoorStepCase> {};

// The host evaluates the derivatives every 60 s up to its event at 600 s,
// where it raises the outdoor temperature from 270 K to 280 K (the states
// stay where initialisation left them: the delay line depends on the time
// and the input alone). Over the 300 s averaging time after the step the
// average rises by 10 K / 300 s; then it stays. A host that evaluated
// nothing at 600 s used to get the step delayed as a ramp from 540 s to
// 600 s: at 885 s, a quarter of a minute before the end of the averaging
// time, the average rose by a quarter of that.
TEST_P(OutdoorStepInModelExchange, IsAveragedAsAStep) {
    const double before = 270.0, after = 280.0, stepAt = 600.0, h = 60.0;
    LoadedUnit u("Korbisan2", fmi2ModelExchange, fmi2False);
    ASSERT_NE(u.c, nullptr);
    const fmi2ValueReference outdoor = korbisan2::TDryBul;
    ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &outdoor, 1, &before), fmi2OK);
    u.start(fmi2ModelExchange);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<double> f(korbisan2::kStateCount), z(u.eventIndicators());
    for (double t = 0; t < stepAt; t += h) {
        ASSERT_EQ(u.fmi.fmi2SetTime(u.c, t), fmi2OK);
        ASSERT_EQ(u.fmi.fmi2GetDerivatives(u.c, f.data(), f.size()), fmi2OK) << u.host.dump();
    }
    ASSERT_EQ(u.fmi.fmi2SetTime(u.c, stepAt), fmi2OK);
    if (GetParam().read == ReadAtEvent::Derivatives) {
        ASSERT_EQ(u.fmi.fmi2GetDerivatives(u.c, f.data(), f.size()), fmi2OK) << u.host.dump();
    } else if (GetParam().read == ReadAtEvent::Indicators) {
        ASSERT_EQ(u.fmi.fmi2GetEventIndicators(u.c, z.data(), z.size()), fmi2OK) << u.host.dump();
    }
    fmi2Boolean enter = fmi2False, terminate = fmi2False;
    ASSERT_EQ(u.fmi.fmi2CompletedIntegratorStep(u.c, fmi2True, &enter, &terminate), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2EnterEventMode(u.c), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &outdoor, 1, &after), fmi2OK);
    u.toContinuousTime();
    ASSERT_FALSE(HasFatalFailure());

    const double rise = (after - before) / kOutdoorAverageTime;
    for (double t : {stepAt + 150.0, stepAt + kOutdoorAverageTime - 45.0, stepAt + kOutdoorAverageTime - 15.0}) {
        ASSERT_EQ(u.fmi.fmi2SetTime(u.c, t), fmi2OK);
        EXPECT_NEAR(u.get(kAverageDerivative), rise, 1e-12) << "t = " << t;
    }
    ASSERT_EQ(u.fmi.fmi2SetTime(u.c, stepAt + kOutdoorAverageTime + 15.0), fmi2OK);
    EXPECT_EQ(u.get(kAverageDerivative), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Korbisan2, OutdoorStepInModelExchange,
                         ::testing::Values(OutdoorStepCase{"nothing_read", ReadAtEvent::Nothing},
                                           OutdoorStepCase{"derivatives_read", ReadAtEvent::Derivatives},
                                           OutdoorStepCase{"indicators_read", ReadAtEvent::Indicators}),
                         [](const auto &info) { return std::string(info.param.name); });

// The delayed step of the outdoor temperature is a time the unit knows: the
// event iteration of the step tells the host of it as the next time event,
// the last time at which the average still rises (at the next time it stays),
// so that an integrator stopped there meets the kink only after it has
// started again. The event there tells the next one (the hour's), as does
// an event with a step too small to be one (a hair's breadth, as rounding
// leaves between the values before and after an event).
struct AnnouncedStepCase {
    const char *name;
    double stepAt, after;
    double announced;   // 0: the hour's event only
};

void PrintTo(const AnnouncedStepCase &k, std::ostream *os) { *os << k.name; }

class OutdoorStepAnnounced : public ::testing::TestWithParam<AnnouncedStepCase> {};

// The event iteration at the present time; its last answer.
fmi2EventInfo eventAtPresent(LoadedUnit &u) {
    fmi2EventInfo info{};
    EXPECT_EQ(u.fmi.fmi2EnterEventMode(u.c), fmi2OK) << u.host.dump();
    int passes = 0;
    do EXPECT_EQ(u.fmi.fmi2NewDiscreteStates(u.c, &info), fmi2OK) << u.host.dump();
    while (info.newDiscreteStatesNeeded && ++passes < 100);
    EXPECT_EQ(u.fmi.fmi2EnterContinuousTimeMode(u.c), fmi2OK) << u.host.dump();
    return info;
}

TEST_P(OutdoorStepAnnounced, AsTheNextTimeEvent) {
    const AnnouncedStepCase &k = GetParam();
    const double before = 270.0, hour = 3600.0;
    LoadedUnit u("Korbisan2", fmi2ModelExchange, fmi2False);
    ASSERT_NE(u.c, nullptr);
    const fmi2ValueReference outdoor = korbisan2::TDryBul;
    ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &outdoor, 1, &before), fmi2OK);
    u.start(fmi2ModelExchange);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(u.fmi.fmi2SetTime(u.c, k.stepAt), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2EnterEventMode(u.c), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &outdoor, 1, &k.after), fmi2OK);
    fmi2EventInfo info{};
    int passes = 0;
    do ASSERT_EQ(u.fmi.fmi2NewDiscreteStates(u.c, &info), fmi2OK) << u.host.dump();
    while (info.newDiscreteStatesNeeded && ++passes < 100);
    ASSERT_EQ(u.fmi.fmi2EnterContinuousTimeMode(u.c), fmi2OK) << u.host.dump();
    ASSERT_TRUE(info.nextEventTimeDefined);
    if (k.announced == 0) {
        EXPECT_EQ(info.nextEventTime, hour);
        return;
    }
    const double at = info.nextEventTime;
    EXPECT_EQ(at, k.announced);
    // An event between the step and its delayed kink tells the kink again.
    ASSERT_EQ(u.fmi.fmi2SetTime(u.c, k.stepAt + 100), fmi2OK);
    EXPECT_EQ(eventAtPresent(u).nextEventTime, at);
    const double rise = (k.after - before) / kOutdoorAverageTime;
    ASSERT_EQ(u.fmi.fmi2SetTime(u.c, at), fmi2OK);
    EXPECT_NEAR(u.get(kAverageDerivative), rise, 1e-12);
    ASSERT_EQ(u.fmi.fmi2SetTime(u.c, std::nextafter(at, HUGE_VAL)), fmi2OK);
    EXPECT_EQ(u.get(kAverageDerivative), 0.0);
    ASSERT_EQ(u.fmi.fmi2SetTime(u.c, at), fmi2OK);
    const fmi2EventInfo atKink = eventAtPresent(u);
    EXPECT_TRUE(atKink.nextEventTimeDefined);
    EXPECT_EQ(atKink.nextEventTime, hour);
}

INSTANTIATE_TEST_SUITE_P(
    Korbisan2, OutdoorStepAnnounced,
    ::testing::Values(AnnouncedStepCase{"ten_kelvin", 600.0, 280.0, 900.0},
                      // 500.7 + 300 rounds to a time at which the delay reads
                      // past the step: the announced time is the one before.
                      AnnouncedStepCase{"at_a_rounded_time", 500.7, 280.0, std::nextafter(800.7, 0.0)},
                      AnnouncedStepCase{"a_hair", 600.0, 270.0 * (1 + 1e-13), 0}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
