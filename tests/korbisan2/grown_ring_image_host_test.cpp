// A run on a fine grid grows Korbisan2's delay lines far past the points a
// line starts with: a master that sets the outdoor temperature before every
// 5 ms step makes each step a kept instant (two points) of the 300 s line,
// 120,000 points within its reach. A state saved there, restored from its
// image into the instance that saved it (after it ran on) and into a new
// instance, continues bit for bit as the state restored from memory does (a
// restore starts CVODE afresh), and its image carries the points its lines
// hold, no ring's worth more.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "loaded_unit.h"
#include "state_image_host.h"

namespace {

constexpr double kStep = 0.005;

// The outdoor temperature a master sets before the step at t: a swing of
// 4 K an hour around -10 °C.
double outdoorAt(double t) { return 263.15 + 2 * std::sin(t / 573.0); }

// Steps from `from` over `steps` steps; the states and Pel after each of
// the last ten steps.
std::vector<double> stepOn(LoadedUnit &u, long from, long steps) {
    std::vector<fmi2ValueReference> observed{korbisan2::Pel};
    for (uint32_t i = 0; i < korbisan2::kStateCount; ++i)
        observed.push_back(encodeReference(KIND_STATE, i, LEVEL_STATE));
    std::vector<double> seen;
    const fmi2ValueReference outdoor = korbisan2::TDryBul;
    for (long i = from; i < from + steps; ++i) {
        const double t = i * kStep, value = outdoorAt(t);
        EXPECT_EQ(u.fmi.fmi2SetReal(u.c, &outdoor, 1, &value), fmi2OK);
        if (u.fmi.fmi2DoStep(u.c, t, kStep, fmi2True) != fmi2OK) {
            ADD_FAILURE() << "step at " << t << "\n" << u.host.dump();
            return seen;
        }
        if (i >= from + steps - 10) {
            const std::vector<double> v = u.get(observed);
            seen.insert(seen.end(), v.begin(), v.end());
        }
    }
    return seen;
}

TEST(GrownRingImage, RestoresBitForBitWhereverItGoes) {
    LoadedUnit saving("Korbisan2", fmi2CoSimulation, fmi2False);
    ASSERT_EQ(saving.fmi.fmi2SetupExperiment(saving.c, fmi2True, 1e-6, 0, fmi2False, 0), fmi2OK);
    ASSERT_EQ(saving.fmi.fmi2EnterInitializationMode(saving.c), fmi2OK);
    ASSERT_EQ(saving.fmi.fmi2ExitInitializationMode(saving.c), fmi2OK);
    const long saveAt = 64000;   // 320 s
    stepOn(saving, 0, saveAt);
    ASSERT_FALSE(HasFailure());
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(saving.fmi.fmi2GetFMUstate(saving.c, &state), fmi2OK);
    const Bytes image = serializeState(saving.fmi, saving.c, state);
    ASSERT_FALSE(image.empty());
    // The 300 s line's 120,000 points of the sets (16 bytes each), the 60 s
    // line's 24,000, a point or two of CVODE's own steps in each step, and
    // the rest of the state (70 KB).
    EXPECT_GT(image.size(), 144000u * 16);
    EXPECT_LT(image.size(), 144000u * 16 * 3 / 2);

    const long span = 2000;   // 10 s
    stepOn(saving, saveAt, span);
    ASSERT_EQ(saving.fmi.fmi2SetFMUstate(saving.c, state), fmi2OK);
    const std::vector<double> runOn = stepOn(saving, saveAt, span);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(saving.fmi.fmi2FreeFMUstate(saving.c, &state), fmi2OK);

    // Into the instance that saved it, after it ran on, and into a new one.
    LoadedUnit fresh("Korbisan2", fmi2CoSimulation, fmi2False);
    ASSERT_EQ(fresh.fmi.fmi2SetupExperiment(fresh.c, fmi2True, 1e-6, 0, fmi2False, 0), fmi2OK);
    ASSERT_EQ(fresh.fmi.fmi2EnterInitializationMode(fresh.c), fmi2OK);
    ASSERT_EQ(fresh.fmi.fmi2ExitInitializationMode(fresh.c), fmi2OK);
    for (LoadedUnit *u : {&saving, &fresh}) {
        restoreImage(u->fmi, u->c, image, &u->host);
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<double> again = stepOn(*u, saveAt, span);
        ASSERT_EQ(again.size(), runOn.size());
        EXPECT_EQ(std::memcmp(again.data(), runOn.data(), runOn.size() * sizeof(double)), 0)
            << (u == &saving ? "the saving instance" : "a new instance");
    }
}

}  // namespace
