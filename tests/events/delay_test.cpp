#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "delay_points.h"
#include "rough_values.h"
#include "event_fixture.h"
#include "solvers/delay_buffers.h"
#include "solvers/delay_line.h"

namespace {

// A ModelData with two delay lines.
struct Delays {
    TestModelData m{1, 0, 2};
    DelayBuffer *b;
    Delays() {
        b = mdDelayBuffers(m.md());
        EXPECT_TRUE(delayAllocate(b, 2));
    }
};

std::vector<double> lineTimes(const DelayBuffer &b) { return delayTimesOf(b); }
std::vector<double> lineValues(const DelayBuffer &b) { return delayValuesOf(b); }
void putPoints(DelayBuffer &b, const std::vector<double> &times, const std::vector<double> &values) {
    setDelayPoints(b, times, values);
}

TEST(Delay, AllocateGivesLinesOfOnePointAtZero) {
    Delays d;
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(d.b[k].Buffersize, 1);
        EXPECT_EQ(lineTimes(d.b[k]), std::vector<double>{0.0});
        EXPECT_EQ(lineValues(d.b[k]), std::vector<double>{0.0});
    }
}

TEST(Delay, AfterInitTheStartValueHoldsForTheWholeDelay) {
    Delays d;
    EXPECT_EQ(delayInit(d.b, 0, 2.0, 0, 10.0, 5.0), 1);
    // The input starts at 5 and then rises quickly.
    for (double t : {10.0, 10.5, 11.0, 12.0})
        EXPECT_EQ(delayValue(d.b, 0, 2.0, 3.0, t, 5.0 + 100.0 * (t - 10.0), "delay(u, 2)"), 5.0) << t;
    EXPECT_GT(delayValue(d.b, 0, 2.0, 3.0, 12.1, 215.0, "delay(u, 2)"), 5.0);
}

// The line is started with an input's start value; the host then sets the
// input at the start time (initialisation mode) and the model evaluates
// again. The delay returns the new value until its delay time has passed, as
// it does for a line started with it; an event instant kept at the start
// keeps the value before it, so that a jump there is delayed as a jump.
struct StartReplacedCase {
    const char *name;
    bool keptInstant;
    double before;   // the delayed value for times before the start
};

class DelayStartReplaced : public ::testing::TestWithParam<StartReplacedCase> {};

