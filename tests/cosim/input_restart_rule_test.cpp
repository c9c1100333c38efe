// The rule by which CVODE goes on without a restart after inputs set between
// steps, each of its conditions deciding alone: an input moved by more than
// the relative tolerance restarts CVODE at once, however little the
// derivatives read it; a smaller move restarts it where the derivatives' jump
// over a step is not negligible; and the evaluation that the smaller move
// costs leaves nothing behind when CVODE restarts after it. The test model
// is linked statically: der(x0) = rate + inputRate * u.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cosim/cosim_step.h"
#include "cosim/cvode_integrator.h"
#include "host_callbacks.h"
#include "test_model.h"

namespace {

// The FMI layer carries weak stand-ins for the stepping code; referring to a
// function that only the stepping code defines links the real one in.
[[maybe_unused]] CallStatus (*const linkStepping)(FmuInstance *, int) = fmiDoStep;

constexpr double kTolerance = 1e-6;

// A Co-Simulation instance of the test model at tolerance 1e-6, the input
// read by der(x0) with inputRate and delayed by 0.25 s into an auxiliary.
class InputRun {
public:
    explicit InputRun(double inputRate) {
        c = static_cast<FmuInstance *>(
            fmi2Instantiate("rule", fmi2CoSimulation, "{test-model-A}", nullptr, host.callbacks(), 0, 1));
        if (!c) return;
        ok = fmi2SetupExperiment(c, 1, kTolerance, 0.0, 0, 0.0) == fmi2OK && set(TM_VR_DP(TM_INPUT_RATE), inputRate) &&
             set(TM_VR_DP(TM_DELAY_TIME), 0.25) && fmi2EnterInitializationMode(c) == fmi2OK &&
             fmi2ExitInitializationMode(c) == fmi2OK && c->integrator != nullptr;
    }
    ~InputRun() {
        if (c) fmi2FreeInstance(c);
    }
    bool set(fmi2ValueReference vr, double value) { return fmi2SetReal(c, &vr, 1, &value) == fmi2OK; }
    bool step(double h) { return fmi2DoStep(c, c->time, h, 1) == fmi2OK; }

