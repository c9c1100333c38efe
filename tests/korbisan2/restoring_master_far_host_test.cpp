// Masters that save the state at a communication point, step, restore the
// state and repeat the step from it (iterating and step-rejecting masters),
// far from time 0: Korbisan2 from 3e8 s and Vantrel from 1.7e9 s (a time in
// Unix seconds), in steps of a few units in the last place of the time or
// of a microsecond. Every restore restarts the integration from the
// restored states; the run must end where the same master ends without the
// restores, within a hundredth of what the interval moves the states.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "far_run_helpers.h"
#include "state_image_host.h"

namespace {

enum class Restore { None, InMemory, ThroughImage };

struct MasterCase {
    const char *unit;
    double start;
    double interval;
    double ulps;     // the step, in units in the last place of the start
    Restore restore;
    int every;       // the master repeats every such step from a restored state
    bool rampInput;  // the master sets Korbisan2's outdoor temperature at every step
};

void PrintTo(const MasterCase &k, std::ostream *os) {
    *os << k.unit << " from " << k.start << ", steps of " << k.ulps << " ulps, restore every " << k.every;
}

// A state of the instance as the master keeps it: a state of the instance
// itself, or one read back from its image.
fmi2FMUstate savedState(LoadedUnit &u, Restore how) {
    fmi2FMUstate state = nullptr;
    EXPECT_EQ(u.fmi.fmi2GetFMUstate(u.c, &state), fmi2OK) << u.host.dump();
    if (how != Restore::ThroughImage) return state;
    size_t size = 0;
    EXPECT_EQ(u.fmi.fmi2SerializedFMUstateSize(u.c, state, &size), fmi2OK) << u.host.dump();
    std::vector<fmi2Byte> image(size);
    EXPECT_EQ(u.fmi.fmi2SerializeFMUstate(u.c, state, image.data(), size), fmi2OK) << u.host.dump();
    EXPECT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &state), fmi2OK) << u.host.dump();
    fmi2FMUstate read = nullptr;
    EXPECT_EQ(u.fmi.fmi2DeSerializeFMUstate(u.c, image.data(), size, &read), fmi2OK) << u.host.dump();
    return read;
}

// The master's step from t to t + h, every answer fmi2OK.
void masterStep(LoadedUnit &u, const MasterCase &k, double t, double h) {
    if (k.rampInput) {
        // 10 K a second: a change at every step, which the unit takes as an
        // event update before it integrates.
        const fmi2ValueReference vr = korbisan2::TDryBul;
        const double value = 273.15 + 10 * (t - k.start);
        ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &vr, 1, &value), fmi2OK) << u.host.dump();
    }
    ASSERT_EQ(u.fmi.fmi2DoStep(u.c, t, h, fmi2False), fmi2OK) << u.host.dump();
}

// The master over the interval: at every `every`-th point it saves the
// state, steps, restores the state and steps again.
void runMaster(LoadedUnit &u, const MasterCase &k, Restore how) {
    const double h = k.ulps * (std::nextafter(k.start, HUGE_VAL) - k.start);
    const double end = k.start + k.interval;
    double t = k.start;
    for (long n = 0; t < end; ++n) {
        const double step = std::fmin(h, end - t);
        if (how != Restore::None && n % k.every == 0) {
            fmi2FMUstate state = savedState(u, how);
            masterStep(u, k, t, step);
            ASSERT_EQ(u.fmi.fmi2SetFMUstate(u.c, state), fmi2OK) << u.host.dump();
            ASSERT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &state), fmi2OK) << u.host.dump();
        }
        masterStep(u, k, t, step);
        if (::testing::Test::HasFatalFailure()) return;
        t += step;
    }
}

class RestoringMaster : public ::testing::TestWithParam<MasterCase> {};

TEST_P(RestoringMaster, EndsWhereTheMasterWithoutRestoresEnds) {
    const MasterCase &k = GetParam();
    LoadedUnit plain(k.unit, fmi2CoSimulation, fmi2False);
    startAt(plain, k.start);
    const std::vector<fmi2ValueReference> states = statesOf(plain);
    const std::vector<double> initial = plain.get(states);
    runMaster(plain, k, Restore::None);
    if (HasFatalFailure()) return;
    const std::vector<double> expected = plain.get(states);

    LoadedUnit u(k.unit, fmi2CoSimulation, fmi2False);
    startAt(u, k.start);
    runMaster(u, k, k.restore);
    if (HasFatalFailure()) return;
    const std::vector<double> reached = u.get(states);

    expectEndsAlike(initial, expected, reached, 1e-2, 2);
}

std::string caseName(const ::testing::TestParamInfo<MasterCase> &info) {
    const MasterCase &k = info.param;
    const char *how = k.restore == Restore::InMemory ? "InMemory" : "ThroughImages";
    return std::string(k.unit) + "_" + std::to_string(static_cast<int>(k.ulps)) + "Ulps_" + how + "_Every" +
           std::to_string(k.every) + (k.rampInput ? "_InputSetAtEachStep" : "");
}

