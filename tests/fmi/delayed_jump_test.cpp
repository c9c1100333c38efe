// A delayed signal that jumps at an event stays a jump: the test unit's
// W[TM_W_DELAYED] = delay(u, T) after the host changes u at t0 is the old value
// up to t0 + T and the new one after it, with no value in between, in Model
// Exchange (event mode) and in Co-Simulation (u set between steps while CVODE
// has integrated past the communication point).
//
// Likewise at the model's own events in Model Exchange, whatever the host
// evaluated at the event point before it entered event mode; the unit
// announces the delayed jump as a time event.
#include "fmi_fixture.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr double kDelay = 10.0;
constexpr double kJumpAt = 5.0;
constexpr double kBefore = 0.0, kAfter = 1.0;

using DelayedJump = UnitTest;

void setInput(FmiUnit &unit, fmi2Component c, double value) {
    fmi2ValueReference vr = TM_VR_U(0);
    ASSERT_EQ(unit.fmi2SetReal(c, &vr, 1, &value), fmi2OK);
}

// The delayed value expected at time t.
double expectedAt(double t) { return t <= kJumpAt + kDelay ? kBefore : kAfter; }

struct CoSimulationCase {
    const char *name;
    bool readAfterSet;   // the host reads the delayed value after setting u, before the next step
};

class DelayedJumpCoSimulation : public UnitTest, public ::testing::WithParamInterface<CoSimulationCase> {};

