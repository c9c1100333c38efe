// Co-Simulation steps below the resolution of CVODE's clock, which counts
// from the run's start, (|t - start| + 1) 2^-50: a few units in the last
// place far from the start, steps of 1e-16 s near it. One such step is an
// event update only, but many of them are integrated all the same. A run
// that starts far from 0 integrates each step, of one ulp too. The test unit's x0 grows at rate 1, so it must follow the time
// elapsed since the start; a crossing that CVODE finds in the interval such
// steps left behind the instance's time does not take the time back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "linsol/first_step.h"
#include "test_unit_fixture.h"

namespace {

// 2^28 s (8.5 years): the doubles there are 2^-24 s (6e-8 s) apart, and the
// resolution of time is four of those.
constexpr double kFar = 268435456.0;
constexpr double kUlpFar = 0x1p-24;

// The resolution of time at t: what steps below it may leave for later.
double resolution(double t) { return timeResolution(t); }

class StepsBelowResolution : public TestUnitFixture<> {
protected:
    void start(double startTime, std::initializer_list<std::pair<int, double>> parameters) {
        c = api.fmi2Instantiate("unit", fmi2CoSimulation, "{test-model-A}", nullptr, host.callbacks(), 0, 1);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(api.fmi2SetupExperiment(c, 1, 1e-6, startTime, 0, 0.0), fmi2OK);
        ASSERT_EQ(api.fmi2EnterInitializationMode(c), fmi2OK);
        for (auto [index, value] : parameters) set(TM_VR_DP(index), value);
        ASSERT_EQ(api.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
    }
    // One step of h from the unit's time: fmi2OK, ending at the host's point.
    void step(double h) {
        const double t = time();
        ASSERT_EQ(api.fmi2DoStep(c, t, h, fmi2True), fmi2OK) << host.dump();
        ASSERT_EQ(time(), t + h);
    }
};

struct TinyCase {
    const char *name;
    double runStart;       // the run's start, from which one step reaches `start`
    double start;
    double h;              // each step, a few ulps of the time at most
    int steps;
    double memoryChange;   // non-zero: every event update changes something, so CVODE restarts in each step
    double inputStep;      // the input set before each step moves by this (the derivatives do not read it)
    double accuracy;       // of x0 against the time elapsed, relative
};

class TinySteps : public StepsBelowResolution, public ::testing::WithParamInterface<TinyCase> {};

TEST_P(TinySteps, AddUpToTheTimeTheyCover) {
    const TinyCase &k = GetParam();
    start(k.runStart, {{TM_MEMORY_CHANGE, k.memoryChange}});
    if (k.start != k.runStart) step(k.start - k.runStart);
    const double x0 = get(TM_VR_X(0)), x1 = get(TM_VR_X(1));
    for (int i = 0; i < k.steps; ++i) {
        if (k.inputStep != 0) set(TM_VR_U(0), i * k.inputStep);
        step(k.h);
        if (HasFatalFailure()) return;
    }
    const double elapsed = time() - k.start;
    ASSERT_NEAR(elapsed, k.steps * k.h, 1e-6 * elapsed);
    // What is left for later is below the resolution of CVODE's clock, which
    // counts from the run's start. Far from that start (only there) the
    // steps are below it: they add up, and CVODE's steps over what they
    // left are a few ulps, which its clock rounds: after a restart in every
    // step that leaves a per cent.
    const double bound = k.accuracy * elapsed + resolution(time() - k.runStart);
    EXPECT_NEAR(get(TM_VR_X(0)) - x0, elapsed, bound);
    // x1 decays from 1 from the run's start on (it is 0 far from it): near 1
    // each integration may round it by a few ulps, and CVODE keeps it within
    // its tolerance (1e-6) of 1, not of the time elapsed.
    EXPECT_NEAR(get(TM_VR_X(1)), x1 * std::exp(-elapsed),
                bound + 16 * std::numeric_limits<double>::epsilon() + (k.start == k.runStart ? 1e-6 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TinySteps,
    ::testing::Values(TinyCase{"NearZero", 0, 0, 1e-16, 1000, 0, 0, 2e-3},
                      TinyCase{"NearZeroRestartingEachStep", 0, 0, 1e-16, 1000, 1, 0, 2e-3},
                      TinyCase{"NearZeroInputMovingLittle", 0, 0, 1e-16, 1000, 0, 1e-9, 2e-3},
                      TinyCase{"NearZeroInputMovingMuch", 0, 0, 1e-16, 1000, 0, 1, 2e-3},
                      // A run that starts far from 0: every step is one CVODE
                      // integrates on its clock, a restart in each as well.
                      TinyCase{"FarOneUlp", kFar, kFar, kUlpFar, 3000, 0, 0, 1e-6},
                      TinyCase{"FarThreeUlps", kFar, kFar, 3 * kUlpFar, 1000, 0, 0, 1e-6},
                      TinyCase{"FarOneUlpInputMovingLittle", kFar, kFar, kUlpFar, 3000, 0, 1e-9, 1e-6},
                      TinyCase{"FarOneUlpRestartingEachStep", kFar, kFar, kUlpFar, 3000, 1, 0, 1e-6},
                      TinyCase{"FarFourUlpsRestartingEachStep", kFar, kFar, 4 * kUlpFar, 750, 1, 0, 1e-6},
                      // A run from 0 that has come far: steps below the
                      // resolution of its clock add up.
                      TinyCase{"FarFromTheStartOneUlp", 0, kFar, kUlpFar, 3000, 0, 0, 1e-3},
                      TinyCase{"FarFromTheStartThreeUlps", 0, kFar, 3 * kUlpFar, 1000, 0, 0, 1e-3},
                      TinyCase{"FarFromTheStartOneUlpRestartingEachStep", 0, kFar, kUlpFar, 3000, 1, 0, 0.03}),
    [](const auto &info) { return std::string(info.param.name); });

// Far from the run's start, one step of an ulp is an event update only: the
// states stay as they were and the next step integrates from them, over the
// whole interval.
TEST_F(StepsBelowResolution, OneIsAnEventUpdateAndTheNextStepIntegratesItsInterval) {
    start(0, {});
    step(kFar);
    const double x0 = get(TM_VR_X(0)), x1 = get(TM_VR_X(1));
    ASSERT_NEAR(x0, kFar, 1e-6 * kFar);
    step(kUlpFar);
    EXPECT_EQ(get(TM_VR_X(0)), x0);
    EXPECT_EQ(get(TM_VR_X(1)), x1);
    step(0.5 - kUlpFar);
    EXPECT_EQ(time(), kFar + 0.5);
    EXPECT_NEAR(get(TM_VR_X(0)) - x0, 0.5, 1e-6);
    EXPECT_EQ(eventCount("Number of explicit event updates"), 1);
}

// A run that starts far from 0 integrates every step a host names, one ulp
// too: CVODE's clock counts from the start. A master that saves the state
// before each step, steps, restores it and steps again (in memory or through
// the image) ends where it ends without the restores.
TEST_F(StepsBelowResolution, FromAStartFarFromZeroEachUlpIsIntegrated) {
    for (int restore = 0; restore < 3; ++restore) {
        start(kFar, {});
        step(kUlpFar);
        EXPECT_NEAR(get(TM_VR_X(0)), kUlpFar, 1e-6 * kUlpFar) << "restore " << restore;
        EXPECT_NEAR(get(TM_VR_X(1)), std::exp(-kUlpFar), 1e-12) << "restore " << restore;
        for (int i = 0; i < 200; ++i) {
            fmi2FMUstate state = nullptr;
            ASSERT_EQ(api.fmi2GetFMUstate(c, &state), fmi2OK);
            const double t = time();
            step(kUlpFar);
            if (restore == 1) {
                ASSERT_EQ(api.fmi2SetFMUstate(c, state), fmi2OK) << host.dump();
            } else if (restore == 2) {
                size_t size = 0;
                ASSERT_EQ(api.fmi2SerializedFMUstateSize(c, state, &size), fmi2OK);
                std::vector<fmi2Byte> image(size);
                ASSERT_EQ(api.fmi2SerializeFMUstate(c, state, image.data(), size), fmi2OK);
                fmi2FMUstate fromImage = nullptr;
                ASSERT_EQ(api.fmi2DeSerializeFMUstate(c, image.data(), size, &fromImage), fmi2OK) << host.dump();
                ASSERT_EQ(api.fmi2SetFMUstate(c, fromImage), fmi2OK) << host.dump();
                api.fmi2FreeFMUstate(c, &fromImage);
            }
            api.fmi2FreeFMUstate(c, &state);
            if (restore != 0) {
                ASSERT_EQ(time(), t);
                step(kUlpFar);
            }
        }
        const double elapsed = time() - kFar;
        EXPECT_NEAR(get(TM_VR_X(0)), elapsed, 1e-6 * elapsed) << "restore " << restore;
        EXPECT_NEAR(get(TM_VR_X(1)), std::exp(-elapsed), 1e-9) << "restore " << restore;
        api.fmi2FreeInstance(c);
        c = nullptr;
    }
}

// A run from 0 that has come far, where a step of an ulp is below the
// resolution of its clock, restored before every step (saved and set at
// once, saved before the step and set after it to repeat it, or set from its
// image): each restore starts CVODE's clock at the restored time, so every
// step is integrated and nothing is dropped however often a state is
// restored. x0 grows at the rate of the input, 0 up to there and 1 from
// there on, so that its own doubles resolve what each step adds.
TEST_F(StepsBelowResolution, FarFromTheStartARestoreBeforeEveryStepDropsNothing) {
    for (int restore = 0; restore < 3; ++restore) {
        start(0, {{TM_RATE, 0}, {TM_INPUT_RATE, 1}});
        step(kFar);
        set(TM_VR_U(0), 1);
        const double x0 = get(TM_VR_X(0)), t0 = time();
        ASSERT_EQ(x0, 0);
        for (int i = 0; i < 300; ++i) {
            fmi2FMUstate state = nullptr;
            ASSERT_EQ(api.fmi2GetFMUstate(c, &state), fmi2OK);
            const double t = time();
            if (restore == 1) step(kUlpFar);
            if (restore == 2) {
                size_t size = 0;
                ASSERT_EQ(api.fmi2SerializedFMUstateSize(c, state, &size), fmi2OK);
                std::vector<fmi2Byte> image(size);
                ASSERT_EQ(api.fmi2SerializeFMUstate(c, state, image.data(), size), fmi2OK);
                api.fmi2FreeFMUstate(c, &state);
                ASSERT_EQ(api.fmi2DeSerializeFMUstate(c, image.data(), size, &state), fmi2OK) << host.dump();
            }
            ASSERT_EQ(api.fmi2SetFMUstate(c, state), fmi2OK) << host.dump();
            api.fmi2FreeFMUstate(c, &state);
            ASSERT_EQ(time(), t);
            step(kUlpFar);
        }
        const double elapsed = time() - t0;
        EXPECT_NEAR(get(TM_VR_X(0)) - x0, elapsed, 1e-6 * elapsed) << "restore " << restore;
        api.fmi2FreeInstance(c);
        c = nullptr;
    }
}

// A time event at 5e-16 s is handled by the event update of the step that
// reaches it, while the states are still those of the start. The step that
// takes the interval beyond the resolution finds the crossing at 2e-16 s,
// behind the instance's time: the event there is updated at the instance's
// time, so the time event stays passed after every step.
TEST_F(StepsBelowResolution, EventsInTheIntervalLeftBehindKeepTheTime) {
    const double h = 1e-16, timeEvent = 5e-16;
    start(0, {{TM_CROSSING_LEVEL, 2e-16}, {TM_TIME_EVENT_AT, timeEvent}});
    for (int i = 0; i < 40; ++i) {
        step(h);
        ASSERT_EQ(get(TM_VR_W(TM_W_TIME_REACHED)), time() >= timeEvent ? 1.0 : 0.0) << "t = " << time();
    }
    EXPECT_NEAR(get(TM_VR_X(0)), time(), resolution(time()));
    EXPECT_EQ(get(TM_VR_W(TM_W_ABOVE)), 1.0);
    EXPECT_EQ(eventCount("Number of state events"), 1);
}

// A state saved between such steps carries the states at the instance's
// time, as a host reads them; restored, from memory or from its image, it
// takes them as that time's and runs on alike, leaving out at most what
// was left for later when it was saved.
TEST_F(StepsBelowResolution, AStateSavedBetweenThemRunsOnAlikeFromMemoryAndImage) {
    const double h = 1e-16;
    start(0, {});
    for (int i = 0; i < 5; ++i) step(h);
    const double saved = time();
    fmi2FMUstate state = nullptr;
    ASSERT_EQ(api.fmi2GetFMUstate(c, &state), fmi2OK);
    size_t size = 0;
    ASSERT_EQ(api.fmi2SerializedFMUstateSize(c, state, &size), fmi2OK);
    std::vector<fmi2Byte> image(size);
    ASSERT_EQ(api.fmi2SerializeFMUstate(c, state, image.data(), size), fmi2OK);
    // The run on, then the run from the state restored each way.
    std::vector<std::vector<double>> runs;
    for (int restore = 0; restore < 3; ++restore) {
        if (restore == 1) {
            ASSERT_EQ(api.fmi2SetFMUstate(c, state), fmi2OK) << host.dump();
        } else if (restore == 2) {
            fmi2FMUstate fromImage = nullptr;
            ASSERT_EQ(api.fmi2DeSerializeFMUstate(c, image.data(), size, &fromImage), fmi2OK) << host.dump();
            ASSERT_EQ(api.fmi2SetFMUstate(c, fromImage), fmi2OK) << host.dump();
            api.fmi2FreeFMUstate(c, &fromImage);
        }
        ASSERT_EQ(time(), saved);
        std::vector<double> values;
        for (int i = 0; i < 40; ++i) {
            step(h);
            values.push_back(get(TM_VR_X(0)));
        }
        EXPECT_NEAR(values.back(), time(), 2 * resolution(time())) << "run " << restore;
        runs.push_back(values);
    }
    EXPECT_EQ(runs[2], runs[1]);
    api.fmi2FreeFMUstate(c, &state);
}

} // namespace