// Vantrel: 0.01 s from 1.7e9 s, on a microsecond grid (4.2 ulps) and in
// steps just above and below the resolution of the time itself (four ulps
// there); Korbisan2: 1e-4 s from 3e8 s in one-ulp steps (6e-8 s).
INSTANTIATE_TEST_SUITE_P(
    FarFromZero, RestoringMaster,
    ::testing::Values(MasterCase{"Vantrel", 1.7e9, 1e-2, 4.194304, Restore::InMemory, 1, false},
                      MasterCase{"Vantrel", 1.7e9, 2e-3, 4.194304, Restore::ThroughImage, 1, false},
                      MasterCase{"Vantrel", 1.7e9, 1e-2, 1, Restore::InMemory, 2, false},
                      MasterCase{"Vantrel", 1.7e9, 1e-2, 1, Restore::InMemory, 5, false},
                      MasterCase{"Vantrel", 1.7e9, 1e-2, 1, Restore::InMemory, 10, false},
                      MasterCase{"Vantrel", 1.7e9, 1e-2, 7, Restore::InMemory, 1, false},
                      MasterCase{"Vantrel", 1.7e9, 1e-2, 8, Restore::InMemory, 1, false},
                      MasterCase{"Vantrel", 1.7e9, 1e-2, 20, Restore::ThroughImage, 1, false},
                      MasterCase{"Korbisan2", 3e8, 1e-4, 1, Restore::InMemory, 1, false},
                      MasterCase{"Korbisan2", 3e8, 1e-4, 1, Restore::ThroughImage, 10, false},
                      MasterCase{"Korbisan2", 3e8, 1e-4, 1, Restore::InMemory, 1, true}),
    caseName);

// A master that restores a state before every step, far from the run's own
// start: Vantrel started at 0 and stepped to 3e8 s, then in steps of 4 ulps
// (below the resolution of time counted from 0); Vantrel and Korbisan2
// restored from an image of a run that started at 3e8 s into an instance
// that started at 0, then in steps of an ulp. Each restore starts CVODE's
// clock at the restored time, so that nothing the steps integrate is
// dropped however often a state is restored: the run ends within a
// hundredth of what the interval moves the states of the same master
// without restores.
enum class Before { GetAndSet, Rollback, Image };

struct EveryStepCase {
    const char *unit;
    double runStart;       // the run's own start
    double start;          // where the master's steps begin
    double receiverStart;  // NaN: the run itself; else an instance started here takes the run's image at `start`
    double interval;
    double ulps;
    Before before;
};

void PrintTo(const EveryStepCase &k, std::ostream *os) {
    *os << k.unit << " from " << k.runStart << " at " << k.start << ", " << k.ulps << " ulps";
}

// The master's step from t, with a restore before it.
void restoreThenStep(LoadedUnit &u, Before before, double t, double h) {
    fmi2FMUstate state = savedState(u, before == Before::Image ? Restore::ThroughImage : Restore::InMemory);
    if (before == Before::Rollback) {
        ASSERT_EQ(u.fmi.fmi2DoStep(u.c, t, h, fmi2False), fmi2OK) << u.host.dump();
    }
    ASSERT_EQ(u.fmi.fmi2SetFMUstate(u.c, state), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2FreeFMUstate(u.c, &state), fmi2OK) << u.host.dump();
    ASSERT_EQ(u.fmi.fmi2DoStep(u.c, t, h, fmi2False), fmi2OK) << u.host.dump();
}

// The run from its start to where the master begins, in one step. Vantrel
// has long come to rest there: the heat flow into its heat capacitor,
// raised a hundredfold, moves its temperatures again.
void reachStart(LoadedUnit &u, const EveryStepCase &k) {
    startAt(u, k.runStart);
    if (k.start == k.runStart) return;
    ASSERT_EQ(u.fmi.fmi2DoStep(u.c, k.runStart, k.start - k.runStart, fmi2False), fmi2OK) << u.host.dump();
    const fmi2ValueReference heatFlow = vantrel::heatFlow_Q_flow;
    const double raised = 1000;
    ASSERT_EQ(u.fmi.fmi2SetReal(u.c, &heatFlow, 1, &raised), fmi2OK) << u.host.dump();
}

class RestoreBeforeEveryStep : public ::testing::TestWithParam<EveryStepCase> {};