TEST_P(DelayedJumpCoSimulation, StepOfTheInputIsDelayedAsAStep) {
    instantiate(fmi2CoSimulation, 0);
    ASSERT_EQ(unit.fmi2SetupExperiment(c, 1, 1e-6, 0.0, 0, 0.0), fmi2OK);
    ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK);
    setParameter(TM_DELAY_TIME, kDelay);
    setInput(unit, c, kBefore);
    ASSERT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();

    // One long step to the jump: CVODE's last steps lie well before and
    // beyond it.
    ASSERT_EQ(unit.fmi2DoStep(c, 0.0, kJumpAt, 1), fmi2OK) << host.dump();
    setInput(unit, c, kAfter);
    if (GetParam().readAfterSet) {
        EXPECT_EQ(getReal(TM_VR_W(TM_W_DELAYED)), kBefore);
    }
    const double h = 0.25;
    for (double t = kJumpAt; t < 25.0; t += h) {
        ASSERT_EQ(unit.fmi2DoStep(c, t, h, 1), fmi2OK) << host.dump();
        const double now = t + h;
        EXPECT_EQ(getReal(TM_VR_W(TM_W_DELAYED)), expectedAt(now)) << "t = " << now;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DelayedJumpCoSimulation,
                         ::testing::Values(CoSimulationCase{"input_set_then_step", false},
                                           CoSimulationCase{"input_set_read_then_step", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A Model Exchange host of the test unit with the delay time set.
class DelayedJumpHost : public UnitTest {
protected:
    // Through initialisation into continuous-time mode, with `parameter`
    // (if any) set to `value`; `info` is what the event iteration ended with.
    void startModelExchange(fmi2EventInfo &info, int parameter = -1, double value = 0) {
        instantiate(fmi2ModelExchange, 0);
        ASSERT_EQ(unit.fmi2SetupExperiment(c, 0, 0, 0, 0, 0), fmi2OK);
        ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK);
        setParameter(TM_DELAY_TIME, kDelay);
        if (parameter >= 0) setParameter(parameter, value);
        setInput(unit, c, kBefore);
        ASSERT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
        info = fmi2EventInfo{};
        do {
            ASSERT_EQ(unit.fmi2NewDiscreteStates(c, &info), fmi2OK);
        } while (info.newDiscreteStatesNeeded);
        ASSERT_EQ(unit.fmi2EnterContinuousTimeMode(c), fmi2OK);
    }
    // In event mode the host switches u, then goes back to continuous time.
    void switchInputAtEvent(fmi2EventInfo &info) {
        ASSERT_EQ(unit.fmi2EnterEventMode(c), fmi2OK) << host.dump();
        setInput(unit, c, kAfter);
        do {
            ASSERT_EQ(unit.fmi2NewDiscreteStates(c, &info), fmi2OK) << host.dump();
        } while (info.newDiscreteStatesNeeded);
        ASSERT_EQ(unit.fmi2EnterContinuousTimeMode(c), fmi2OK);
    }
};

struct ModelExchangeCase {
    const char *name;
    bool trialPast;   // the host evaluated a trial point past the event before going back to it
};

class DelayedJumpModelExchange : public DelayedJumpHost, public ::testing::WithParamInterface<ModelExchangeCase> {};

// Explicit Euler with a fixed step; the host changes u in event mode at t0.
TEST_P(DelayedJumpModelExchange, StepOfTheInputIsDelayedAsAStep) {
    fmi2EventInfo info{};
    startModelExchange(info);
    ASSERT_FALSE(HasFatalFailure());

    const double h = 0.3;
    double x[TM_NX], f[TM_NX], z[2 * TM_NRELATIONS];
    ASSERT_EQ(unit.fmi2GetContinuousStates(c, x, TM_NX), fmi2OK);
    double t = 0;
    bool jumped = false;
    while (t < 25.0) {
        ASSERT_EQ(unit.fmi2GetDerivatives(c, f, TM_NX), fmi2OK);
        double tNext = t + h;
        if (!jumped && tNext >= kJumpAt) {
            if (GetParam().trialPast) {
                // A trial step past the event, then back to it.
                ASSERT_EQ(unit.fmi2SetTime(c, kJumpAt + 0.2), fmi2OK);
                ASSERT_EQ(unit.fmi2GetEventIndicators(c, z, 2 * TM_NRELATIONS), fmi2OK);
            }
            tNext = kJumpAt;
        }
        for (int i = 0; i < TM_NX; ++i) x[i] += (tNext - t) * f[i];
        t = tNext;
        ASSERT_EQ(unit.fmi2SetTime(c, t), fmi2OK);
        ASSERT_EQ(unit.fmi2SetContinuousStates(c, x, TM_NX), fmi2OK);
        ASSERT_EQ(unit.fmi2GetEventIndicators(c, z, 2 * TM_NRELATIONS), fmi2OK);
        fmi2Boolean enter = 0, terminate = 0;
        ASSERT_EQ(unit.fmi2CompletedIntegratorStep(c, 1, &enter, &terminate), fmi2OK);
        if (!jumped && t == kJumpAt) {
            jumped = true;
            switchInputAtEvent(info);
            ASSERT_FALSE(HasFatalFailure());
        }
        EXPECT_EQ(getReal(TM_VR_W(TM_W_DELAYED)), expectedAt(t)) << "t = " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DelayedJumpModelExchange,
                         ::testing::Values(ModelExchangeCase{"event_at_a_step_end", false},
                                           ModelExchangeCase{"trial_point_past_the_event", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// What a host evaluates at the point of an event (the end of the step that
// reached a time event, the root it located) before fmi2EnterEventMode.
enum class ReadAtEvent { Nothing, Indicators, Derivatives };

struct ModelEventCase {
    const char *name;
    bool timeEvent;   // the model's time event; else the state event of x0 crossing its level
    ReadAtEvent read;
};

void PrintTo(const ModelEventCase &k, std::ostream *os) { *os << k.name; }

class DelayedJumpAtModelEvent : public DelayedJumpHost, public ::testing::WithParamInterface<ModelEventCase> {};

// Explicit Euler with a fixed step that stops at the time events the unit
// announces, or locates the crossing of x0 (= t) between two step ends from
// the indicators and goes back to it. At the event the host switches u, as
// another unit's output that changes there would; the unit then announces
// the delayed jump as its next time event, which the host takes too.
TEST_P(DelayedJumpAtModelEvent, StepOfTheInputIsDelayedAsAStep) {
    const ModelEventCase &k = GetParam();
    fmi2EventInfo info{};
    startModelExchange(info, k.timeEvent ? TM_TIME_EVENT_AT : TM_CROSSING_LEVEL, kJumpAt);
    ASSERT_FALSE(HasFatalFailure());
    if (k.timeEvent) {
        ASSERT_TRUE(info.nextEventTimeDefined && info.nextEventTime == kJumpAt);
    }

    const double h = 0.3;
    double x[TM_NX], f[TM_NX], z[2 * TM_NRELATIONS], xNext[TM_NX];
    ASSERT_EQ(unit.fmi2GetContinuousStates(c, x, TM_NX), fmi2OK);
    ASSERT_EQ(unit.fmi2GetEventIndicators(c, z, 2 * TM_NRELATIONS), fmi2OK);
    double zBefore = z[0];
    auto moveTo = [&](double from, double to) {
        for (int i = 0; i < TM_NX; ++i) xNext[i] = x[i] + (to - from) * f[i];
        ASSERT_EQ(unit.fmi2SetTime(c, to), fmi2OK);
        ASSERT_EQ(unit.fmi2SetContinuousStates(c, xNext, TM_NX), fmi2OK);
    };
    auto read = [&] {
        if (k.read == ReadAtEvent::Indicators) {
            ASSERT_EQ(unit.fmi2GetEventIndicators(c, z, 2 * TM_NRELATIONS), fmi2OK);
        } else if (k.read == ReadAtEvent::Derivatives) {
            ASSERT_EQ(unit.fmi2GetDerivatives(c, f, TM_NX), fmi2OK);
        }
    };
    double t = 0;
    double eventAt = -1, announced = -1, delayedAt = -1;
    while (t < 25.0) {
        ASSERT_EQ(unit.fmi2GetDerivatives(c, f, TM_NX), fmi2OK);
        double tNext = t + h;
        bool event = false;
        if (info.nextEventTimeDefined && tNext >= info.nextEventTime) {
            tNext = info.nextEventTime;
            event = true;
        }
        moveTo(t, tNext);
        if (k.timeEvent) {
            read();
        } else {
            ASSERT_EQ(unit.fmi2GetEventIndicators(c, z, 2 * TM_NRELATIONS), fmi2OK);
            if ((zBefore < 0) != (z[0] < 0)) {
                // Just past the crossing, as a root finder ends.
                tNext = t + (tNext - t) * zBefore / (zBefore - z[0]) + 1e-9;
                moveTo(t, tNext);
                read();
                event = true;
            }
        }
        fmi2Boolean enter = 0, terminate = 0;
        ASSERT_EQ(unit.fmi2CompletedIntegratorStep(c, 1, &enter, &terminate), fmi2OK);
        if (event && eventAt < 0) {
            eventAt = tNext;
            switchInputAtEvent(info);
            ASSERT_FALSE(HasFatalFailure());
            // The delayed jump is the next time event: the last time at
            // which the delay still reads the value before the event.
            ASSERT_TRUE(info.nextEventTimeDefined);
            announced = info.nextEventTime;
            EXPECT_LE(announced - kDelay, eventAt);
            EXPECT_GT(std::nextafter(announced, HUGE_VAL) - kDelay, eventAt);
        } else if (event) {
            ASSERT_LT(delayedAt, 0) << "a third event at t = " << tNext;
            delayedAt = tNext;
            ASSERT_EQ(unit.fmi2EnterEventMode(c), fmi2OK) << host.dump();
            do ASSERT_EQ(unit.fmi2NewDiscreteStates(c, &info), fmi2OK) << host.dump();
            while (info.newDiscreteStatesNeeded);
            ASSERT_EQ(unit.fmi2EnterContinuousTimeMode(c), fmi2OK);
            EXPECT_FALSE(info.nextEventTimeDefined) << info.nextEventTime;
        }
        if (event) {
            ASSERT_EQ(unit.fmi2GetEventIndicators(c, z, 2 * TM_NRELATIONS), fmi2OK);
        }
        zBefore = z[0];
        t = tNext;
        std::copy(xNext, xNext + TM_NX, x);
        // The delay reads at t - T: past the event, the value after it.
        const double expected = eventAt >= 0 && t - kDelay > eventAt ? kAfter : kBefore;
        EXPECT_EQ(getReal(TM_VR_W(TM_W_DELAYED)), expected) << "t = " << t << ", event at " << eventAt;
    }
    EXPECT_NEAR(eventAt, kJumpAt, 1e-6);
    EXPECT_EQ(delayedAt, announced);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelayedJumpAtModelEvent,
    ::testing::Values(ModelEventCase{"time_event_nothing_read", true, ReadAtEvent::Nothing},
                      ModelEventCase{"time_event_indicators_read", true, ReadAtEvent::Indicators},
                      ModelEventCase{"time_event_derivatives_read", true, ReadAtEvent::Derivatives},
                      ModelEventCase{"state_event_nothing_read", false, ReadAtEvent::Nothing},
                      ModelEventCase{"state_event_indicators_read", false, ReadAtEvent::Indicators},
                      ModelEventCase{"state_event_derivatives_read", false, ReadAtEvent::Derivatives}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