    FmiHost host;
    FmuInstance *c = nullptr;
    bool ok = false;
};

// One move of the input between two steps of 0.1 s, from a value the
// previous steps integrated.
struct MoveCase {
    const char *name;
    double inputRate;   // how much der(x0) reads the input
    double from, to;    // the input the step before integrated, and the new one
    bool goesOn;        // CVODE goes on with its history (else: one restart)
};

void PrintTo(const MoveCase &c, std::ostream *out) { *out << c.name; }

class InputRestartRule : public ::testing::TestWithParam<MoveCase> {};

TEST_P(InputRestartRule, EachConditionDecidesAlone) {
    const MoveCase &e = GetParam();
    InputRun run(e.inputRate);
    ASSERT_TRUE(run.ok) << run.host.dump();
    ASSERT_TRUE(run.set(TM_VR_U(0), e.from));
    // Well past 0.25 s, where the set's jump from the start value reaches
    // the delayed auxiliary and CVODE starts again: an update right after a
    // restart restarts again.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(run.step(0.1)) << run.host.dump();
    const IntegratorRecord *r = run.c->integrator;
    const int32_t restarts = r->restarts, wentOn = r->updatesWithoutRestart;
    const double x0 = run.c->X[0];
    ASSERT_TRUE(run.set(TM_VR_U(0), e.to));
    ASSERT_TRUE(run.step(0.1)) << run.host.dump();
    EXPECT_EQ(r->restarts - restarts, e.goesOn ? 0 : 1);
    EXPECT_EQ(r->updatesWithoutRestart - wentOn, e.goesOn ? 1 : 0);
    // Either way the step integrates the new input.
    EXPECT_NEAR(run.c->X[0] - x0, 0.1 * (run.c->DP[TM_RATE] + e.inputRate * e.to), 1e-9 * std::fmax(1.0, std::fabs(x0)));
}

INSTANTIATE_TEST_SUITE_P(
    Moves, InputRestartRule,
    ::testing::Values(
        // Within the tolerance and unread: nothing CVODE integrates moved.
        MoveCase{"unreadTenthOfTheTolerance", 0.0, 0.0, 1e-7, true},
        // Beyond the tolerance: a restart, though the derivatives do not
        // read the input at all and would not have moved.
        MoveCase{"unreadTenTolerances", 0.0, 0.0, 1e-5, false},
        // The tolerance is relative to the input's size, and absolute below
        // 1: ten tolerances' move is within it at 1000, a tenth of one at
        // 0.001.
        MoveCase{"unreadRelativeToALargeInput", 0.0, 1000.0, 1000.0 + 1e-5, true},
        MoveCase{"unreadAbsoluteBelowOne", 0.0, 1e-3, 1e-3 + 1e-7, true},
        // Within the tolerance, but der(x0) multiplies it by 1e4: its jump
        // over a step is a thousand times CVODE's error weight.
        MoveCase{"readTenthOfTheTolerance", 1e4, 0.0, 1e-7, false},
        // Within the tolerance and read weakly: the jump stays far below
        // what a step of CVODE notices.
        MoveCase{"readWeaklyTenthOfTheTolerance", 1e-3, 0.0, 1e-7, true}),
    [](const auto &info) { return std::string(info.param.name); });

// What a run records: the states and the delayed input after each step, and
// the restarts and the updates without one.
struct Trajectory {
    std::vector<double> states, delayed;
    int32_t restarts = -1, wentOn = -1;
};

// Twenty steps of 0.1 s, the input set before each to 0 and `scale` times
// 2^-23 in turn; der(x0) reads it with inputRate.
Trajectory runWithMoves(double inputRate, double scale) {
    Trajectory t;
    InputRun run(inputRate);
    EXPECT_TRUE(run.ok) << run.host.dump();
    if (!run.ok) return t;
    for (int k = 0; k < 20; ++k) {
        EXPECT_TRUE(run.set(TM_VR_U(0), scale * std::ldexp(k % 2, -23)));
        EXPECT_TRUE(run.step(0.1)) << "step " << k << "\n" << run.host.dump();
        t.states.insert(t.states.end(), run.c->X, run.c->X + TM_NX);
        t.delayed.push_back(run.c->W[TM_W_DELAYED] / scale);
    }
    t.restarts = run.c->integrator->restarts;
    t.wentOn = run.c->integrator->updatesWithoutRestart;
    return t;
}

// Two runs whose derivatives are the same to the bit: in one the input
// moves by about 1.2e-7 per step (within the tolerance) and der(x0) reads it
// with 2^13; in the other it moves 2^10 times as far (beyond the tolerance)
// and is read with 2^3. The first run's moves pass to the evaluation with
// the old input, whose derivatives' jump then asks for the restart; the
// second's restart at once. The states and the delayed input (scaled back)
// are equal to the bit: the evaluation left nothing in the model, the delay
// line or CVODE.
TEST(InputRestartRule, EvaluationBeforeARestartLeavesNoTrace) {
    const Trajectory evaluated = runWithMoves(std::ldexp(1.0, 13), 1.0),
                     atOnce = runWithMoves(std::ldexp(1.0, 3), std::ldexp(1.0, 10));
    ASSERT_FALSE(::testing::Test::HasFailure());
    EXPECT_EQ(evaluated.wentOn, 0);
    EXPECT_EQ(atOnce.wentOn, 0);
    EXPECT_EQ(evaluated.restarts, atOnce.restarts);
    ASSERT_EQ(evaluated.states.size(), atOnce.states.size());
    EXPECT_EQ(std::memcmp(evaluated.states.data(), atOnce.states.data(), sizeof(double) * evaluated.states.size()), 0);
    for (size_t i = 0; i < evaluated.states.size(); ++i)
        EXPECT_EQ(evaluated.states[i], atOnce.states[i]) << "value " << i;
    ASSERT_EQ(evaluated.delayed.size(), atOnce.delayed.size());
    for (size_t i = 0; i < evaluated.delayed.size(); ++i)
        EXPECT_EQ(evaluated.delayed[i], atOnce.delayed[i]) << "step " << i;
}

// The delayed input's jumps: CVODE stops where one beyond its tolerance
// arrives, one delay (0.25 s) after the step that made it, and starts again
// there (counted as a time event), as it does for the first set from the
// start value; jumps within the tolerance, an input moved by a tenth of it
// before every step, it steps across, as it does for the moves themselves.
TEST(InputRestartRule, DelayedJumpsStopCvodeBeyondTheToleranceOnly) {
    struct Moves {
        double by;       // the move of 1000 before every other step
        bool stops;      // CVODE stops at each delayed move
    };
    for (const Moves m : {Moves{1e-4, false}, Moves{1.0, true}}) {
        InputRun run(0.0);
        ASSERT_TRUE(run.ok) << run.host.dump();
        ASSERT_TRUE(run.set(TM_VR_U(0), 1000.0));
        for (int k = 0; k < 5; ++k) ASSERT_TRUE(run.step(0.1)) << run.host.dump();
        const IntegratorRecord *r = run.c->integrator;
        EXPECT_EQ(r->events[EVENT_TIME], 1) << "the first set's jump, at 0.25 s";
        for (int k = 0; k < 10; ++k) {
            ASSERT_TRUE(run.set(TM_VR_U(0), 1000.0 + m.by * (k % 2)));
            ASSERT_TRUE(run.step(0.1)) << run.host.dump();
        }
        // The moves at 0.5 .. 1.4 s arrive at 0.75 .. 1.5 s.
        EXPECT_EQ(r->events[EVENT_TIME], m.stops ? 1 + 7 : 1) << "moves of " << m.by;
    }
}

} // namespace
