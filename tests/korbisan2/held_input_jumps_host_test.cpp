// A Co-Simulation master that holds the outdoor temperature over each step
// and changes it at some communication points (a schedule, a thermostat
// signal) gets the 300 s moving average of the input it held: the average
// is an integral of the input minus its delayed value, so a jump delayed as
// a ramp, or a delayed jump stepped over within the tolerance, stays in it
// for good. The masters set the input before every step and read nothing in
// between, so that CVODE's last step often reaches past the next points.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <vector>

#include "loaded_unit.h"

namespace {

const fmi2ValueReference kOutdoor = korbisan2::TDryBul;
const fmi2ValueReference kAverage = korbisan2::heatPumpSystem_hPSystemController_hPControls_ConvTSetToNSet_movAve_y;
constexpr double kAverageTime = 300;

// A held input: its value over [t, t + step) for a step starting at t.
using HeldInput = std::function<double(double t)>;

// A square wave of +-amplitude around mean, switching every `half` seconds,
// high first.
HeldInput squareWave(double mean, double amplitude, double half) {
    return [=](double t) { return std::fmod(std::floor(t / half), 2.0) == 0 ? mean + amplitude : mean - amplitude; };
}

// The exact average over [end - kAverageTime, end] of an input held over
// steps of `step` from 0, whose value before 0 is its first.
double exactAverage(const HeldInput &input, double step, double end) {
    const double from = end - kAverageTime;
    double sum = 0;
    for (double t = std::floor(from / step) * step; t < end; t += step) {
        const double a = std::fmax(t, from), b = std::fmin(t + step, end);
        if (b > a) sum += input(std::fmax(t, 0.0)) * (b - a);
    }
    return sum / kAverageTime;
}

struct HeldCase {
    const char *name;
    HeldInput input;
    double step;
    double end;
    double tolerance;
};

void PrintTo(const HeldCase &k, std::ostream *os) { *os << k.name << " at tolerance " << k.tolerance; }

class HeldInputJumps : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldInputJumps, AverageIsTheHeldInputs) {
    const HeldCase &k = GetParam();
    LoadedUnit u("Korbisan2", fmi2CoSimulation, fmi2False);
    ASSERT_NE(u.c, nullptr);
    const double first = k.input(0);
    ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &kOutdoor, 1, &first), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2True, k.tolerance, 0, fmi2False, 0), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    double worst = 0, worstAt = 0;
    const long steps = std::lround(k.end / k.step);
    for (long i = 0; i < steps; ++i) {
        const double t = i * k.step;
        const double value = k.input(t);
        ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &kOutdoor, 1, &value), fmi2OK) << u.host.dump();
        ASSERT_EQ(u.fmi.fmi2DoStep(u.c, t, k.step, fmi2True), fmi2OK) << "t = " << t << "\n" << u.host.dump();
        // Checked every 100 steps past the first averaging time.
        const double end = (i + 1) * k.step;
        if ((i + 1) % 100 != 0 || end < kAverageTime) continue;
        const double error = std::fabs(u.get(kAverage) - exactAverage(k.input, k.step, end));
        if (error > worst) worst = error, worstAt = end;
    }
    EXPECT_LT(worst, 1e-4) << "largest error at t = " << worstAt;
}

const HeldInput kSquare37 = squareWave(268.15, 5, 37);
const HeldInput kHourly = squareWave(268.15, 1, 3600);

INSTANTIATE_TEST_SUITE_P(Korbisan2, HeldInputJumps,
                         ::testing::Values(HeldCase{"a 37 s square wave, 1 s steps", kSquare37, 1, 3000, 1e-6},
                                           HeldCase{"a 37 s square wave, 1 s steps", kSquare37, 1, 3000, 1e-8},
                                           HeldCase{"a 37 s square wave, 1 s steps", kSquare37, 1, 3000, 1e-10},
                                           HeldCase{"an hourly wave, 60 s steps", kHourly, 60, 86400, 1e-6}));

// A master that saves an image at a switch, after setting the new value
// and reading the average (which evaluates the model with it): the image
// holds the value before the switch and the one after it, and a new
// instance that restores it continues with the exact average of the input
// held, bit for bit as the instance that saved it restored from memory.
TEST(HeldInputJumps, ImageAtASwitchHoldsBothValues) {
    const HeldInput input = kSquare37;
    LoadedUnit u("Korbisan2", fmi2CoSimulation, fmi2False);
    LoadedUnit next("Korbisan2", fmi2CoSimulation, fmi2False);
    ASSERT_NE(u.c, nullptr);
    ASSERT_NE(next.c, nullptr);
    const double first = input(0);
    ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &kOutdoor, 1, &first), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2SetupExperiment(u.c, fmi2True, 1e-8, 0, fmi2False, 0), fmi2OK);
    ASSERT_EQ(u.fmi.fmi2EnterInitializationMode(u.c), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2ExitInitializationMode(u.c), fmi2OK) << u.host.dump();
    // The switch at 185 s, after steps whose CVODE reached past their ends.
    const double atSwitch = 185;
    for (double t = 0; t < atSwitch; t += 1) {
        const double value = input(t);
        ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &kOutdoor, 1, &value), fmi2OK);
        ASSERT_EQ(u.fmi.fmi2DoStep(u.c, t, 1, fmi2True), fmi2OK) << u.host.dump();
    }
    const double switched = input(atSwitch);
    ASSERT_NE(switched, input(atSwitch - 1));
    ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &kOutdoor, 1, &switched), fmi2OK);
    u.get(kAverage);
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(u.fmi.fmi2GetFMUstate(u.c, &state), fmi2OK) << u.host.dump();
    size_t size = 0;
    ASSERT_EQ(u.fmi.fmi2SerializedFMUstateSize(u.c, state, &size), fmi2OK);
    std::vector<char> image(size);
    ASSERT_EQ(u.fmi.fmi2SerializeFMUstate(u.c, state, image.data(), size), fmi2OK) << u.host.dump();
    // Both go on from a restore (CVODE's clock starts at the restored time).
    ASSERT_EQ(u.fmi.fmi2SetFMUstate(u.c, state), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &state), fmi2OK);
    // The other instance runs a little of its own first: the image replaces it.
    ASSERT_NO_FATAL_FAILURE(next.start(fmi2CoSimulation));
    ASSERT_EQ(next.fmi.fmi2DoStep(next.c, 0, 10, fmi2True), fmi2OK) << next.host.dump();
    fmi2FMUstate read = nullptr;
    ASSERT_EQ(next.fmi.fmi2DeSerializeFMUstate(next.c, image.data(), image.size(), &read), fmi2OK) << next.host.dump();
    ASSERT_EQ(next.fmi.fmi2SetFMUstate(next.c, read), fmi2OK) << next.host.dump();
    ASSERT_EQ(next.fmi.fmi2FreeFMUstate(next.c, &read), fmi2OK);
    for (double t = atSwitch; t < 700; t += 1) {
        const double value = input(t);
        for (LoadedUnit *unit : {&u, &next}) {
            ASSERT_EQ(unit->fmi.fmi2SetReal(unit->c, &kOutdoor, 1, &value), fmi2OK);
            ASSERT_EQ(unit->fmi.fmi2DoStep(unit->c, t, 1, fmi2True), fmi2OK) << unit->host.dump();
        }
    }
    const double average = u.get(kAverage);
    EXPECT_NEAR(average, exactAverage(input, 1, 700), 1e-4);
    EXPECT_EQ(next.get(kAverage), average);
}

}  // namespace