TEST_P(DelayStartReplaced, ValueBeforeTheStart) {
    const StartReplacedCase &k = GetParam();
    Delays d;
    delayInit(d.b, 0, 300.0, 0, 0.0, 273.15);
    EXPECT_EQ(delayValue(d.b, 0, 300.0, 300.0, 0.0, 273.15, "delay(u, 300)"), 273.15);
    if (k.keptInstant) delayKeepInstant(d.b, 1, 0.0);
    EXPECT_EQ(delayValue(d.b, 0, 300.0, 300.0, 0.0, 270.0, "delay(u, 300)"), k.before);
    for (double t : {2.6, 150.0, 299.0})
        EXPECT_EQ(delayValue(d.b, 0, 300.0, 300.0, t, 270.0, "delay(u, 300)"), k.before) << t;
    EXPECT_EQ(delayValue(d.b, 0, 300.0, 300.0, 400.0, 270.0, "delay(u, 300)"), 270.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DelayStartReplaced,
                         ::testing::Values(StartReplacedCase{"ReplacedAtTheStart", false, 270.0},
                                           StartReplacedCase{"JumpAtAKeptStartInstant", true, 273.15}),
                         [](const ::testing::TestParamInfo<StartReplacedCase> &info) { return info.param.name; });

TEST(Delay, InterpolatesAtTimeMinusDelay) {
    Delays d;
    delayInit(d.b, 1, 1.0, 0, 0.0, 0.0);
    double y = 0.0;
    for (int i = 1; i <= 40; ++i) {
        const double t = 0.1 * i;
        y = delayValue(d.b, 1, 1.0, 1.0, t, 3.0 * t + 1.0, "");
    }
    EXPECT_NEAR(y, 3.0 * 3.0 + 1.0, 1e-12);
    EXPECT_NEAR(delayInterpolate(d.b, 1, 0.25, 4.0), 3.0 * 3.75 + 1.0, 1e-12);
    // Looking back again (cursor moves backwards).
    EXPECT_NEAR(delayInterpolate(d.b, 1, 2.95, 4.0), 3.0 * 1.05 + 1.0, 1e-12);
    EXPECT_EQ(d.b[1].lastDelay, 2.95);
}

TEST(Delay, StoreAtAnEarlierTimeReplacesTheNewerPoints) {
    Delays d;
    delayInit(d.b, 0, 1.0, 0, 0.0, 0.0);
    for (double t : {1.0, 2.0, 3.0}) delayStore(d.b, 0, t, t);
    delayStore(d.b, 0, 2.0, 20.0);
    EXPECT_EQ(lineTimes(d.b[0]), (std::vector<double>{-1e6 - 1.0, 0.0, 1.0, 2.0}));
    EXPECT_EQ(lineValues(d.b[0]).back(), 20.0);
}

// A line holding u = t at times 0..3, then an event instant kept at `at`.
struct KeptInstantCase {
    const char *name;
    double at;
    std::vector<double> times, values;   // after keeping the instant (without the initial point)
};

class DelayKeptInstant : public ::testing::TestWithParam<KeptInstantCase> {};

TEST_P(DelayKeptInstant, KeepsTheValueBeforeAndLeavesLaterPoints) {
    const KeptInstantCase &c = GetParam();
    Delays d;
    delayInit(d.b, 0, 1.0, 0, 0.0, 0.0);
    for (double t : {1.0, 2.0, 3.0}) delayStore(d.b, 0, t, t);
    delayKeepInstant(d.b, 2, c.at);
    delayKeepInstant(d.b, 2, c.at);   // once is enough
    std::vector<double> times = lineTimes(d.b[0]), values = lineValues(d.b[0]);
    times.erase(times.begin());
    values.erase(values.begin());
    EXPECT_EQ(times, c.times);
    EXPECT_EQ(values, c.values);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelayKeptInstant,
    ::testing::Values(KeptInstantCase{"at_a_point", 2.0, {0, 1, 2, 2, 3}, {0, 1, 2, 2, 3}},
                      KeptInstantCase{"between_points", 1.5, {0, 1, 1.5, 1.5, 2, 3}, {0, 1, 1.5, 1.5, 2, 3}},
                      KeptInstantCase{"at_the_newest_point", 3.0, {0, 1, 2, 3, 3}, {0, 1, 2, 3, 3}},
                      KeptInstantCase{"after_the_newest_point", 3.5, {0, 1, 2, 3}, {0, 1, 2, 3}}),
    [](const auto &info) { return std::string(info.param.name); });

// Instants at which a line holds no value to keep: before (or at) its oldest
// point, which the line's start put a long delay back, and times that are
// not finite. The line stays as it was, point for point.
struct NothingToKeepCase {
    const char *name;
    double at;
};

class DelayNothingToKeep : public ::testing::TestWithParam<NothingToKeepCase> {};

TEST_P(DelayNothingToKeep, LeavesTheLineAsItWas) {
    Delays d;
    delayInit(d.b, 0, 1.0, 0, 0.0, 0.0);
    for (double t : {1.0, 2.0, 3.0}) delayStore(d.b, 0, t, t);
    const std::vector<double> times = lineTimes(d.b[0]), values = lineValues(d.b[0]);
    ASSERT_EQ(times.front(), -1e6 - 1.0);
    delayKeepInstant(d.b, 1, GetParam().at);
    EXPECT_EQ(lineTimes(d.b[0]), times);
    EXPECT_EQ(lineValues(d.b[0]), values);
    EXPECT_EQ(delayInterpolate(d.b, 0, 1.0, 3.5), 2.5);
}

INSTANTIATE_TEST_SUITE_P(Cases, DelayNothingToKeep,
                         ::testing::Values(NothingToKeepCase{"before_the_oldest_point", -2e6},
                                           NothingToKeepCase{"at_the_oldest_point", -1e6 - 1.0},
                                           NothingToKeepCase{"minus_infinity", -HUGE_VAL},
                                           NothingToKeepCase{"plus_infinity", HUGE_VAL},
                                           NothingToKeepCase{"not_a_number", std::nan("")}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Delay, JumpAtAKeptInstantIsDelayedAsAJump) {
    Delays d;
    delayInit(d.b, 0, 1.0, 0, 0.0, 0.0);
    // The integrator went past t = 2 with u = 0; the event is at t = 2.
    for (double t : {0.5, 1.5, 2.5}) delayStore(d.b, 0, t, 0.0);
    delayKeepInstant(d.b, 1, 2.0);
    // Event iterations at t = 2 with u = 5, then 7: only the newest stays.
    delayStore(d.b, 0, 2.0, 5.0);
    delayStore(d.b, 0, 2.0, 7.0);
    EXPECT_EQ(lineTimes(d.b[0]), (std::vector<double>{-1e6 - 1.0, 0.0, 0.5, 1.5, 2.0, 2.0}));
    // Integration goes on; a rejected step overwrites its own points.
    delayStore(d.b, 0, 2.6, 7.0);
    delayStore(d.b, 0, 2.3, 7.0);
    delayStore(d.b, 0, 2.8, 7.0);
    for (auto [t, expected] : {std::pair{2.9, 0.0}, {2.95, 0.0}, {3.0, 0.0}, {3.0001, 7.0}, {3.5, 7.0}})
        EXPECT_EQ(delayInterpolate(d.b, 0, 1.0, t), expected) << t;
    // An evaluation exactly at the event time keeps both values.
    delayStore(d.b, 0, 2.0, 7.0);
    EXPECT_EQ(lineValues(d.b[0]).back(), 7.0);
    EXPECT_EQ(delayInterpolate(d.b, 0, 0.0, 2.0), 0.0);
    EXPECT_EQ(delayInterpolate(d.b, 0, -0.5, 2.0), 7.0);   // beyond the newest point: its value
}

// The time a line's delayed jump is announced at: u = `before` up to an
// event at `at`, kept there, and `after` from it on, read with `delay`. At
// the announced time the delay still reads the value before the jump, from
// the next time on the value after it: an integrator that stops there and
// starts again meets the jump only after it has started. A jump of the
// evaluations' rounding is none, nor is one the time has passed.
struct NextJumpCase {
    const char *name;
    double at, before, after, delay, now;
    double announced;   // HUGE_VAL: none; NAN: the last time that reads `before`
};

void PrintTo(const NextJumpCase &c, std::ostream *os) { *os << c.name; }

class DelayNextJump : public ::testing::TestWithParam<NextJumpCase> {};

TEST_P(DelayNextJump, IsTheLastTimeThatReadsTheValueBefore) {
    const NextJumpCase &c = GetParam();
    Delays d;
    // The line starts a while before the event (at 0 for an event at 2) and
    // the integrator went past the event with the value before it (half a
    // second, or half the span where that is below the time's resolution).
    const double span = std::fmax(1.0, std::fabs(c.at));
    const double past = c.at + 0.5 > c.at ? c.at + 0.5 : c.at + 0.5 * span;
    delayInit(d.b, 0, c.delay, 0, c.at - span, c.before);
    for (double t : {c.at - 0.75 * span, c.at - 0.5 * span, past}) delayStore(d.b, 0, t, c.before);
    delayKeepInstant(d.b, 2, c.at);
    delayStore(d.b, 0, c.at, c.after);
    // The second line never recorded anything: it announces nothing.
    const double announced = delayNextJump(d.b, 2, c.now);
    if (!std::isnan(c.announced)) {
        EXPECT_EQ(announced, c.announced);
        return;
    }
    ASSERT_GT(announced, c.now);
    EXPECT_EQ(delayInterpolate(d.b, 0, c.delay, announced), c.before);
    EXPECT_EQ(delayInterpolate(d.b, 0, c.delay, std::nextafter(announced, HUGE_VAL)), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelayNextJump,
    ::testing::Values(NextJumpCase{"exact_sum", 2.0, 0.0, 7.0, 1.0, 2.0, 3.0},
                      NextJumpCase{"exact_sum_reads_across", 2.0, 0.0, 7.0, 1.0, 2.0, NAN},
                      NextJumpCase{"announced_until_reached", 2.0, 0.0, 7.0, 1.0, 2.999, 3.0},
                      NextJumpCase{"reached", 2.0, 0.0, 7.0, 1.0, 3.0, HUGE_VAL},
                      NextJumpCase{"passed", 2.0, 0.0, 7.0, 1.0, 4.0, HUGE_VAL},
                      NextJumpCase{"rounded_sum", 300.0000000000034, 4.3, 0.0, 60.0, 300.0000000000034, NAN},
                      NextJumpCase{"rounded_sum_far_out", 31535999.123, 4.3, 0.0, 60.0, 31535999.123, NAN},
                      NextJumpCase{"sum_rounded_up", 0.3, 5.0, 5.5, 0.1, 0.3, NAN},
                      NextJumpCase{"sum_rounded_down", 1.04, 2.0, -1.0, 0.67, 1.04, NAN},
                      NextJumpCase{"from_zero", 2.0, 0.0, 1e-11, 1.0, 2.0, 3.0},
                      NextJumpCase{"rounding_is_no_jump", 2.0, 5.0168828076678054, 5.0168828076675505, 1.0, 2.0,
                                   HUGE_VAL},
                      NextJumpCase{"no_jump", 2.0, 3.0, 3.0, 1.0, 2.0, HUGE_VAL},
                      NextJumpCase{"no_delay", 2.0, 0.0, 7.0, 0.0, 2.0, HUGE_VAL},
                      // One delay time before 0 the answer lies among the
                      // doubles crowded around 0, up to 1e18 of them from
                      // te + d: found in a bounded number of steps.
                      NextJumpCase{"one_delay_before_zero", -300.0, 270.0, 260.0, 300.0, -300.0, NAN},
                      NextJumpCase{"just_after_one_delay_before_zero", -300.0 + 1e-9, 270.0, 260.0, 300.0,
                                   -300.0 + 1e-9, NAN},
                      NextJumpCase{"just_before_one_delay_before_zero", -300.0 - 1e-9, 270.0, 260.0, 300.0,
                                   -300.0 - 1e-9, NAN},
                      NextJumpCase{"one_second_before_zero", -1.0, 0.0, 7.0, 1.0, -1.0, NAN},
                      NextJumpCase{"huge_delay", 2.0, 0.0, 7.0, 1e300, 2.0, NAN},
                      NextJumpCase{"huge_time", 1e300, 0.0, 7.0, 1e299, 1e300, NAN},
                      NextJumpCase{"huge_negative_time", -1e300, 0.0, 7.0, 1e299, -1e300, NAN},
                      // A delay below the time's resolution there: the
                      // jump is read at once, there is nothing ahead.
                      NextJumpCase{"delay_below_resolution_of_huge_time", 1e300, 0.0, 7.0, 1.0, 1e300, HUGE_VAL},
                      NextJumpCase{"tiny_delay", 2.0, 0.0, 7.0, 1e-300, 2.0, HUGE_VAL}),
    [](const auto &info) { return std::string(info.param.name); });

// Times and delays that are not finite announce nothing (the line with all
// three finite announces its jump): a kept instant at such a time, written
// into the line, a delay the line read with that is not finite, or a time
// asked at that is not. Only +inf reaches the search for the announced
// time: NaN is no instant (it equals no time) and -inf lies before every
// point the walk back from the newest one reads. A search from +inf would
// never find a double above it that reads after the jump.
struct UnannouncedJumpCase {
    const char *name;
    double at, delay, now;
    double announced = HUGE_VAL;
};

void PrintTo(const UnannouncedJumpCase &c, std::ostream *os) { *os << c.name; }

class DelayNextJumpOperands : public ::testing::TestWithParam<UnannouncedJumpCase> {};

TEST_P(DelayNextJumpOperands, AnnounceNothingUnlessFinite) {
    const UnannouncedJumpCase &c = GetParam();
    Delays d;
    delayInit(d.b, 0, 1.0, 0, 0.0, 0.0);
    delayStore(d.b, 0, 1.0, 0.0);
    // The instant: 0 before it, 7 from it on, read with the case's delay.
    DelayBuffer &b = d.b[0];
    std::vector<double> times = lineTimes(b), values = lineValues(b);
    for (double value : {0.0, 7.0}) {
        times.push_back(c.at);
        values.push_back(value);
    }
    putPoints(b, times, values);
    b.lastDelay = c.delay;
    EXPECT_EQ(delayNextJump(d.b, 2, c.now), c.announced);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelayNextJumpOperands,
    ::testing::Values(UnannouncedJumpCase{"all_finite", 2.0, 1.0, 1.0, 3.0},
                      UnannouncedJumpCase{"kept_at_plus_infinity", HUGE_VAL, 1.0, 1.0},
                      UnannouncedJumpCase{"kept_at_minus_infinity", -HUGE_VAL, 1.0, 1.0},
                      UnannouncedJumpCase{"kept_at_not_a_number", NAN, 1.0, 1.0},
                      // Nor does a line without delay: its jump is its input's own, at the
                      // input's event.
                      UnannouncedJumpCase{"no_delay", 2.0, 0.0, 1.0},
                      UnannouncedJumpCase{"delay_plus_infinity", 2.0, HUGE_VAL, 1.0},
                      UnannouncedJumpCase{"delay_minus_infinity", 2.0, -HUGE_VAL, 1.0},
                      UnannouncedJumpCase{"delay_not_a_number", 2.0, NAN, 1.0},
                      UnannouncedJumpCase{"asked_at_minus_infinity", 2.0, 1.0, -HUGE_VAL},
                      UnannouncedJumpCase{"asked_at_plus_infinity", 2.0, 1.0, HUGE_VAL},
                      UnannouncedJumpCase{"asked_at_not_a_number", 2.0, 1.0, NAN}),
    [](const auto &info) { return std::string(info.param.name); });

// Of several jumps ahead the first is announced, each until it is reached;
// jumps older than a delay back are not looked at.
TEST(Delay, NextJumpIsTheFirstAhead) {
    Delays d;
    delayInit(d.b, 0, 10.0, 0, 0.0, 0.0);
    double value = 0;
    for (double at : {1.0, 4.0, 6.0}) {
        delayStore(d.b, 0, at + 0.5, value);
        delayKeepInstant(d.b, 1, at);
        value += 1;
        delayStore(d.b, 0, at, value);
    }
    delayStore(d.b, 0, 13.0, value);
    for (auto [now, next] : {std::pair{6.0, 11.0}, {11.0, 14.0}, {13.5, 14.0}, {14.0, 16.0}, {16.0, HUGE_VAL}})
        EXPECT_EQ(delayNextJump(d.b, 2, now), next) << now;
}

TEST(Delay, DelayTimeUpToTheMaximumWithTolerance) {
    Delays d;
    delayInit(d.b, 0, 1.0, 0, 0.0, 7.0);
    EXPECT_EQ(raisedError([&] { delayValue(d.b, 0, 1.00001 * 2.0, 2.0, 1.0, 7.0, "delay(u, T)"); }), "");
    EXPECT_EQ(raisedError([&] { delayValue(d.b, 0, 2.0001, 2.0, 1.0, 7.0, "delay(u, T)"); }),
              "Delay time 2.0001 exceeded maximum delay time 2 in \"delay(u, T)\"\n");
    EXPECT_EQ(raisedError([&] { delayValue(d.b, 0, 3.0, 2.0, 1.0, 7.0, nullptr); }),
              "Delay time 3 exceeded maximum delay time 2 in \"\"\n");
}

TEST(Delay, ExtrapolationToThePastIsRefused) {
    // Through the read alone and through the store-and-read of a delay
    // evaluation, which checks its buffer once for both halves.
    // The line has let its start point go (a read before that gives the
    // start value): it holds its points from -10 s on. The evaluation
    // stores 5 at 0 s, the newest of two points, and so replaces the value
    // before it as well.
    struct Read {
        const char *what;
        std::function<double(DelayBuffer *)> read;
        double oldest;
    };
    const Read reads[] = {
        {"interpolate", [](DelayBuffer *b) { return delayInterpolate(b, 1, 2e6, 0.0); }, 7.0},
        {"value", [](DelayBuffer *b) { return delayValue(b, 1, 2e6, 3e6, 0.0, 5.0, "delay(u, T)"); }, 5.0},
    };
    for (const auto &[what, read, oldest] : reads) {
        Delays d;
        putPoints(d.b[1], {-10.0, 0.0}, {7.0, 7.0});
        EXPECT_EQ(raisedError([&] { read(d.b); }),
                  "Extrapolation to past occured in Delay-Block No. 1: \nDelayTime(=2e+06 sec) too big\nfor "
                  "chosen simulation settings\nThe line holds its points from t = -10 s on only: a delay "
                  "lengthened during the run reaches no farther back than that; start the run again (or restore "
                  "a state) with the longer delay")
            << what;
        // Without an error trap the reporter returns, and the read gives the
        // oldest value.
        EXPECT_EQ(read(d.b), oldest) << what;
    }
}

// A line fed a point every `step` seconds for `span` seconds, read with a
// delay of 300 s at each point: the delayed value of a ramp u = 2 t, exact
// wherever the line holds every point the read reaches.
struct GrowthCase {
    const char *name;
    double step, span;
    bool forget;   // told at every point that the run goes on from there
    int32_t pointsAfter;   // the points the line holds at the end
};

void PrintTo(const GrowthCase &c, std::ostream *os) { *os << c.name; }

class DelayGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(DelayGrowth, KeepsEveryPointAReadReaches) {
    const GrowthCase &c = GetParam();
    Delays d;
    delayInit(d.b, 0, 300.0, 0, 0.0, 0.0);
    const int steps = static_cast<int>(c.span / c.step + 0.5);
    double worst = 0;
    for (int i = 1; i <= steps; ++i) {
        const double t = c.step * i;
        const double y = delayValue(d.b, 0, 300.0, 300.0, t, 2.0 * t, "delay(u, 300)");
        if (t > 300.0) worst = std::max(worst, std::fabs(y - 2.0 * (t - 300.0)));
        if (c.forget) delayForgetBefore(d.b, 2, t);
    }
    EXPECT_LT(worst, 1e-9);
    EXPECT_EQ(d.b[0].Buffersize, c.pointsAfter);
    const std::vector<double> times = lineTimes(d.b[0]);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    // Forgotten: the points a read from now on reaches, and the two before.
    if (c.forget) {
        EXPECT_LT(times[1], c.span - 300.0);
        EXPECT_GE(times[2], c.span - 300.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelayGrowth,
    ::testing::Values(
        // 300 s every 5 ms: 60,001 points within reach, and the two before.
        GrowthCase{"fine_steps_forgotten", 0.005, 600.0, true, 60003},
        // Nothing forgotten: the line holds every point of the run, after
        // its start point and the point at 0.
        GrowthCase{"fine_steps_kept", 0.005, 400.0, false, 80002},
        GrowthCase{"coarse_steps", 1.0, 1000.0, true, 303}),
    [](const auto &info) { return std::string(info.param.name); });

// A jump kept at an event instant is read as a jump after any number of
// points, for as long as a read reaches it; a line that grows moves it with
// the other points, and once no read reaches back to it the run forgets it.
TEST(Delay, JumpWithinReachAfterManyPoints) {
    Delays d;
    delayInit(d.b, 0, 300.0, 0, 0.0, 270.0);
    double t = 0;
    for (int i = 1; i <= 10000; ++i) delayValue(d.b, 0, 300.0, 300.0, t = 0.005 * i, 270.0, "delay(u, 300)");
    delayKeepInstant(d.b, 2, t);
    delayForgetBefore(d.b, 2, t);
    const double jump = t;
    delayValue(d.b, 0, 300.0, 300.0, jump, 280.0, "delay(u, 300)");
    for (int i = 1; i <= 80000; ++i) {
        t = jump + 0.005 * i;
        const double y = delayValue(d.b, 0, 300.0, 300.0, t, 280.0, "delay(u, 300)");
        delayForgetBefore(d.b, 2, t);
        ASSERT_EQ(y, t - 300.0 <= jump ? 270.0 : 280.0) << t;
    }
    const std::vector<double> times = lineTimes(d.b[0]);
    EXPECT_EQ(std::count(times.begin(), times.end(), jump), 0);
}

// What a line at its most points tells the driver's hook.
struct LineFull {
    int calls = 0, line = -1;
    double reach = 0, factor = 0;
    std::string site;
};
LineFull lineFull;

void hearLineFull() {
    lineFull = LineFull{};
    setDelayLineFullHook([](int line, double reach, const char *site, double factor) {
        ++lineFull.calls;
        lineFull.line = line;
        lineFull.reach = reach;
        lineFull.factor = factor;
        lineFull.site = site != nullptr ? site : "";
    });
}

// The slices of a merge a test's full line may take: a merge that never
// ends (its position not moving on, or a slice that frees nothing taken
// again) fails the test at once instead of running into ctest's time limit.
// The tolerance hook, asked once a slice, counts them; the exception ends
// the test, which gtest reports with its text.
struct SliceBudgetSpent : std::runtime_error {
    SliceBudgetSpent() : std::runtime_error("a full delay line's merge took more slices than its test allows") {}
};
int slicesLeft = 0;

struct SliceBudget {
    // A pass over a full line takes 129 slices of 8,192 points; no test here
    // needs more than two passes (258 slices).
    explicit SliceBudget(int slices = 1000) {
        slicesLeft = slices;
        setDelayToleranceHook([] {
            if (--slicesLeft < 0) throw SliceBudgetSpent{};
            return 1e-5;
        });
    }
    ~SliceBudget() {
        setDelayToleranceHook(nullptr);
        setDelayLineFullHook(nullptr);
    }
};

// A line at its most points whose input is smooth (a ramp, then a kept
// jump, then another ramp) merges the points a straight line passes within
// the tolerance: nothing is said, the start value, the jump and every read
// stay within the tolerance's band, and the line has room for a long time.
TEST(Delay, FullLineOfASmoothInputCompactsSilently) {
    SliceBudget budget;
    Delays d;
    hearLineFull();
    delayInit(d.b, 0, 1e9, 0, 0.0, 5.0);
    const int most = DelayLineMostPoints;
    const double jump = most / 2 + 0.5;
    const auto input = [jump](double t) { return t < jump ? 0.5 * t : 3e5 + 0.25 * t; };
    for (int i = 1; i <= most / 2; ++i) delayStore(d.b, 0, i, input(i));
    delayStore(d.b, 0, jump, input(jump - 1e-9));
    delayKeepInstant(d.b, 2, jump);
    delayStore(d.b, 0, jump, input(jump));
    int firstDrop = 0;   // the points the line held after the point that filled it
    for (int i = most / 2 + 1; i <= most + 1000; ++i) {
        const int before = d.b[0].Buffersize;
        delayStore(d.b, 0, i, input(i));
        if (firstDrop == 0 && d.b[0].Buffersize < before) firstDrop = d.b[0].Buffersize;
    }
    setDelayLineFullHook(nullptr);
    EXPECT_EQ(lineFull.calls, 0);
    // That point had the line look at a slice of its older points, each
    // later one at another.
    EXPECT_GT(firstDrop, most * 15 / 16);
    EXPECT_LT(d.b[0].Buffersize, 2000);
    const std::vector<double> times = lineTimes(d.b[0]);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_EQ(times.front(), -1e6 - 1e9);
    const double now = most + 1000;
    const double band = 1e-5 * input(now);
    for (double back : {0.3, 17.25, 1000.5, now - jump - 0.5, now - 0.75 * most, now - 3.5})
        EXPECT_NEAR(delayInterpolate(d.b, 0, back, now), input(now - back), band) << back;
    EXPECT_EQ(delayInterpolate(d.b, 0, now + 7, now), 5.0);   // before the start
    // The jump is still one: the value before it up to the instant.
    EXPECT_NEAR(delayInterpolate(d.b, 0, now - jump, now), input(jump - 1e-9), band);
    EXPECT_NEAR(delayInterpolate(d.b, 0, now - jump - 1e-3, now), input(jump + 1e-3), band);
}

// A line at its most points whose input no straight line follows (a value
// of its own at every point) has to thin: one point in four goes, a kept
// jump stays whole, the start value stays, and the driver hears of it with
// the factor by which the points lie too densely.
TEST(Delay, FullLineOfARoughInputThinsAndSaysSo) {
    SliceBudget budget;
    Delays d;
    hearLineFull();
    delayInit(d.b, 0, 1e9, 0, 0.0, 5.0);
    const int most = DelayLineMostPoints;
    const double instant = most - 10;
    // Values that no two neighbours' line passes near.
    const auto rough = [](int i) { return roughValue(i); };
    for (int i = 1; i <= most - 14; ++i) delayStore(d.b, 0, i, rough(i));
    // Four kept instants in a row, each a jump from the value before it to -1.
    for (int i = most - 13; i <= instant; ++i) {
        delayStore(d.b, 0, i, rough(i));
        delayKeepInstant(d.b, 1, i);
        delayStore(d.b, 0, i, -1.0);
    }
    EXPECT_EQ(lineFull.calls, 0);
    // The compaction looks at the older points a slice at each new point;
    // having looked at them all, the line thins, once.
    int last = 0;
    while (lineFull.calls == 0 && last < 1000) delayValue(d.b, 0, 1.0, 1e9, instant + ++last, 1.0, "delay(u, T)");
    for (int i = 0; i < 20; ++i) delayValue(d.b, 0, 1.0, 1e9, instant + ++last, 1.0, "delay(u, T)");
    setDelayLineFullHook(nullptr);
    EXPECT_EQ(lineFull.calls, 1);
    EXPECT_EQ(lineFull.line, 0);
    EXPECT_EQ(lineFull.reach, 1e9);
    EXPECT_EQ(lineFull.site, "delay(u, T)");
    // 1e9 s of reach at a point a second: about 1,190 times too dense for
    // 80 % of the most points.
    EXPECT_NEAR(lineFull.factor, 1e9 / (0.8 * most), 1.0);
    const std::vector<double> times = lineTimes(d.b[0]);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_LT(times.size(), static_cast<size_t>(most));
    EXPECT_GT(times.size(), static_cast<size_t>(most) * 7 / 10);
    EXPECT_EQ(times.front(), -1e6 - 1e9);
    EXPECT_EQ(times.back(), instant + last);
    EXPECT_EQ(delayInterpolate(d.b, 0, instant + last + 1, instant + last), 5.0);   // before the start
    // Each instant's two points stay or go together (one unit in four goes):
    // where they stay, a read there is the jump.
    int whole = 0;
    for (int i = most - 13; i <= instant; ++i) {
        const auto at = std::equal_range(times.begin(), times.end(), static_cast<double>(i));
        ASSERT_TRUE(at.second - at.first == 0 || at.second - at.first == 2) << i;
        if (at.first == at.second) continue;
        ++whole;
        const double now = instant + last;
        EXPECT_EQ(delayInterpolate(d.b, 0, now - i, now), rough(i)) << i;
        EXPECT_NEAR(delayInterpolate(d.b, 0, now - i - 1e-8, now), -1.0, 1e-4) << i;
    }
    EXPECT_GE(whole, 3);
}

// Fills line 0 (started at 0) to three points short of its most with
// instants at the times 1, 2, ..., `pointsAt(i)` points at time i, rough
// values each; answers the times it holds.
std::vector<double> fillWithInstants(Delays &d, int (*pointsAt)(int)) {
    hearLineFull();
    delayInit(d.b, 0, 1e9, 0, 0.0, 0.0);
    std::vector<double> times = lineTimes(d.b[0]), values = lineValues(d.b[0]);
    for (int i = 1; static_cast<int>(times.size()) < DelayLineMostPoints - 3; ++i)
        for (int k = 0; k < pointsAt(i); ++k) {
            times.push_back(i);
            values.push_back(roughValue(3 * i + k) + 1000 * k);
        }
    putPoints(d.b[0], times, values);
    return times;
}

// A full line whose every time holds three points (an instant a step
// came back to) thins all the same: a slice that lets one unit in four go
// falls a point short of a block's worth there, and still frees what it
// let go.
TEST(Delay, FullLineOfThreePointInstantsThins) {
    Delays d;
    const int most = DelayLineMostPoints;
    const std::vector<double> times = fillWithInstants(d, [](int) { return 3; });
    double t = times.back();
    for (int i = 0; i < 400; ++i) delayStore(d.b, 0, ++t, roughValue(i));
    setDelayLineFullHook(nullptr);
    EXPECT_EQ(lineFull.calls, 1);
    const std::vector<double> kept = lineTimes(d.b[0]);
    EXPECT_LT(kept.size(), static_cast<size_t>(most) * 15 / 16);
    EXPECT_EQ(kept.back(), t);
    // Each instant keeps its three points or none.
    for (auto at = std::lower_bound(kept.begin(), kept.end(), 1.0); at != kept.end() && *at <= times.back();) {
        const auto same = std::equal_range(at, kept.end(), *at);
        ASSERT_EQ(same.second - same.first, 3) << *at;
        at = same.second;
    }
}

// A thinning slice lets exactly a block's worth of points go where single
// points can make it up: a slice whose every fourth unit is an instant of
// three points reaches a point short of it, and a slice short of a block
// moves every later point of the line (a million of them, milliseconds in
// one step). Three instants of three points, then a single point, over and
// over: the slices whose every fourth unit is a single point and those
// whose every fourth unit is an instant both let 4,096 go.
TEST(Delay, ThinningSlicesLetWholeBlocksGo) {
    Delays d;
    double t = fillWithInstants(d, [](int i) { return i % 4 == 0 ? 1 : 3; }).back();
    std::vector<int> freed;   // per slice that made the line shorter
    int before = d.b[0].Buffersize;
    for (int i = 0; i < 400; ++i) {
        delayStore(d.b, 0, ++t, roughValue(i));
        if (d.b[0].Buffersize <= before) freed.push_back(before + 1 - d.b[0].Buffersize);
        before = d.b[0].Buffersize;
    }
    setDelayLineFullHook(nullptr);
    EXPECT_EQ(lineFull.calls, 1);
    // Every slice but the one that ends the pass (it reaches the newest points).
    ASSERT_GT(freed.size(), 8u);
    for (size_t s = 0; s + 1 < freed.size(); ++s) EXPECT_EQ(freed[s], kDelayBlockPoints) << "slice " << s;
}

// A line that compacted at its most points, started again (a new run) and
// filled again with a smooth input, merges its new points from its start:
// none counts as compacted because an earlier fill's did.
TEST(Delay, LineStartedAgainMergesFromItsStart) {
    SliceBudget budget;
    Delays d;
    hearLineFull();
    delayInit(d.b, 0, 1e9, 0, 0.0, 0.0);
    const int most = DelayLineMostPoints;
    // Half rough, half a ramp: the compaction keeps about half the line.
    for (int i = 1; i <= most + 200; ++i) delayStore(d.b, 0, i, i < most / 2 ? roughValue(i) : 0.5 * i);
    ASSERT_GT(d.b[0].Buffersize, most / 3);
    const double start = 2.0 * most;
    delayInit(d.b, 0, 1e9, 0, start, 0.0);
    for (int i = 1; i <= most + 200; ++i) delayStore(d.b, 0, start + i, 0.5 * i);
    setDelayLineFullHook(nullptr);
    EXPECT_EQ(lineFull.calls, 0);
    EXPECT_LT(d.b[0].Buffersize, 2000);
}

// A full line in the middle of a merge, put into a line of its own as an
// image restores it: its points, its cursor, and how far the merge got or
// (as images carried before) nothing of it. Both lines then take the same
// points. With the merge's position the two hold the same points to the bit;
// without it the copy takes its merged points for new ones, which shows
// that the input makes a lost position visible.
struct MergeCarriedCase {
    const char *name;
    bool carried;
};

void PrintTo(const MergeCarriedCase &c, std::ostream *os) { *os << c.name; }

class DelayMergeCarried : public ::testing::TestWithParam<MergeCarriedCase> {};

TEST_P(DelayMergeCarried, PutBackLineGoesOnAsTheLine) {
    SliceBudget budget;
    Delays d;
    delayInit(d.b, 0, 1e9, 0, 0.0, 0.0);
    const int most = DelayLineMostPoints;
    // A curve a straight line follows over a few hundred points only.
    const auto input = [](int i) { return 100.0 * std::sin(1e-4 * i); };
    int i = 0;
    while (++i <= most + 1 && !delayMergeOf(d.b[0]).compacting) delayStore(d.b, 0, i, input(i));
    const DelayMerge merge = delayMergeOf(d.b[0]);
    ASSERT_TRUE(merge.compacting);
    ASSERT_GT(merge.compactedEnd, 1);
    const DelayMerge put = GetParam().carried ? merge : DelayMerge{0, false, false};
    setDelayPoints(d.b[1], lineTimes(d.b[0]), lineValues(d.b[0]), delayCursorAt(d.b[0]), put);
    d.b[1].lastDelay = d.b[0].lastDelay;
    d.b[1].maxDelay = d.b[0].maxDelay;
    // Past the end of this merge (a slice a point) and well into the line.
    for (int j = i; j < i + 300; ++j)
        for (int k : {0, 1}) delayStore(d.b, k, j, input(j));
    const bool same = lineTimes(d.b[1]) == lineTimes(d.b[0]) && lineValues(d.b[1]) == lineValues(d.b[0]);
    EXPECT_EQ(same, GetParam().carried) << d.b[0].Buffersize << " points against " << d.b[1].Buffersize;
}

INSTANTIATE_TEST_SUITE_P(Cases, DelayMergeCarried,
                         ::testing::Values(MergeCarriedCase{"WithItsMerge", true},
                                           MergeCarriedCase{"AsALineThatNeverMerged", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// An input held over each step (every point a kept instant, a jump at each)
// whose stairs lie within the tolerance merges like a ramp; stairs beyond
// it thin by whole instants, so that every jump still read is a jump.
TEST(Delay, FullLineOfHeldInputsKeepsJumpsWhole) {
    SliceBudget budget;
    // A square wave held over each step: every point a jump of `stair`.
    for (double stair : {1e-7, 1.0}) {
        Delays d;
        hearLineFull();
        delayInit(d.b, 0, 1e9, 0, 0.0, 0.0);
        double t = 0;
        for (int i = 1; i <= DelayLineMostPoints / 2 + 1000; ++i) {
            t = i;
            delayStore(d.b, 0, t, stair * ((i - 1) % 2));
            delayKeepInstant(d.b, 2, t);
            delayStore(d.b, 0, t, stair * (i % 2));
        }
        setDelayLineFullHook(nullptr);
        EXPECT_EQ(lineFull.calls, stair < 1e-3 ? 0 : 1) << stair;
        const std::vector<double> times = lineTimes(d.b[0]), values = lineValues(d.b[0]);
        ASSERT_TRUE(std::is_sorted(times.begin(), times.end()));
        EXPECT_EQ(times.front(), -1e6 - 1e9);
        if (stair < 1e-3) continue;
        // Past the start and the two points at 0: instants only, each whole.
        for (size_t i = 2; i + 1 < times.size(); i += 2) {
            ASSERT_EQ(times[i], times[i + 1]) << i;
            ASSERT_EQ(std::fabs(values[i + 1] - values[i]), stair) << i;
        }
    }
}

// A line a host may lengthen keeps twice its reads' reach, and the step its
// note advises fits what it keeps, compacted, with room: a run at that step
// never thins it. An input held over each step at a value of its own (a
// jump kept at every step, which no merging takes, and a point inside the
// step, which merging takes, as an integrator's step leaves), a 300 s delay
// read at each point, steps of 1 ms: after merging 1.2 million points in the
// 600 s kept, 1.43 times what fits in 80 % of the most points.
TEST(Delay, LengtheningLineAdvisesAStepItsHistoryFits) {
    const auto run = [](double step, double until) {
        Delays d;
        hearLineFull();
        delayKeepForLengthening(d.b, 0);
        delayInit(d.b, 0, 300.0, 0, 0.0, 0.0);
        for (int i = 1; i * step <= until && lineFull.calls == 0; ++i) {
            const double t = i * step;
            delayValue(d.b, 0, 300.0, 300.0, t - step / 2, roughValue(i - 1), "delay(u, T)");
            delayValue(d.b, 0, 300.0, 300.0, t, roughValue(i - 1), "delay(u, T)");
            delayKeepInstant(d.b, 1, t);
            delayValue(d.b, 0, 300.0, 300.0, t, roughValue(i), "delay(u, T)");
            delayForgetBefore(d.b, 1, t);
        }
        setDelayLineFullHook(nullptr);
        return lineFull;
    };
    const double step = 1e-3;
    const LineFull full = run(step, 1200.0);
    ASSERT_EQ(full.calls, 1);
    EXPECT_EQ(full.reach, 300.0);
    EXPECT_NEAR(full.factor, 2 * 600.0 / step / (0.8 * DelayLineMostPoints), 0.01);
    EXPECT_EQ(run(step * full.factor, 1200.0).calls, 0);
}

// What a line keeps where the run tells it the earliest time it evaluates at
// from now on: the two points before the oldest read, and every later one.
struct ForgetCase {
    const char *name;
    double from, reach;
    std::vector<double> kept;
};

void PrintTo(const ForgetCase &c, std::ostream *os) { *os << c.name; }

class DelayForget : public ::testing::TestWithParam<ForgetCase> {};

TEST_P(DelayForget, KeepsWhatAReadReaches) {
    const ForgetCase &c = GetParam();
    Delays d;
    delayInit(d.b, 0, c.reach, 0, 0.0, 0.0);
    for (double t = 1; t <= 10; ++t) delayStore(d.b, 0, t, t);
    const double read = std::isfinite(c.from) ? c.from : 10.0;
    const double before = delayInterpolate(d.b, 0, c.reach, read);
    delayForgetBefore(d.b, 2, c.from);
    EXPECT_EQ(lineTimes(d.b[0]), c.kept);
    EXPECT_EQ(delayInterpolate(d.b, 0, c.reach, read), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelayForget,
    ::testing::Values(ForgetCase{"reads_from_six", 9.0, 3.0, {4, 5, 6, 7, 8, 9, 10}},
                      ForgetCase{"read_between_points", 9.5, 3.0, {5, 6, 7, 8, 9, 10}},
                      ForgetCase{"reads_before_the_start", 2.0, 3.0, {-1e6 - 3.0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                      // Two points stay at the least, both before any time
                      // the run evaluates at again.
                      ForgetCase{"reads_past_every_point", 40.0, 3.0, {9, 10}},
                      ForgetCase{"not_a_time", NAN, 3.0, {-1e6 - 3.0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}),
    [](const auto &info) { return std::string(info.param.name); });

// A copy shares the source's blocks (whose oldest point lies inside one
// here, after many were forgotten): every read gives what the source's
// does, and copying again keeps the destination's line object.
TEST(Delay, CopyOfALineReadsAlike) {
    Delays d;
    delayInit(d.b, 0, 1.0, 0, 0.0, 0.0);
    const int points = 3 * 4096 + 50;
    for (int i = 1; i <= points; ++i) {
        delayValue(d.b, 0, 1.0, 1.0, 0.01 * i, std::sin(0.01 * i), "");
        delayForgetBefore(d.b, 2, 0.01 * i);
    }
    ASSERT_LT(d.b[0].Buffersize, 200);
    DelayBuffer copy[2] = {};
    ASSERT_TRUE(delayCopy(copy, d.b, 2));
    EXPECT_EQ(copy[0].tail, 0);
    EXPECT_EQ(lineTimes(copy[0]), lineTimes(d.b[0]));
    EXPECT_EQ(lineValues(copy[0]), lineValues(d.b[0]));
    for (double delay : {0.0, 0.005, 0.333, 0.99})
        EXPECT_EQ(delayInterpolate(copy, 0, delay, 0.01 * points), delayInterpolate(d.b, 0, delay, 0.01 * points))
            << delay;
    DelayLine *line = copy[0].line;
    ASSERT_TRUE(delayCopy(copy, d.b, 2));
    EXPECT_EQ(copy[0].line, line);
    delayFree(copy, 2);
}

TEST(Delay, LongRunKeepsInterpolatingAsTheRingGrows) {
    Delays d;
    delayInit(d.b, 0, 0.5, 0, 0.0, 0.0);
    for (int i = 1; i <= 1000; ++i) {
        const double t = 0.01 * i;
        const double y = delayValue(d.b, 0, 0.05, 1.0, t, 2.0 * t, "");
        if (t > 0.05) {
            ASSERT_NEAR(y, 2.0 * (t - 0.05), 1e-9) << t;
        }
    }
}


TEST(Delay, LinearisationNeedsTheEnvironmentSwitch) {
    Delays d;
    delayInit(d.b, 0, 1.0, 0, 0.0, 7.0);
    unsetenv("QVX_ENABLE_DELAY_LIN");
    d.m.iuser[IUSER_LINEARIZATION] = 2;
    EXPECT_EQ(raisedError([&] { delayInterpolate(d.b, 0, 1.0, 0.5); }),
              "A model using delay is linearized; the results would not be correct.\nIf you really want to get some "
              "results you can set the environment variable, QVX_ENABLE_DELAY_LIN, please contact support for more "
              "information.");
    EXPECT_EQ(d.m.iuser[IUSER_LINEARIZATION], 2);

    setenv("QVX_ENABLE_DELAY_LIN", "", 1);
    double y = 0.0;
    EXPECT_EQ(raisedError([&] { y = delayInterpolate(d.b, 0, 1.0, 0.5); }), "");
    EXPECT_EQ(y, 7.0);
    EXPECT_EQ(d.m.iuser[IUSER_LINEARIZATION], 1);
    unsetenv("QVX_ENABLE_DELAY_LIN");

    // A finite-difference linearisation (word 1) is not refused.
    EXPECT_EQ(raisedError([&] { delayInterpolate(d.b, 0, 1.0, 0.5); }), "");
}

TEST(Delay, BadBufferIndexIsAnErrorNotACrash) {
    Delays d;
    delayInit(d.b, 0, 1.0, 0, 0.0, 7.0);
    EXPECT_NE(raisedError([&] { delayStore(d.b, 2, 1.0, 1.0); }), "");  // model has 2 delays
    EXPECT_NE(raisedError([&] { delayValue(d.b, -1, 0.5, 1.0, 1.0, 1.0, ""); }), "");
    EXPECT_NE(raisedError([&] { delayInterpolate(nullptr, 0, 0.5, 1.0); }), "");
    DelayBuffer unallocated{};
    EXPECT_NE(raisedError([&] { delayInit(&unallocated, 0, 1.0, 0, 0.0, 1.0); }), "");
    // Without an error trap the reporter returns and so do the delay functions.
    EXPECT_EQ(delayValue(d.b, 5, 0.5, 1.0, 1.0, 3.0, ""), 3.0);
}

TEST(Delay, CopyIsIndependentOfTheSource) {
    Delays d;
    delayInit(d.b, 0, 1.0, 0, 0.0, 0.0);
    delayStore(d.b, 0, 1.0, 10.0);
    DelayBuffer copy[2] = {};
    ASSERT_TRUE(delayCopy(copy, d.b, 2));
    EXPECT_NE(copy[0].line, d.b[0].line);
    EXPECT_EQ(copy[0].head, d.b[0].head);
    // Writes on either side, the newest point replaced and a new one added,
    // leave the other as it was.
    delayStore(d.b, 0, 1.0, 11.0);
    delayStore(d.b, 0, 2.0, 20.0);
    EXPECT_NEAR(delayInterpolate(copy, 0, 0.0, 1.0), 10.0, 1e-12);
    EXPECT_EQ(copy[0].head, 2);
    delayStore(copy, 0, 1.0, 12.0);
    EXPECT_NEAR(delayInterpolate(d.b, 0, 0.0, 1.0), 11.0, 1e-12);
    EXPECT_NEAR(delayInterpolate(copy, 0, 0.0, 1.0), 12.0, 1e-12);
    // Copying again keeps the destination's line object.
    DelayLine *line = copy[0].line;
    ASSERT_TRUE(delayCopy(copy, d.b, 2));
    EXPECT_EQ(copy[0].line, line);
    EXPECT_EQ(copy[0].head, 3);
    EXPECT_NEAR(delayInterpolate(copy, 0, 0.0, 2.0), 20.0, 1e-12);
    delayFree(copy, 2);
    EXPECT_EQ(copy[0].line, nullptr);
    EXPECT_EQ(copy[0].Buffersize, 0);
}

TEST(DelayDiscrete, RecordsChangesAndSwitchesAfterTheDelay) {
    Delays d;
    int32_t started = 0, changed = 0;
    double diff = 0.0, pair[2] = {};
    EXPECT_EQ(delayDiscrete(d.b, 1.0, 10.0, &started, 0, 0, 0.0, 1, &diff, nullptr, nullptr, nullptr,
                            pair, &changed),
              1.0);
    EXPECT_EQ(started, 1);
    // Change to 2 at t = 5: still 1 at t = 14.
    EXPECT_EQ(delayDiscrete(d.b, 2.0, 10.0, &started, 0, 0, 5.0, 1, &diff, nullptr, nullptr, nullptr,
                            pair, &changed),
              1.0);
    EXPECT_EQ(delayDiscrete(d.b, 2.0, 10.0, &started, 0, 0, 14.0, 0, &diff, nullptr, nullptr, nullptr,
                            pair, &changed),
              1.0);
    EXPECT_EQ(changed, 0);
    EXPECT_DOUBLE_EQ(pair[1], 1e-16 - (4.0 - 5.0));  // one time unit to the switch
    // At t = 15 the event moves to the change.
    EXPECT_EQ(delayDiscrete(d.b, 2.0, 10.0, &started, 0, 0, 15.0, 1, &diff, nullptr, nullptr, nullptr,
                            pair, &changed),
              2.0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(diff, 0.0);
    EXPECT_EQ(pair[1], 1.0);
}

TEST(DelayDiscrete, UnchangedValueRecordsNothingAndEveryChangeStays) {
    Delays d;
    DelayBuffer &b = d.b[0];
    int32_t started = 0, changed = 0;
    double diff = 0.0, pair[2] = {};
    delayDiscrete(d.b, 0.0, 1.0, &started, 0, 0, 0.0, 1, &diff, nullptr, nullptr, nullptr, pair, &changed);
    delayDiscreteStore(d.b, 0, 0.0, 1.0);
    EXPECT_EQ(b.head, 0);
    for (int i = 1; i <= 10; ++i) delayDiscreteStore(d.b, 0, (double)i, (double)i);
    // Every change stays.
    EXPECT_EQ(b.Buffersize, 11);
    EXPECT_EQ(lineTimes(b), (std::vector<double>{-1e6 - 1.0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    double next = 0.0;
    EXPECT_EQ(delayDiscreteLocate(d.b, 0, 1.5, &next), 1);
    EXPECT_EQ(lineValues(b)[b.cursor], 1.0);
    EXPECT_EQ(delayDiscreteLocate(d.b, 0, 8.5, &next), 1);
    EXPECT_EQ(lineValues(b)[b.cursor], 8.0);
    EXPECT_EQ(next, 9.0);
    EXPECT_EQ(delayDiscreteLocate(d.b, 0, 10.0, &next), 0);
    EXPECT_EQ(b.cursor, b.head);
    EXPECT_NE(raisedError([&] { delayDiscreteLocate(d.b, 0, -1e7, &next); }), "");
}

// A discrete delay of an hour whose input changes every 1/8 s: 28,800
// changes within its reach, more than a ring of 20,000 held. Each reads back
// as the value in force an hour before, and what lies more than an hour back
// is forgotten but the change in force.
TEST(DelayDiscrete, KeepsEveryChangeWithinReach) {
    Delays d;
    DelayBuffer &b = d.b[0];
    int32_t started = 0, changed = 0;
    double diff = 0.0, pair[2] = {};
    delayDiscrete(d.b, 0.0, 3600.0, &started, 0, 0, 0.0, 1, &diff, nullptr, nullptr, nullptr, pair, &changed);
    // Each change is an event, at which the delay takes the new value and
    // finds the one in force an hour before.
    const int perHour = 28800, changes = 2 * perHour;
    for (int i = 1; i <= changes; ++i) {
        const double t = 0.125 * i;
        ASSERT_EQ(delayDiscrete(d.b, i, 3600.0, &started, 0, 0, t, 1, &diff, nullptr, nullptr, nullptr, pair,
                                &changed),
                  std::max(0, i - perHour))
            << t;
        delayForgetBefore(d.b, 2, t);
    }
    EXPECT_GE(b.Buffersize, perHour);
    EXPECT_LT(lineTimes(b).size(), static_cast<size_t>(perHour + 10));
    for (double at : {3600.0625, 4000.0625, 7199.9375}) {
        double next = 0.0;
        delayDiscreteLocate(d.b, 0, at, &next);
        EXPECT_EQ(lineValues(b)[b.cursor], std::floor(at * 8)) << at;
    }
}

}  // namespace

namespace {

// The point a read between the oldest and the newest point interpolates
// from: the first at or after time - delay among all but the oldest.
int firstAtOrAfterByWalk(const std::vector<double> &times, double a) {
    int i = 1;
    while (times[i] < a) ++i;
    return i;
}

// Reads near the cursor and far from it (both ways, into the oldest block
// and onto kept instants' twin points) give what a walk over every point
// gives, and leave the cursor where the walk ends.
TEST(Delay, ReadsFindTheirPointsAsAWalkDoes) {
    Delays d;
    delayInit(d.b, 0, 1.0, 0, 0.0, 0.0);
    double t = 0;
    for (int i = 1; i <= 20000; ++i) {
        t = 0.01 * i + (i % 7 == 0 ? 0.003 : 0.0);
        delayStore(d.b, 0, t, std::sin(t));
        if (i % 1000 == 0) {
            delayKeepInstant(d.b, 2, t);
            delayStore(d.b, 0, t, std::sin(t) + 1.0);
        }
    }
    const std::vector<double> times = lineTimes(d.b[0]), values = lineValues(d.b[0]);
    const double now = times.back();
    for (double back : {0.0, 0.004, 0.05, 3.0, 0.021, 150.0, 199.99, 0.5, 10.0 - 0.003, now - times[1], 120.0,
                        now - 10.0, 0.0175}) {
        const double a = now - back;
        const int i = firstAtOrAfterByWalk(times, a);
        const double expected = times[i] == times[i - 1]
                                    ? values[i]
                                    : values[i - 1] + (values[i] - values[i - 1]) * (a - times[i - 1]) /
                                                          (times[i] - times[i - 1]);
        EXPECT_EQ(delayInterpolate(d.b, 0, back, now), expected) << back;
        EXPECT_EQ(d.b[0].cursor, i) << back;
    }
}

// A read whose answer lies a few points from the cursor steps there, one
// farther off bisects: answers on either side of that border, both ways,
// land where a walk over the points lands. A line of points at t = 0..40
// (values of their own), the cursor put at point 20 by a read first.
constexpr int kCursorPoint = 20;

std::vector<double> pointsApart() {
    std::vector<double> times(41);
    for (size_t i = 0; i < times.size(); ++i) times[i] = static_cast<double>(i);
    return times;
}
double valueOfPoint(double t) { return roughValue(static_cast<uint64_t>(t)); }

class DelayReadOffCursor : public ::testing::TestWithParam<int> {};

TEST_P(DelayReadOffCursor, ContinuousReadInterpolatesFromTheWalksPoint) {
    const int answer = kCursorPoint + GetParam();
    const std::vector<double> times = pointsApart();
    std::vector<double> values(times.size());
    std::transform(times.begin(), times.end(), values.begin(), valueOfPoint);
    // At a point, the read gives its value; between two, the answer is the
    // later one.
    for (const double a : {static_cast<double>(answer), answer - 0.5}) {
        Delays d;
        putPoints(d.b[0], times, values);
        delayInterpolate(d.b, 0, 40.0 - kCursorPoint, 40.0);
        ASSERT_EQ(d.b[0].cursor, kCursorPoint);
        const double expected = a == answer ? values[answer] : 0.5 * (values[answer - 1] + values[answer]);
        EXPECT_EQ(delayInterpolate(d.b, 0, 40.0 - a, 40.0), expected) << a;
        EXPECT_EQ(d.b[0].cursor, answer) << a;
    }
}

TEST_P(DelayReadOffCursor, DiscreteReadFindsTheChangeInForce) {
    const int answer = kCursorPoint + GetParam();
    const std::vector<double> times = pointsApart();
    std::vector<double> values(times.size());
    std::transform(times.begin(), times.end(), values.begin(), valueOfPoint);
    // At a change, that change; after it, still that change.
    for (const double a : {static_cast<double>(answer), answer + 0.5}) {
        Delays d;
        putPoints(d.b[0], times, values);
        ASSERT_EQ(delayDiscreteLocate(d.b, 0, kCursorPoint, nullptr), 1);
        ASSERT_EQ(d.b[0].cursor, kCursorPoint);
        EXPECT_EQ(delayDiscreteLocate(d.b, 0, a, nullptr), 1) << a;
        EXPECT_EQ(d.b[0].cursor, answer) << a;
    }
}

// Four points either way are stepped to; the fifth and sixth are the
// bisection's first answers, at the ends of the range it searches.
INSTANTIATE_TEST_SUITE_P(Offsets, DelayReadOffCursor, ::testing::Range(-6, 7),
                         [](const auto &info) {
                             return (info.param < 0 ? "Back" : "Ahead") + std::to_string(std::abs(info.param));
                         });

// A read exactly at the oldest point a line holds (its older points
// forgotten) gives that point's value and says nothing; one a hair before
// it is a read too far back.
TEST(Delay, ReadAtTheOldestPointGivesItsValue) {
    const std::vector<double> times = pointsApart();
    std::vector<double> values(times.size());
    std::transform(times.begin(), times.end(), values.begin(), valueOfPoint);
    Delays d;
    putPoints(d.b[0], times, values);
    putPoints(d.b[1], times, values);
    delayForgetBefore(d.b, 2, 30.0);   // reads of no delay: the points from 28 on stay
    ASSERT_EQ(lineTimes(d.b[0]).front(), 28.0);
    // Read with no delay, so that the time read at is exact.
    const double before = std::nextafter(28.0, 0.0);
    EXPECT_EQ(raisedError([&] { EXPECT_EQ(delayInterpolate(d.b, 0, 0.0, 28.0), values[28]); }), "");
    EXPECT_EQ(d.b[0].cursor, 1);
    EXPECT_EQ(raisedError([&] { EXPECT_EQ(delayDiscreteLocate(d.b, 1, 28.0, nullptr), 1); }), "");
    EXPECT_EQ(d.b[1].cursor, 0);
    const std::string refused = "Extrapolation to past occured in Delay-Block No. ";
    EXPECT_EQ(raisedError([&] { delayInterpolate(d.b, 0, 0.0, before); }).rfind(refused + "0", 0), 0u);
    EXPECT_EQ(raisedError([&] { delayDiscreteLocate(d.b, 1, before, nullptr); }).rfind(refused + "1", 0), 0u);
}

// A discrete delay read with a long delay at one event and a short one at
// the next keeps what its longest read so far reaches: the short read does
// not let the changes the next long one needs go.
TEST(DelayDiscrete, ReachIsTheLongestReadSoFar) {
    Delays d;
    int32_t started = 0, changed = 0;
    double diff = 0.0, pair[2] = {};
    delayDiscrete(d.b, 0.0, 5.0, &started, 0, 0, 0.0, 1, &diff, nullptr, nullptr, nullptr, pair, &changed);
    for (int i = 1; i <= 100; ++i) {
        const double t = i, delay = i % 2 == 0 ? 50.0 : 5.0;
        const double y =
            delayDiscrete(d.b, t, delay, &started, 0, 0, t, 1, &diff, nullptr, nullptr, nullptr, pair, &changed);
        delayForgetBefore(d.b, 2, t);
        ASSERT_EQ(y, std::max(0.0, t - delay)) << t;
    }
}

// The same for a continuous delay read through the split store and read
// calls (which tell no declared maximum): a short read does not let go what
// the last long one reached.
TEST(Delay, ReachIsTheLongestReadSoFar) {
    Delays d;
    delayInit(d.b, 0, 5.0, 0, 0.0, 0.0);
    for (int i = 1; i <= 100; ++i) {
        const double t = i, delay = i % 2 == 0 ? 50.0 : 5.0;
        delayStore(d.b, 0, t, t);
        ASSERT_EQ(raisedError([&] { ASSERT_EQ(delayInterpolate(d.b, 0, delay, t), std::max(0.0, t - delay)) << t; }),
                  "");
        delayForgetBefore(d.b, 2, t);
    }
}

// A line whose delay a host may lengthen keeps twice the history its reads
// reach, and says how far back it can give: without end while it holds its
// start point, then as far as its oldest point.
TEST(Delay, LengtheningLinesKeepTwiceTheirReach) {
    for (bool lengthening : {false, true}) {
        Delays d;
        if (lengthening) delayKeepForLengthening(d.b, 0);
        delayInit(d.b, 0, 10.0, 0, 0.0, 0.0);
        EXPECT_EQ(delayLongestAvailable(d.b, 0, 0.0), HUGE_VAL);
        for (int i = 1; i <= 100; ++i) {
            delayValue(d.b, 0, 10.0, 10.0, i, i, "delay(u, T)");
            delayForgetBefore(d.b, 2, i);
        }
        // Two points before the oldest read stay (a read at 100 s with a
        // delay some roundings longer still lands on the oldest).
        EXPECT_NEAR(delayLongestAvailable(d.b, 0, 100.0), lengthening ? 22.0 : 12.0, 1e-13) << lengthening;
        if (lengthening) {
            EXPECT_EQ(delayInterpolate(d.b, 0, 20.0, 100.0), 80.0);
        }
    }
}

// The longest delay a line gives is the one its read takes: a read at the
// earliest time with it finds the oldest point, one a double longer is
// refused, whatever the rounding of the two times' difference (times far
// from zero, an oldest point near zero, both far from it).
TEST(Delay, LongestAvailableIsWhatTheReadTakes) {
    const std::pair<double, double> cases[] = {
        {800.0, 199.85}, {100.0, 12.3}, {1.7e9, 0.1}, {1.7e9 + 0.3, 1.7e9 - 600.19}, {1e-3, -1e-17}};
    for (const auto &[earliest, oldest] : cases) {
        SCOPED_TRACE(std::to_string(earliest) + " " + std::to_string(oldest));
        Delays d;
        // The second point near the oldest: a line that holds its start
        // point (a million seconds before the next) gives any delay.
        putPoints(d.b[0], {oldest, oldest + std::fmin((earliest - oldest) / 2, 1.0), earliest}, {1.0, 2.0, 3.0});
        const double longest = delayLongestAvailable(d.b, 0, earliest);
        EXPECT_EQ(raisedError([&] { delayInterpolate(d.b, 0, longest, earliest); }), "");
        EXPECT_NE(raisedError([&] { delayInterpolate(d.b, 0, std::nextafter(longest, HUGE_VAL), earliest); }), "");
        // A read later in the run with the same delay lands later.
        EXPECT_EQ(raisedError([&] { delayInterpolate(d.b, 0, longest, std::nextafter(earliest, HUGE_VAL)); }), "");
    }
}

// A line that still holds its start point gives its start value to a read
// however far back it reaches (a delay lengthened early in a run).
TEST(Delay, ReadBeforeTheStartPointGivesTheStartValue) {
    Delays d;
    delayInit(d.b, 0, 10.0, 0, 0.0, 7.0);
    for (int i = 1; i <= 5; ++i) delayValue(d.b, 0, 10.0, 10.0, i, i, "delay(u, T)");
    EXPECT_EQ(delayLongestAvailable(d.b, 0, 5.0), HUGE_VAL);
    EXPECT_EQ(raisedError([&] { EXPECT_EQ(delayInterpolate(d.b, 0, 5e7, 5.0), 7.0); }), "");
    EXPECT_EQ(raisedError([&] { EXPECT_EQ(delayInterpolate(d.b, 0, 3.5, 5.0), 1.5); }), "");
}

// A line of many blocks and a saved copy of it, then one change on either
// side: the changed line ends as a line that was never copied does after
// the same change, and the other keeps every point it held. Changes that
// reach blocks written long ago, whole blocks forgotten and blocks added
// while the two share their history.
struct SharedHistoryCase {
    const char *name;
    std::function<void(DelayBuffer *)> change;
};

void PrintTo(const SharedHistoryCase &c, std::ostream *os) { *os << c.name; }

class DelaySharedHistory : public ::testing::TestWithParam<std::tuple<SharedHistoryCase, bool>> {};

constexpr int kSharedPoints = 5 * 4096 + 100;

// The blocks in a line's index, and the blocks its points lie in: no more
// are kept.
int blocksHeld(const DelayBuffer &b) { return b.line->blockCount; }
int blocksFor(const DelayBuffer &b) { return (b.line->first + b.head) / 4096 + 1; }

void fillSharedHistory(DelayBuffer *b) {
    delayInit(b, 0, 5000.0, 0, 0.0, 0.0);
    for (int i = 1; i <= kSharedPoints; ++i) delayStore(b, 0, i, roughValue(i));
}

TEST_P(DelaySharedHistory, NeitherSideSeesTheOthersChange) {
    const auto &[c, changeTheCopy] = GetParam();
    Delays alone, d;
    fillSharedHistory(alone.b);
    const std::vector<double> before = lineTimes(alone.b[0]);
    c.change(alone.b);
    ASSERT_NE(lineTimes(alone.b[0]), before);
    fillSharedHistory(d.b);
    DelayBuffer copy[2] = {};
    ASSERT_TRUE(delayCopy(copy, d.b, 2));
    const std::vector<double> heldTimes = lineTimes(d.b[0]), heldValues = lineValues(d.b[0]);
    DelayBuffer *changed = changeTheCopy ? copy : d.b, *kept = changeTheCopy ? d.b : copy;
    c.change(changed);
    EXPECT_EQ(lineTimes(changed[0]), lineTimes(alone.b[0]));
    EXPECT_EQ(lineValues(changed[0]), lineValues(alone.b[0]));
    EXPECT_EQ(blocksHeld(changed[0]), blocksFor(changed[0]));
    EXPECT_EQ(lineTimes(kept[0]), heldTimes);
    EXPECT_EQ(lineValues(kept[0]), heldValues);
    // The other side makes the same change from what it holds.
    c.change(kept);
    EXPECT_EQ(lineTimes(kept[0]), lineTimes(alone.b[0]));
    EXPECT_EQ(lineValues(kept[0]), lineValues(alone.b[0]));
    // Once the other side is gone, the changed line goes on alone.
    delayFree(kept, 2);
    for (DelayBuffer *line : {changed, alone.b}) c.change(line);
    EXPECT_EQ(lineTimes(changed[0]), lineTimes(alone.b[0]));
    EXPECT_EQ(lineValues(changed[0]), lineValues(alone.b[0]));
    if (changeTheCopy) delayFree(copy, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelaySharedHistory,
    ::testing::Combine(
        ::testing::Values(
            SharedHistoryCase{"grows_by_blocks",
                              [](DelayBuffer *b) {
                                  const double from = delayTimesOf(b[0]).back();
                                  for (int i = 1; i <= 3 * 4096; ++i) delayStore(b, 0, from + i, roughValue(i));
                              }},
            // Newer points replaced from two blocks back.
            SharedHistoryCase{"stores_at_an_earlier_time",
                              [](DelayBuffer *b) {
                                  const double at = delayTimesOf(b[0]).back() - 2 * 4096 - 10.5;
                                  delayStore(b, 0, at, -1.0);
                                  delayStore(b, 0, at + 1, -2.0);
                              }},
            SharedHistoryCase{"forgets_whole_blocks",
                              [](DelayBuffer *b) {
                                  const double now = delayTimesOf(b[0]).back();
                                  delayInterpolate(b, 0, 100.0, now);
                                  delayForgetBefore(b, 2, now);
                              }},
            SharedHistoryCase{"keeps_an_instant_in_an_old_block",
                              [](DelayBuffer *b) { delayKeepInstant(b, 2, delayTimesOf(b[0]).back() - 4500.5); }}),
        ::testing::Bool()),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_on_the_copy" : "_on_the_line");
    });

// A saved copy shares the blocks of a line that then fills up and has to
// thin (rewriting nearly every block): the copy still reads every point it
// held.
TEST(Delay, CopyKeepsItsPointsWhileTheSourceThins) {
    SliceBudget budget;
    Delays d;
    delayInit(d.b, 0, 1e9, 0, 0.0, 0.0);
    const int most = DelayLineMostPoints;
    for (int i = 1; i <= most - 100; ++i) delayStore(d.b, 0, i, roughValue(i));
    DelayBuffer copy[2] = {};
    ASSERT_TRUE(delayCopy(copy, d.b, 2));
    const std::vector<double> held = lineTimes(copy[0]), heldValues = lineValues(copy[0]);
    // Compacted a slice a point, then thinned.
    for (int i = most - 99; i <= most + 1000 && d.b[0].Buffersize >= most * 8 / 10; ++i)
        delayStore(d.b, 0, i, roughValue(i));
    EXPECT_LT(d.b[0].Buffersize, most * 8 / 10);
    EXPECT_EQ(lineTimes(copy[0]), held);
    EXPECT_EQ(lineValues(copy[0]), heldValues);
    delayFree(copy, 2);
}

// A copy saved while a full line compacts shares its blocks; the slices
// that follow let whole blocks go from the line and move the points that
// share a block with them (older or newer ones, as fewer), while the line's
// reads stay within the tolerance's band of the input. A sawtooth keeps
// about two points in eleven, so that a slice keeps more points than it
// lists and its kept points reach every part of a block.
TEST(Delay, CopyKeepsItsPointsWhileTheSourceCompacts) {
    Delays d;
    hearLineFull();
    delayInit(d.b, 0, 1e9, 0, 0.0, 0.0);
    const int most = DelayLineMostPoints;
    const auto saw = [](int i) { return static_cast<double>(i % 11); };
    // Nearly full, the line merges a slice every few points: some slices
    // in, the copy is saved.
    int i = 1;
    for (; i - d.b[0].Buffersize < 20000; ++i) delayStore(d.b, 0, i, saw(i));
    ASSERT_GT(d.b[0].Buffersize, most / 2);
    DelayBuffer copy[2] = {};
    ASSERT_TRUE(delayCopy(copy, d.b, 2));
    const std::vector<double> held = lineTimes(copy[0]), heldValues = lineValues(copy[0]);
    for (const int first = i; i < first + 4000; ++i) delayStore(d.b, 0, i, saw(i));
    setDelayLineFullHook(nullptr);
    EXPECT_EQ(lineFull.calls, 0);
    EXPECT_EQ(lineTimes(copy[0]), held);
    EXPECT_EQ(lineValues(copy[0]), heldValues);
    const std::vector<double> times = lineTimes(d.b[0]);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_LT(times.size(), static_cast<size_t>(most) / 4);
    // Between two points the input runs straight: the full line's value.
    const double now = i - 1;
    const auto full = [&saw](double t) {
        const int a = static_cast<int>(std::floor(t));
        return saw(a) + (saw(a + 1) - saw(a)) * (t - a);
    };
    for (double back = 0.25; back < now - 1; back += 997.375)
        EXPECT_NEAR(delayInterpolate(d.b, 0, back, now), full(now - back), 1e-4) << back;
    delayFree(copy, 2);
}

// A discrete delay that has recorded as many changes as a line keeps lets
// the oldest change after its start go (the start value holds on until the
// next) and tells the driver, without a delay's text.
TEST(DelayDiscrete, FullLineLetsItsOldestChangeGoAndSaysSo) {
    Delays d;
    hearLineFull();
    int32_t started = 0, changed = 0;
    double diff = 0.0, pair[2] = {};
    delayDiscrete(d.b, 0.0, 1e9, &started, 1, 0, 0.0, 1, &diff, nullptr, nullptr, nullptr, pair, &changed);
    const int most = DelayLineMostPoints;
    for (int i = 1; i <= most + 1; ++i) delayDiscreteStore(d.b, 1, i, i);
    setDelayLineFullHook(nullptr);
    EXPECT_GE(lineFull.calls, 1);
    EXPECT_EQ(lineFull.line, 1);
    EXPECT_EQ(lineFull.site, "");
    const std::vector<double> times = lineTimes(d.b[1]), values = lineValues(d.b[1]);
    ASSERT_EQ(times.size(), static_cast<size_t>(most));
    EXPECT_EQ(times.front(), -1e6 - 1e9);
    EXPECT_EQ(values.front(), 0.0);
    EXPECT_EQ(times[1], 3.0);
    EXPECT_EQ(times.back(), most + 1.0);
}

}  // namespace
