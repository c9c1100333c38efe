// The times the unit hands to CVODE and takes back from it pass through
// CVODE's clock, which counts from the run's start (or from a restored
// state's time). Each is tested from a start far from 0, where a time left
// on the unit's clock would be off by the start itself, and from 0, where
// the two clocks are one: the stop CVODE is given at the stop time and at
// the next time event, the time a step stops at where the event indicators
// fail, and the restart when input slopes arrive after CVODE stepped past
// the communication point. The test unit's x0 grows at rate 1 + u.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "test_unit_fixture.h"

namespace {

// 2^28 s (8.5 years): the doubles there are 6e-8 s apart.
constexpr double kFar = 268435456.0;

class FarClock : public TestUnitFixture<> {
protected:
    // A run from `startTime`, with a stop time when `stop` is not NaN, and
    // the parameters set in initialisation mode.
    void start(double startTime, double stop, std::initializer_list<std::pair<int, double>> parameters) {
        c = api.fmi2Instantiate("unit", fmi2CoSimulation, "{test-model-A}", nullptr, host.callbacks(), 0, 1);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(api.fmi2SetupExperiment(c, 1, 1e-6, startTime, !std::isnan(stop), std::isnan(stop) ? 0 : stop),
                  fmi2OK);
        ASSERT_EQ(api.fmi2EnterInitializationMode(c), fmi2OK);
        for (auto [index, value] : parameters) set(TM_VR_DP(index), value);
        ASSERT_EQ(api.fmi2ExitInitializationMode(c), fmi2OK) << host.dump();
    }
};

struct StopCase {
    const char *name;
    double start;
    bool stopTime;    // the step ends at the experiment's stop time
    bool timeEvent;   // a time event at the step's end
};

void PrintTo(const StopCase &k, std::ostream *os) { *os << k.name; }

class StopsAt : public FarClock, public ::testing::WithParamInterface<StopCase> {};

// CVODE must not step beyond the stop time or a time event: the event
// indicators, which fail from a microsecond after the step's end on, are
// never evaluated there.
TEST_P(StopsAt, CvodeEvaluatesNothingBeyondIt) {
    const StopCase &k = GetParam();
    const double end = k.start + 1;
    start(k.start, k.stopTime ? end : NAN,
          {{TM_INDICATOR_FAILS_AT, end + 1e-6}, {TM_TIME_EVENT_AT, k.timeEvent ? end : -1.0}});
    if (HasFatalFailure()) return;
    ASSERT_EQ(api.fmi2DoStep(c, k.start, 1.0, fmi2True), fmi2OK) << host.dump();
    EXPECT_EQ(time(), end);
    EXPECT_NEAR(get(TM_VR_X(0)), 1.0, 1e-6);
    if (k.timeEvent) {
        EXPECT_EQ(get(TM_VR_W(TM_W_TIME_REACHED)), 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Clock, StopsAt,
                         ::testing::Values(StopCase{"StopTimeNearZero", 0, true, false},
                                           StopCase{"StopTimeFar", kFar, true, false},
                                           StopCase{"TimeEventNearZero", 0, false, true},
                                           StopCase{"TimeEventFar", kFar, false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

class IndicatorsFail : public FarClock, public ::testing::WithParamInterface<double> {};

// A step whose event indicators fail half-way stops at the last time they
// could be evaluated, on the unit's clock, with the states of that time;
// the master goes on from there once they can be evaluated again.
TEST_P(IndicatorsFail, TheStepStopsWhereTheyLastCould) {
    const double start0 = GetParam(), failsAt = start0 + 0.5;
    start(start0, NAN, {{TM_INDICATOR_FAILS_AT, failsAt}});
    if (HasFatalFailure()) return;
    ASSERT_EQ(api.fmi2DoStep(c, start0, 1.0, fmi2True), fmi2Discard) << host.dump();
    const double reached = time();
    EXPECT_GT(reached, start0 + 0.1);
    EXPECT_LT(reached, failsAt);
    EXPECT_NEAR(get(TM_VR_X(0)), reached - start0, 1e-6);
    set(TM_VR_DP(TM_INDICATOR_FAILS_AT), -1);
    ASSERT_EQ(api.fmi2DoStep(c, reached, start0 + 1 - reached, fmi2True), fmi2OK) << host.dump();
    EXPECT_NEAR(get(TM_VR_X(0)), 1.0, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Clock, IndicatorsFail, ::testing::Values(0.0, kFar),
                         [](const auto &info) { return info.param == 0 ? std::string("NearZero") : "Far"; });

class InputSlopes : public FarClock, public ::testing::WithParamInterface<double> {};

// Steps of 0.5 s without input slopes (CVODE steps past the communication
// point with the input held) alternate with steps whose slope, +1 or -1, is
// given after such a step: CVODE restarts at the point, so that x0
// integrates the ramps exactly as they were given.
TEST_P(InputSlopes, GivenAfterCvodeSteppedPastThePointRestartIt) {
    const double start0 = GetParam(), h = 0.5;
    start(start0, NAN, {{TM_INPUT_RATE, 1.0}});
    if (HasFatalFailure()) return;
    const fmi2ValueReference u = TM_VR_U(0);
    const fmi2Integer order = 1;
    double t = start0, input = 0, integral = 0;
    for (int i = 0; i < 16; ++i) {
        const double slope = i % 2 == 0 ? 0 : (i % 4 == 1 ? 1 : -1);
        if (slope != 0) {
            ASSERT_EQ(api.fmi2SetRealInputDerivatives(c, &u, 1, &order, &slope), fmi2OK);
        }
        ASSERT_EQ(api.fmi2DoStep(c, t, h, fmi2True), fmi2OK) << host.dump();
        integral += h * (1 + input) + slope * h * h / 2;
        input += slope * h;
        t += h;
    }
    EXPECT_NEAR(get(u), input, 1e-12);
    // CVODE's error at 1e-6 over the steps, a few 1e-5; a ramp's step that
    // CVODE's history, computed with the input held, went on through would
    // leave out up to 0.125.
    EXPECT_NEAR(get(TM_VR_X(0)), integral, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Clock, InputSlopes, ::testing::Values(0.0, kFar),
                         [](const auto &info) { return info.param == 0 ? std::string("NearZero") : "Far"; });

}  // namespace