TEST_P(RestoreBeforeEveryStep, DropsNothing) {
    const EveryStepCase &k = GetParam();
    const double h = k.ulps * (std::nextafter(k.start, HUGE_VAL) - k.start);
    const double end = k.start + k.interval;
    LoadedUnit plain(k.unit, fmi2CoSimulation, fmi2False);
    reachStart(plain, k);
    if (HasFatalFailure()) return;
    const std::vector<fmi2ValueReference> states = statesOf(plain);
    const std::vector<double> initial = plain.get(states);
    LoadedUnit receiver(k.unit, fmi2CoSimulation, fmi2False);
    if (!std::isnan(k.receiverStart)) {
        startAt(receiver, k.receiverStart);
        fmi2FMUstate state = savedState(plain, Restore::ThroughImage);
        const Bytes image = serializeState(plain.fmi, plain.c, state);
        ASSERT_EQ(plain.fmi.fmi2FreeFMUstate(plain.c, &state), fmi2OK);
        restoreImage(receiver.fmi, receiver.c, image, &receiver.host);
        if (HasFatalFailure()) return;
    } else {
        reachStart(receiver, k);
    }
    ASSERT_EQ(receiver.get(states), initial);
    for (double t = k.start; t < end;) {
        const double step = std::fmin(h, end - t);
        ASSERT_EQ(plain.fmi.fmi2DoStep(plain.c, t, step, fmi2False), fmi2OK) << plain.host.dump();
        restoreThenStep(receiver, k.before, t, step);
        if (HasFatalFailure()) return;
        t += step;
    }
    expectEndsAlike(initial, plain.get(states), receiver.get(states), 1e-2, 2);
}

std::string everyStepName(const ::testing::TestParamInfo<EveryStepCase> &info) {
    const EveryStepCase &k = info.param;
    const char *befores[] = {"GetAndSet", "Rollback", "Image"};
    return std::string(k.unit) + (std::isnan(k.receiverStart) ? "_FarFromItsStart_" : "_IntoAnInstanceFromZero_") +
           std::to_string(static_cast<int>(k.ulps)) + "Ulps_" + befores[static_cast<int>(k.before)];
}

INSTANTIATE_TEST_SUITE_P(
    FarFromTheRunsStart, RestoreBeforeEveryStep,
    ::testing::Values(EveryStepCase{"Vantrel", 0, 3e8, NAN, 1e-3, 4, Before::GetAndSet},
                      EveryStepCase{"Vantrel", 0, 3e8, NAN, 1e-3, 4, Before::Rollback},
                      EveryStepCase{"Vantrel", 0, 3e8, NAN, 2e-4, 4, Before::Image},
                      EveryStepCase{"Vantrel", 3e8, 3e8, 0, 1e-3, 1, Before::Rollback},
                      EveryStepCase{"Korbisan2", 3e8, 3e8, 0, 5e-5, 1, Before::GetAndSet}),
    everyStepName);

// A state saved after a step of a few ulps and restored into a new instance
// goes on as the saving instance does: the states it carries are those of
// its time.
TEST(RestoredAfterAFewUlps, GoesOnAsTheSavingInstance) {
    const double start = 1.7e9, ulp = std::nextafter(start, HUGE_VAL) - start;
    LoadedUnit saving("Vantrel", fmi2CoSimulation, fmi2False);
    startAt(saving, start);
    const std::vector<fmi2ValueReference> states = statesOf(saving);
    const std::vector<double> initial = saving.get(states);
    ASSERT_EQ(saving.fmi.fmi2DoStep(saving.c, start, 6 * ulp, fmi2False), fmi2OK) << saving.host.dump();
    const double t = start + 6 * ulp;
    fmi2FMUstate state = savedState(saving, Restore::ThroughImage);
    ASSERT_EQ(saving.fmi.fmi2DoStep(saving.c, t, 0.01, fmi2False), fmi2OK) << saving.host.dump();
    const std::vector<double> expected = saving.get(states);

    LoadedUnit restored("Vantrel", fmi2CoSimulation, fmi2False);
    startAt(restored, start);
    const Bytes image = serializeState(saving.fmi, saving.c, state);
    ASSERT_EQ(saving.fmi.fmi2FreeFMUstate(saving.c, &state), fmi2OK);
    restoreImage(restored.fmi, restored.c, image, &restored.host);
    if (HasFatalFailure()) return;
    ASSERT_EQ(restored.fmi.fmi2DoStep(restored.c, t, 0.01, fmi2False), fmi2OK) << restored.host.dump();
    const std::vector<double> reached = restored.get(states);

    // The two differ by CVODE's restart alone: within ten times its
    // tolerance of the states, far below what a left-out interval of 6 ulps
    // moves them.
    for (size_t i = 0; i < states.size(); ++i) {
        const double change = std::fabs(expected[i] - initial[i]);
        ASSERT_GT(change, 1e-4 * std::fabs(expected[i])) << "state " << i << " hardly moves";
        EXPECT_NEAR(reached[i], expected[i], 10 * kFarTolerance * std::fabs(expected[i])) << "state " << i;
    }
}

} // namespace
